/*
 * Turns requests and responses into length-prefixed frames on a stream socket and back. A sender
 * builds the complete body in memory before writing header and body; a receiver checks the header,
 * reads the whole body and parses it from that buffer. The parameter types decide which fields
 * each slot has. A request carries its types, but a response does not, so its reader must pass the
 * same types its sender used. A failed receive may leave the target object partly filled.
 */
#include "tee_host_protocol.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "tee_le.h"

namespace tee_host {
namespace {

// Sent low byte first, so the bytes on the wire are 54 45 45 51, which read as the text.
constexpr uint32_t kRequestMagic = 0x51454554;   // "TEEQ"
constexpr uint32_t kResponseMagic = 0x52454554;  // "TEER"

// A stream socket may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
// peer into an error return instead of a SIGPIPE that could end the process.
bool WriteFull(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool ReadFull(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    // A read of 0 is the end of the stream; with bytes still owed it counts as failure, even
    // between frames.
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool SendFrame(int fd, uint32_t magic, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> head;
  PutLe32(&head, magic);
  PutLe32(&head, static_cast<uint32_t>(body.size()));
  return WriteFull(fd, head.data(), head.size()) && WriteFull(fd, body.data(), body.size());
}

bool ReceiveFrame(int fd, uint32_t magic, std::vector<uint8_t>* body) {
  uint8_t head[8];
  if (!ReadFull(fd, head, sizeof(head))) return false;
  LeReader c{head, sizeof(head)};
  uint32_t m = 0, len = 0;
  c.U32(&m);
  c.U32(&len);
  // The length is bounded before the resize, so a bad header cannot demand an allocation of up to
  // 4 GiB.
  if (m != magic || len > kMaxBody) return false;
  body->resize(len);
  return ReadFull(fd, body->data(), len);
}

}  // namespace

void PackUuid(uint32_t time_low, uint16_t time_mid, uint16_t time_hi, const uint8_t node[8],
              uint8_t out[16]) {
  std::vector<uint8_t> b;
  PutLe32(&b, time_low);
  // One u32 holds both halves with the same bytes as two little-endian u16: 0x5b7d and 0x4e38 give
  // 0x4e385b7d, sent as 7d 5b 38 4e.
  PutLe32(&b, static_cast<uint32_t>(time_mid) | static_cast<uint32_t>(time_hi) << 16);
  memcpy(out, b.data(), 8);
  memcpy(out + 8, node, 8);
}

void UnpackUuid(const uint8_t in[16], uint32_t* time_low, uint16_t* time_mid, uint16_t* time_hi,
                uint8_t node[8]) {
  LeReader c{in, 8};
  uint32_t mid_hi = 0;
  c.U32(time_low);
  c.U32(&mid_hi);
  *time_mid = static_cast<uint16_t>(mid_hi);
  *time_hi = static_cast<uint16_t>(mid_hi >> 16);
  memcpy(node, in + 8, 8);
}

bool ValidParamTypes(uint32_t types) {
  // Four slots of four bits fill 16 bits; anything higher belongs to no slot.
  if (types > 0xFFFF) return false;
  for (int i = 0; i < 4; ++i) {
    uint32_t t = ParamType(types, i);
    if (t != 0 && !IsValueType(t) && !IsMemrefType(t)) return false;
  }
  return true;
}

bool SendRequest(int fd, const Request& r) {
  std::vector<uint8_t> body;
  PutLe32(&body, r.kind);
  PutLe32(&body, r.session);
  PutLe32(&body, r.cmd);
  PutLe32(&body, r.param_types);
  if (r.kind == kOpenSession) body.insert(body.end(), r.uuid, r.uuid + sizeof(r.uuid));
  for (int i = 0; i < 4; ++i) {
    uint32_t t = ParamType(r.param_types, i);
    const WireParam& p = r.params[i];
    if (IsValueType(t)) {
      PutLe32(&body, p.a);
      PutLe32(&body, p.b);
    } else if (IsMemrefType(t)) {
      // The size field tells the receiver how many bytes to take, so a mismatch with the data
      // would shift every later field.
      if (!p.null && (p.size > kMaxMemref || p.data.size() != p.size)) return false;
      PutLe32(&body, p.null ? 1 : 0);
      PutLe32(&body, p.size);
      if (!p.null) body.insert(body.end(), p.data.begin(), p.data.end());
    }
  }
  return SendFrame(fd, kRequestMagic, body);
}

bool ReceiveRequest(int fd, Request* r) {
  std::vector<uint8_t> body;
  if (!ReceiveFrame(fd, kRequestMagic, &body)) return false;
  LeReader c{body.data(), body.size()};
  // The types are validated before any slot is parsed, because they determine the layout of the
  // rest.
  if (!c.U32(&r->kind) || !c.U32(&r->session) || !c.U32(&r->cmd) || !c.U32(&r->param_types) ||
      !ValidParamTypes(r->param_types)) {
    return false;
  }
  if (r->kind == kOpenSession) {
    std::vector<uint8_t> uuid;
    if (!c.Bytes(sizeof(r->uuid), &uuid)) return false;
    memcpy(r->uuid, uuid.data(), sizeof(r->uuid));
  }
  for (int i = 0; i < 4; ++i) {
    uint32_t t = ParamType(r->param_types, i);
    WireParam& p = r->params[i];
    // Callers may reuse one Request for several messages; the reset keeps values and bytes of the
    // previous one from showing through.
    p = WireParam();
    if (IsValueType(t)) {
      if (!c.U32(&p.a) || !c.U32(&p.b)) return false;
    } else if (IsMemrefType(t)) {
      uint32_t flags = 0;
      // The bound applies to null references as well, although no bytes follow them.
      if (!c.U32(&flags) || !c.U32(&p.size) || p.size > kMaxMemref) return false;
      p.null = (flags & 1) != 0;
      if (!p.null && !c.Bytes(p.size, &p.data)) return false;
    }
  }
  // Leftover bytes mean that the two sides disagree about the layout, so the request is refused.
  return c.left == 0;
}

bool SendResponse(int fd, uint32_t param_types, const Response& r) {
  std::vector<uint8_t> body;
  PutLe32(&body, r.result);
  PutLe32(&body, r.origin);
  PutLe32(&body, r.session);
  for (int i = 0; i < 4; ++i) {
    uint32_t t = ParamType(param_types, i);
    if (!IsOutputType(t)) continue;
    const WireParam& p = r.params[i];
    if (IsValueType(t)) {
      PutLe32(&body, p.a);
      PutLe32(&body, p.b);
    } else {
      if (p.data.size() > kMaxMemref) return false;
      // The size and the byte count are separate because they can differ: a size of 40 may come
      // with no bytes at all.
      PutLe32(&body, p.size);
      PutLe32(&body, static_cast<uint32_t>(p.data.size()));
      body.insert(body.end(), p.data.begin(), p.data.end());
    }
  }
  return SendFrame(fd, kResponseMagic, body);
}

bool ReceiveResponse(int fd, uint32_t param_types, Response* r) {
  std::vector<uint8_t> body;
  if (!ReceiveFrame(fd, kResponseMagic, &body)) return false;
  LeReader c{body.data(), body.size()};
  if (!c.U32(&r->result) || !c.U32(&r->origin) || !c.U32(&r->session)) return false;
  for (int i = 0; i < 4; ++i) {
    uint32_t t = ParamType(param_types, i);
    WireParam& p = r->params[i];
    p = WireParam();
    if (!IsOutputType(t)) continue;
    if (IsValueType(t)) {
      if (!c.U32(&p.a) || !c.U32(&p.b)) return false;
    } else {
      uint32_t n = 0;
      if (!c.U32(&p.size) || !c.U32(&n) || !c.Bytes(n, &p.data)) return false;
    }
  }
  return c.left == 0;
}

}  // namespace tee_host
