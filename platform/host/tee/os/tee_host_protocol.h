// Framed messages between the normal-world client library and the host
// trusted OS service, and between the service and an instance process, over
// stream sockets. Each message is
//   u32 magic ("TEEQ" request, "TEER" response), u32 body length, body
// with little-endian u32 fields. Request body:
//   kind (1 open session, 2 invoke, 3 close session, 4 stop the service),
//   session id, command id, param types, for an open the 16 bytes of the
//   TA's UUID (TEE_UUID fields, little-endian), then per slot by its type:
//   value -> a, b; memref -> flags (bit 0: null buffer), size, and size
//   bytes unless null.
// Response body:
//   result, origin, session id (open: the new id; the load report: the TA
//   flags), then per slot of the request's types: value out/inout -> a, b;
//   memref out/inout -> the size the TA set, the number n of buffer bytes
//   that follow and n bytes (the whole buffer, which started as the client's
//   content, as shared memory would show it).
// Memory references are bounded by kMaxMemref and a body by kMaxBody;
// larger or malformed frames are refused, never partly used.
#ifndef PLATFORM_HOST_TEE_OS_TEE_HOST_PROTOCOL_H_
#define PLATFORM_HOST_TEE_OS_TEE_HOST_PROTOCOL_H_

#include <cstdint>
#include <vector>

namespace tee_host {

constexpr uint32_t kMaxMemref = 16u * 1024u * 1024u;
constexpr uint32_t kMaxBody = 4 * (kMaxMemref + 16) + 64;

enum MessageKind : uint32_t { kOpenSession = 1, kInvoke = 2, kCloseSession = 3, kStop = 4 };

// Parameter type nibbles, shared by both sides (GlobalPlatform values).
bool ValidParamTypes(uint32_t types);
inline uint32_t ParamType(uint32_t types, int i) { return (types >> (4 * i)) & 0xF; }
inline bool IsValueType(uint32_t t) { return t >= 1 && t <= 3; }
inline bool IsMemrefType(uint32_t t) { return t >= 5 && t <= 7; }
// Output or inout: the slot travels back in the response.
inline bool IsOutputType(uint32_t t) { return t == 2 || t == 3 || t == 6 || t == 7; }

struct WireParam {
  uint32_t a = 0;
  uint32_t b = 0;
  bool null = false;
  uint32_t size = 0;          // memref size (request: capacity)
  std::vector<uint8_t> data;  // memref bytes
};

struct Request {
  uint32_t kind = 0;
  uint32_t session = 0;
  uint32_t cmd = 0;
  uint32_t param_types = 0;
  uint8_t uuid[16] = {};  // open only
  WireParam params[4];
};

struct Response {
  uint32_t result = 0;
  uint32_t origin = 0;
  uint32_t session = 0;
  WireParam params[4];
};

// A UUID in its 16 wire bytes (the fields of TEE_UUID, little-endian).
void PackUuid(uint32_t time_low, uint16_t time_mid, uint16_t time_hi, const uint8_t node[8],
              uint8_t out[16]);
void UnpackUuid(const uint8_t in[16], uint32_t* time_low, uint16_t* time_mid, uint16_t* time_hi,
                uint8_t node[8]);

// Each returns false when the peer is gone or the frame is malformed.
bool SendRequest(int fd, const Request& request);
bool ReceiveRequest(int fd, Request* request);
bool SendResponse(int fd, uint32_t param_types, const Response& response);
bool ReceiveResponse(int fd, uint32_t param_types, Response* response);

}  // namespace tee_host

#endif  // PLATFORM_HOST_TEE_OS_TEE_HOST_PROTOCOL_H_
