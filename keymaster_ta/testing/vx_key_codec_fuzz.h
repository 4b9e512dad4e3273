// The decoder workload shared by the fuzz target, its corpus replay driver
// and the malformed-input test: one input runs through every decoder.
#ifndef KEYMASTER_TA_TESTING_VX_KEY_CODEC_FUZZ_H_
#define KEYMASTER_TA_TESTING_VX_KEY_CODEC_FUZZ_H_

#include <stddef.h>
#include <stdint.h>

// Decodes data with every key and signature decoder; whatever decodes is
// encoded again. Returns the number of decoders that accepted the input.
int vx_fuzz_decode_all(const uint8_t* data, size_t size);

// Drops the TA's trace lines (every refusal logs one) for the rest of the
// process.
void vx_fuzz_quiet(void);

#endif  // KEYMASTER_TA_TESTING_VX_KEY_CODEC_FUZZ_H_
