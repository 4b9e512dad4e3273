// A small trusted application for the host TEE's own tests: instance state,
// parameter passing, serialisation, panics and storage.
#ifndef PLATFORM_HOST_TEE_TESTDATA_TEST_TA_H_
#define PLATFORM_HOST_TEE_TESTDATA_TEST_TA_H_

// 6a1f0c2e-5b7d-4e38-9c41-0d2f7a9b3e15, single-instance and multi-session.
#define TEST_TA_UUID \
  {0x6a1f0c2e, 0x5b7d, 0x4e38, {0x9c, 0x41, 0x0d, 0x2f, 0x7a, 0x9b, 0x3e, 0x15}}
#define TEST_TA_UUID_TEXT "6a1f0c2e-5b7d-4e38-9c41-0d2f7a9b3e15"
// The same TA with other flags, UUID ...3e1(5 + v) for variant v: 1 without
// the single-instance flag (an instance per session), 2 without the
// multi-session flag, 3 with the keep-alive flag.
#define TEST_TA_UUID_OF(v) \
  {0x6a1f0c2e, 0x5b7d, 0x4e38, {0x9c, 0x41, 0x0d, 0x2f, 0x7a, 0x9b, 0x3e, 0x15 + (v)}}
#define TEST_TA_MULTI_UUID TEST_TA_UUID_OF(1)
#define TEST_TA_SINGLE_SESSION_UUID TEST_TA_UUID_OF(2)
#define TEST_TA_KEEP_ALIVE_UUID TEST_TA_UUID_OF(3)
// Images the OS refuses (testing/bad_ta.cc): variant v has the UUID
// 6a1f0c2e-5b7d-4e38-9c41-0d2f7a9b3e1v in its file name; all but variant 2
// name it in their head record too.
#define BAD_TA_UUID_OF(v) \
  {0x6a1f0c2e, 0x5b7d, 0x4e38, {0x9c, 0x41, 0x0d, 0x2f, 0x7a, 0x9b, 0x3e, 0x10 + (v)}}
#define BAD_TA_UUID BAD_TA_UUID_OF(BAD_TA_VARIANT)

// Session open: exactly one value input, a = storage selector (1: RPMB).
// Commands:
enum {
  // p0 value out: a = calls of this command in this instance (1, 2, ...),
  // b = number of open sessions.
  TEST_CMD_COUNT = 1,
  // p0 memref out: filled with 0xA5 over its whole size; the size set on
  // return is the given size plus p1.a (value in), claiming more than fits.
  TEST_CMD_FILL = 2,
  // p0 value out: a = param_types seen, b = p1 memref size;
  // p1 memref in copied to p2 memref out (size = bytes copied).
  TEST_CMD_ECHO = 3,
  // Stays inside for 20 ms; fails with TEE_ERROR_BAD_STATE if another entry
  // call ran meanwhile.
  TEST_CMD_SLOW = 4,
  // Panics.
  TEST_CMD_PANIC = 5,
  // p0 memref in: object id; p1 memref in: data. Creates the object
  // (overwriting) in the session's storage.
  TEST_CMD_STORE = 6,
  // p0 memref in: object id; p1 memref out: data read, size = bytes read.
  TEST_CMD_LOAD = 7,
  // p0 value in: a = milliseconds to stay inside.
  TEST_CMD_WAIT = 8,
  // From now on the destroy entry point of this instance stores the REE
  // object "destroyed" holding the number of TEST_CMD_COUNT calls (u32).
  TEST_CMD_MARK_DESTROY = 9,
  // p0 memref in; p1 value out: a = whether p0's buffer is client shared
  // memory to the internal API, b = whether a buffer of the TA's own is.
  TEST_CMD_SHARED = 10,
  // Any other command fails with TEE_ERROR_NOT_SUPPORTED and traces an
  // error line "unknown command <id>".
};

#endif  // PLATFORM_HOST_TEE_TESTDATA_TEST_TA_H_
