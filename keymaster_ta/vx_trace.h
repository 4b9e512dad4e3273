// Trace helpers of the TA: failures at error level, storage progress at info
// level. The trusted OS's trace facility prefixes every line with the calling
// function's name; helpers that log on behalf of a caller use the _IN forms
// with the caller's name so that the line names the operation that failed.
#ifndef KEYMASTER_TA_VX_TRACE_H_
#define KEYMASTER_TA_VX_TRACE_H_

#include "tee_internal_api.h"

#define VX_ERR(...) EMSG(__VA_ARGS__)
#define VX_INFO(...) IMSG(__VA_ARGS__)
#define VX_ERR_IN(func, ...) \
  tee_trace_printf(TEE_TRACE_ERROR, (func), __LINE__, __VA_ARGS__)

#endif  // KEYMASTER_TA_VX_TRACE_H_
