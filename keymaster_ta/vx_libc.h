// The C library functions the TA uses (string.h, stdio.h's snprintf). The
// OP-TEE TA dev kit's C library headers have no extern "C" guards, so a C++
// source reaches them through this header, never directly.
#ifndef KEYMASTER_TA_VX_LIBC_H_
#define KEYMASTER_TA_VX_LIBC_H_

#ifdef VX_TEE_OPTEE
extern "C" {
#include <stdio.h>
#include <string.h>
}
#else
#include <stdio.h>
#include <string.h>
#endif

// Zeroes secrets (key bytes, private components, MAC keys, plaintext
// blocks) before their memory is dropped. A plain memset of memory that is
// not read again is a dead store, which GCC and clang at -O2 remove; the
// empty assembler statement that takes the pointer and may read all memory
// keeps it, on every target and in the TEE.
inline void vx_wipe(void* p, size_t n) {
  if (p == nullptr || n == 0) return;
  memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

#endif  // KEYMASTER_TA_VX_LIBC_H_
