// Trace helpers of the TA: failures at error level, storage progress at info
// level. The trusted OS's trace facility prefixes every line with the calling
// function's name; helpers that log on behalf of a caller use the _IN forms
// with the caller's name so that the line names the operation that failed.
#ifndef KEYMASTER_TA_VX_TRACE_H_
#define KEYMASTER_TA_VX_TRACE_H_

#include "keymaster_ta/vx_tee.h"

#define VX_ERR(...) EMSG(__VA_ARGS__)
#define VX_INFO(...) IMSG(__VA_ARGS__)
#define VX_ERR_IN(func, ...) VX_TRACE_IN(VX_TRACE_LEVEL_ERROR, (func), __VA_ARGS__)
#define VX_INFO_IN(func, ...) VX_TRACE_IN(VX_TRACE_LEVEL_INFO, (func), __VA_ARGS__)

#endif  // KEYMASTER_TA_VX_TRACE_H_
