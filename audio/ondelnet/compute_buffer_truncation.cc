/*
 * Splits the overflow of a bounded history between the old samples and the new block. The cases
 * run from nothing to drop, through a block that alone exceeds the maximum, to the usual trimming
 * of history, and both outputs are zeroed before the first return.
 */
#include "audio/ondelnet/compute_buffer_truncation.h"

#include <cstdint>

#include "audio/dsp/logging.h"

namespace audio_ondelnet {

void ComputeBufferTruncation(int input_size, int buffer_size,
                             int good_block_size, int max_buffer_size,
                             int* input_samples_to_skip,
                             int* buffer_samples_to_skip) {
  CHECK(input_samples_to_skip);
  CHECK(buffer_samples_to_skip);
  *input_samples_to_skip = 0;
  *buffer_samples_to_skip = 0;
  // Sums in 64 bits: a huge block next to a full history must not wrap.
  const int64_t total = static_cast<int64_t>(input_size) + buffer_size;
  if (total <= max_buffer_size) return;

  const int64_t max_good_block_size =
      static_cast<int64_t>(max_buffer_size) - good_block_size;
  if (input_size > max_buffer_size) {
    *input_samples_to_skip = input_size - max_buffer_size;
    *buffer_samples_to_skip = buffer_size;
    LOG(WARNING) << "Input of size " << input_size
                 << " exceeds maximum buffer size " << max_buffer_size << ", "
                 << *input_samples_to_skip
                 << " samples skipped, signal may be lost.";
    return;
  }
  // Reached only when something has to go: with a maximum of 1000 and a good size of 900, a block
  // of 950 behind an empty history has already returned without a warning.
  if (input_size > max_good_block_size) {
    LOG(WARNING) << "Input of size " << input_size
                 << " exceeds maximum good block size " << max_good_block_size
                 << ", signal may be lost.";
  }
  const int64_t excess = total - max_buffer_size;
  *buffer_samples_to_skip = static_cast<int>(excess > 0 ? excess : 0);
}

}  // namespace audio_ondelnet
