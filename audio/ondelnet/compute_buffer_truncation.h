// How much audio a receiver drops so that its history stays bounded.
#ifndef AUDIO_ONDELNET_COMPUTE_BUFFER_TRUNCATION_H_
#define AUDIO_ONDELNET_COMPUTE_BUFFER_TRUNCATION_H_

namespace audio_ondelnet {

// Decides what to drop before a new block of |input_size| frames joins a
// history of |buffer_size| samples (both per channel at the received rate) so
// that history plus input never exceeds |max_buffer_size|.
//
// Old history goes first. A block no longer than max_buffer_size -
// good_block_size (one token length) keeps at least one token length of
// history in front of it (all of it when less is held); a longer block logs a
// warning because a token crossing the block boundary may be cut. A block
// longer than max_buffer_size drops all history and the front of the block
// itself, with a warning.
//
// Outputs: |input_samples_to_skip| frames to drop from the front of the new
// block and |buffer_samples_to_skip| samples to drop from the front of the
// history. Keeps no state.
void ComputeBufferTruncation(int input_size, int buffer_size,
                             int good_block_size, int max_buffer_size,
                             int* input_samples_to_skip,
                             int* buffer_samples_to_skip);

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_COMPUTE_BUFFER_TRUNCATION_H_
