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
// A response of the three head fields only, whatever the request's types,
// is one that no TA saw ("unseen"): the caller's parameters stay as they
// were. Memory references are bounded by kMaxMemref and a body by kMaxBody;
// larger or malformed frames are refused, never partly used. A frame goes
// out in one write, and a receiver's memory grows with the bytes that have
// arrived, never with the length a head announces.
//
// Between the service and an instance process there are also control
// frames, magic "TEEC", body u32 kind, u32 token: kind 1 hands a client's
// connection over (the descriptor travels with the frame, SCM_RIGHTS, and
// the session's open request follows as a request frame); kind 2 tells the
// service that the session of that token has ended (closed, failed to
// open, or its client went away); kind 3 says the same, and the response
// frame that follows is the client's answer (to its close or failed open),
// which the service passes on once the session is off its books.
#ifndef PLATFORM_HOST_TEE_OS_TEE_HOST_PROTOCOL_H_
#define PLATFORM_HOST_TEE_OS_TEE_HOST_PROTOCOL_H_

#include <sys/types.h>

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
  bool unseen = false;  // no parameter travels back
  WireParam params[4];
};

enum ControlKind : uint32_t { kHandOver = 1, kEnded = 2, kEndedAnswer = 3 };

// A UUID in its 16 wire bytes (the fields of TEE_UUID, little-endian).
void PackUuid(uint32_t time_low, uint16_t time_mid, uint16_t time_hi, const uint8_t node[8],
              uint8_t out[16]);
void UnpackUuid(const uint8_t in[16], uint32_t* time_low, uint16_t* time_mid, uint16_t* time_hi,
                uint8_t node[8]);

// Whole frames (head and body) and their bodies; false when a field is out
// of bounds or the body malformed.
bool EncodeRequest(const Request& request, std::vector<uint8_t>* frame);
bool DecodeRequest(const std::vector<uint8_t>& body, Request* request);
bool EncodeResponse(uint32_t param_types, const Response& response, std::vector<uint8_t>* frame);
bool DecodeResponse(const std::vector<uint8_t>& body, uint32_t param_types, Response* response);

// Each returns false when the peer is gone or the frame is malformed. The
// receivers read exactly one frame's bytes, nothing after it.
bool SendRequest(int fd, const Request& request);
bool ReceiveRequest(int fd, Request* request);
bool SendResponse(int fd, uint32_t param_types, const Response& response);
bool ReceiveResponse(int fd, uint32_t param_types, Response* response);
// A frame already encoded, in one write (as far as the socket takes it).
bool SendFrame(int fd, const std::vector<uint8_t>& frame);
// One frame with `magic` as it came, head and body, for passing on.
bool ReceiveFrameBytes(int fd, uint32_t magic, std::vector<uint8_t>* frame);

// Control frames; `passed` is the descriptor sent with a hand-over (-1 for
// none; any other descriptor that comes along is closed).
bool SendControl(int fd, uint32_t kind, uint32_t token, int pass_fd);
bool ReceiveControl(int fd, uint32_t* kind, uint32_t* token, int* passed);

// The frames arriving on one connection, read as they come: one receive
// call takes what the socket holds (a whole small frame at once), and bytes
// past a frame are kept for the next.
class FrameReader {
 public:
  enum Status { kFrame, kWait, kFailed };
  // Blocks until a whole frame is here; false when the peer is gone or the
  // frame is malformed.
  bool Next(int fd, uint32_t magic, std::vector<uint8_t>* body);
  // Takes a whole frame if one is here, else reads once without waiting.
  // kFailed: the peer is gone or the frame is malformed.
  Status Poll(int fd, uint32_t magic, std::vector<uint8_t>* body);
  // Whether a whole frame is already here (Poll returns it without reading).
  bool Ready(uint32_t magic) const;

 private:
  // 1: a whole frame is here (of `len` body bytes); 0: not yet; -1:
  // malformed.
  int Check(uint32_t magic, uint32_t* len) const;
  // As Check, taking the frame.
  int Take(uint32_t magic, std::vector<uint8_t>* body);
  // The receive call's result: bytes read, 0 at the end, -1 on error.
  ssize_t Read(int fd, bool wait);
  std::vector<uint8_t> buf_;  // received bytes not yet taken
};

constexpr uint32_t kRequestMagic = 0x51454554;   // "TEEQ"
constexpr uint32_t kResponseMagic = 0x52454554;  // "TEER"

}  // namespace tee_host

#endif  // PLATFORM_HOST_TEE_OS_TEE_HOST_PROTOCOL_H_
