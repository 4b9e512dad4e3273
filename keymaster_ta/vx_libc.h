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

#endif  // KEYMASTER_TA_VX_LIBC_H_
