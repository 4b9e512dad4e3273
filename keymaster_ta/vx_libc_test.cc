// vx_wipe survives the optimiser: a function holds a secret in a stack
// buffer and clears it before returning; afterwards the test reads the
// stack below its own frame, where that buffer was. With no clearing the
// secret is found there (the probe works); a plain memset, which the
// compiler may drop as a dead store, is reported; with vx_wipe it must be
// gone. This file is built at -O2 whatever the build type (CMakeLists.txt).
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>

#include "keymaster_ta/vx_libc.h"

namespace {

constexpr size_t kSecret = 256;
constexpr size_t kProbe = 8192;  // bytes below the test's frame searched

enum class Drop { kNothing, kMemset, kWipe };

volatile uint8_t g_seed;
volatile uint32_t g_sink;

uint8_t PatternByte(uint8_t seed, size_t i) {
  return static_cast<uint8_t>(seed * 31 + i * 7 + 1);
}

// Makes the buffer's contents observable to the compiler, so that it is
// written to memory.
__attribute__((noinline)) void Consume(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = sum * 33 + p[i];
  g_sink = sum;
}

__attribute__((noinline)) void HoldSecret(Drop drop) {
  uint8_t secret[kSecret];
  const uint8_t seed = g_seed;
  for (size_t i = 0; i < kSecret; ++i) secret[i] = PatternByte(seed, i);
  Consume(secret, sizeof(secret));
  if (drop == Drop::kMemset) memset(secret, 0, sizeof(secret));
  if (drop == Drop::kWipe) vx_wipe(secret, sizeof(secret));
}

// Called through a volatile pointer: never inlined into the test, so its
// frame lies below the test's.
void (*volatile g_hold)(Drop) = &HoldSecret;

// Whether the first 32 bytes of the pattern are in the kProbe bytes below
// `top`. Reads through volatile pointers and calls nothing, so that it does
// not overwrite what it searches; AddressSanitizer, which poisons the frames
// of returned calls, does not check these reads.
__attribute__((noinline, no_sanitize_address)) bool StackHolds(const volatile uint8_t* top,
                                          uint8_t seed) {
  const volatile uint8_t* low = top - kProbe;
  for (const volatile uint8_t* p = low; p + 32 <= top; ++p) {
    size_t i = 0;
    while (i < 32 && p[i] == PatternByte(seed, i)) ++i;
    if (i == 32) return true;
  }
  return false;
}

// Runs HoldSecret with its own pattern and searches the stack it used.
bool LeavesSecret(Drop drop, uint8_t seed) {
  g_seed = seed;
  const volatile uint8_t* top =
      static_cast<const volatile uint8_t*>(__builtin_frame_address(0));
  g_hold(drop);
  return StackHolds(top, seed);
}

TEST(VxWipe, SecretIsGoneFromTheStackAfterTheCall) {
  ASSERT_TRUE(LeavesSecret(Drop::kNothing, 11))
      << "the probe does not find an uncleared secret";
  const bool memset_dropped = LeavesSecret(Drop::kMemset, 23);
  printf("a plain memset before return %s\n",
         memset_dropped ? "was removed by the compiler"
                        : "was kept by this compiler");
  EXPECT_FALSE(LeavesSecret(Drop::kWipe, 37))
      << "the secret survived vx_wipe";
}

}  // namespace
