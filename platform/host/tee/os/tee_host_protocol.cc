/*
 * Builds and parses the length-prefixed little-endian frames and moves them over stream sockets.
 * An encoder writes an 8-byte head with a zero length, appends the body and patches the length
 * last; a decoder walks the body with a cursor and requires it to end exactly there. The plain
 * receivers consume one frame's bytes, so the descriptor can change hands between frames.
 * FrameReader may hold bytes of later frames, so a connection must stay with its reader while
 * bytes are buffered. A response does not carry its parameter types: both ends must pass those of
 * the request.
 */
#include "tee_host_protocol.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include "tee_le.h"

namespace tee_host {
namespace {

constexpr uint32_t kControlMagic = 0x43454554;   // "TEEC"
// What a receiver asks of the socket at once; a body grows by at most this
// much ahead of the bytes that arrived.
constexpr size_t kChunk = 64 * 1024;

// A stream socket may accept part of the bytes, so the rest is sent in further rounds.
// MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end the
// process. After false, part of a frame may be out and the stream is no longer at a frame
// boundary.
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

// The end of the stream before `n` bytes is a failure too; what was read until then is consumed,
// so a failed read cannot be retried.
bool ReadFull(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void PutHead(std::vector<uint8_t>* frame, uint32_t magic) {
  frame->clear();
  PutLe32(frame, magic);
  PutLe32(frame, 0);  // the length, once the body is there
}

// The frame must already hold its 8 head bytes, or the subtraction wraps. A control frame of 16
// bytes gets length 8, stored in bytes 4 to 7 as 08 00 00 00.
void SetLength(std::vector<uint8_t>* frame) {
  const uint32_t len = static_cast<uint32_t>(frame->size() - 8);
  for (int i = 0; i < 4; ++i) (*frame)[4 + i] = static_cast<uint8_t>(len >> (8 * i));
}

// The bound is checked here, before a caller sizes anything by the length. `*len` is written even
// when the result is false.
bool ParseHead(const uint8_t head[8], uint32_t magic, uint32_t* len) {
  LeReader c{head, 8};
  uint32_t m = 0;
  c.U32(&m);
  c.U32(len);
  return m == magic && *len <= kMaxBody;
}

// Exactly one frame: the body is read in chunks as it arrives.
bool ReceiveFrame(int fd, uint32_t magic, std::vector<uint8_t>* body) {
  uint8_t head[8];
  uint32_t len = 0;
  if (!ReadFull(fd, head, sizeof(head)) || !ParseHead(head, magic, &len)) return false;
  body->clear();
  while (body->size() < len) {
    const size_t have = body->size();
    // A length of 100000 is read as 65536 and then 34464 bytes, so a peer that announces much and
    // sends nothing costs one chunk.
    const size_t n = len - have < kChunk ? len - have : kChunk;
    body->resize(have + n);
    if (!ReadFull(fd, body->data() + have, n)) return false;
  }
  return true;
}

}  // namespace

void PackUuid(uint32_t time_low, uint16_t time_mid, uint16_t time_hi, const uint8_t node[8],
              uint8_t out[16]) {
  std::vector<uint8_t> b;
  PutLe32(&b, time_low);
  // The middle field takes the low half so that it comes first on the wire: 0x5b7d and 0x4e38
  // combine to 0x4e385b7d, written 7d 5b 38 4e.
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
  // Four slots of four bits fill 16 bits; anything above would describe a slot that does not
  // exist. Within a slot, 4 and 8 to 15 are refused below.
  if (types > 0xFFFF) return false;
  for (int i = 0; i < 4; ++i) {
    uint32_t t = ParamType(types, i);
    if (t != 0 && !IsValueType(t) && !IsMemrefType(t)) return false;
  }
  return true;
}

bool EncodeRequest(const Request& r, std::vector<uint8_t>* frame) {
  // Despite its name this is the whole frame, head included, which is why SetLength subtracts 8.
  std::vector<uint8_t>& body = *frame;
  PutHead(frame, kRequestMagic);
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
      // A request sends one count per reference, so it must equal the bytes that follow or the
      // decoder would lose its place. On false the frame is left half built, its length still
      // zero.
      if (!p.null && (p.size > kMaxMemref || p.data.size() != p.size)) return false;
      PutLe32(&body, p.null ? 1 : 0);
      PutLe32(&body, p.size);
      if (!p.null) body.insert(body.end(), p.data.begin(), p.data.end());
    }
  }
  SetLength(frame);
  return true;
}

// Fields are filled in as they are read, so after false `*r` may be partly overwritten and must
// not be used.
bool DecodeRequest(const std::vector<uint8_t>& body, Request* r) {
  LeReader c{body.data(), body.size()};
  if (!c.U32(&r->kind) || !c.U32(&r->session) || !c.U32(&r->cmd) || !c.U32(&r->param_types) ||
      !ValidParamTypes(r->param_types)) {
    return false;
  }
  if (r->kind == kOpenSession) {
    // This copy bypasses the cursor's own checks, so the remaining length is tested first, and `p`
    // and `left` must move together.
    if (c.left < sizeof(r->uuid)) return false;
    memcpy(r->uuid, c.p, sizeof(r->uuid));
    c.p += sizeof(r->uuid);
    c.left -= sizeof(r->uuid);
  }
  for (int i = 0; i < 4; ++i) {
    uint32_t t = ParamType(r->param_types, i);
    WireParam& p = r->params[i];
    // Clears what a reused Request held, so unused slots and null references do not show an
    // earlier message's data.
    p = WireParam();
    if (IsValueType(t)) {
      if (!c.U32(&p.a) || !c.U32(&p.b)) return false;
    } else if (IsMemrefType(t)) {
      uint32_t flags = 0;
      if (!c.U32(&flags) || !c.U32(&p.size) || p.size > kMaxMemref) return false;
      p.null = (flags & 1) != 0;
      if (!p.null && !c.Bytes(p.size, &p.data)) return false;
    }
  }
  return c.left == 0;
}

bool EncodeResponse(uint32_t param_types, const Response& r, std::vector<uint8_t>* frame) {
  std::vector<uint8_t>& body = *frame;
  PutHead(frame, kResponseMagic);
  PutLe32(&body, r.result);
  PutLe32(&body, r.origin);
  PutLe32(&body, r.session);
  // An unseen response stops before the first slot, leaving a 12-byte body, by which the decoder
  // recognises it.
  for (int i = 0; i < 4 && !r.unseen; ++i) {
    uint32_t t = ParamType(param_types, i);
    if (!IsOutputType(t)) continue;
    const WireParam& p = r.params[i];
    if (IsValueType(t)) {
      PutLe32(&body, p.a);
      PutLe32(&body, p.b);
    } else {
      if (p.data.size() > kMaxMemref) return false;
      // Size and byte count travel separately because they may differ: a TA that needs 40 bytes
      // but had no buffer sends 40, then 0.
      PutLe32(&body, p.size);
      PutLe32(&body, static_cast<uint32_t>(p.data.size()));
      body.insert(body.end(), p.data.begin(), p.data.end());
    }
  }
  SetLength(frame);
  return true;
}

bool DecodeResponse(const std::vector<uint8_t>& body, uint32_t param_types, Response* r) {
  LeReader c{body.data(), body.size()};
  if (!c.U32(&r->result) || !c.U32(&r->origin) || !c.U32(&r->session)) return false;
  // A request without output slots also gets a 12-byte answer and is marked unseen; there is no
  // parameter to lose in that case.
  r->unseen = c.left == 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t t = ParamType(param_types, i);
    WireParam& p = r->params[i];
    p = WireParam();
    if (r->unseen || !IsOutputType(t)) continue;
    if (IsValueType(t)) {
      if (!c.U32(&p.a) || !c.U32(&p.b)) return false;
    } else {
      uint32_t n = 0;
      if (!c.U32(&p.size) || !c.U32(&n) || !c.Bytes(n, &p.data)) return false;
    }
  }
  return c.left == 0;
}

bool SendFrame(int fd, const std::vector<uint8_t>& frame) {
  return WriteFull(fd, frame.data(), frame.size());
}

// The body is passed on undecoded, with just magic and length checked. The rebuilt head equals the
// received one, since the magic matched and the length is the body's size.
bool ReceiveFrameBytes(int fd, uint32_t magic, std::vector<uint8_t>* frame) {
  std::vector<uint8_t> body;
  if (!ReceiveFrame(fd, magic, &body)) return false;
  PutHead(frame, magic);
  frame->insert(frame->end(), body.begin(), body.end());
  SetLength(frame);
  return true;
}

bool SendRequest(int fd, const Request& r) {
  std::vector<uint8_t> frame;
  // Nothing is sent when encoding fails, so the stream stays at a frame boundary.
  return EncodeRequest(r, &frame) && SendFrame(fd, frame);
}

bool ReceiveRequest(int fd, Request* r) {
  std::vector<uint8_t> body;
  return ReceiveFrame(fd, kRequestMagic, &body) && DecodeRequest(body, r);
}

bool SendResponse(int fd, uint32_t param_types, const Response& r) {
  std::vector<uint8_t> frame;
  return EncodeResponse(param_types, r, &frame) && SendFrame(fd, frame);
}

bool ReceiveResponse(int fd, uint32_t param_types, Response* r) {
  std::vector<uint8_t> body;
  return ReceiveFrame(fd, kResponseMagic, &body) && DecodeResponse(body, param_types, r);
}

// The kernel gives the receiver its own descriptor for the same socket; `pass_fd` stays open here
// and remains the caller's to close.
bool SendControl(int fd, uint32_t kind, uint32_t token, int pass_fd) {
  std::vector<uint8_t> frame;
  PutHead(&frame, kControlMagic);
  PutLe32(&frame, kind);
  PutLe32(&frame, token);
  SetLength(&frame);
  struct iovec iov = {frame.data(), frame.size()};
  struct msghdr msg;
  memset(&msg, 0, sizeof(msg));
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (pass_fd >= 0) {
    memset(control, 0, sizeof(control));
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    struct cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(cm), &pass_fd, sizeof(int));
  }
  ssize_t n;
  do {
    n = sendmsg(fd, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // A stream socket takes a frame this small whole, or not at all.
  return n == static_cast<ssize_t>(frame.size());
}

bool ReceiveControl(int fd, uint32_t* kind, uint32_t* token, int* passed) {
  *passed = -1;
  // Head, kind and token, 16 bytes exactly: asking for more could swallow the start of the request
  // frame that follows a hand-over.
  uint8_t frame[16];
  struct iovec iov = {frame, sizeof(frame)};
  struct msghdr msg;
  memset(&msg, 0, sizeof(msg));
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // Room for several descriptors lets surplus ones be seen and closed below; if they exceed even
  // this, MSG_CTRUNC makes the frame fail.
  alignas(struct cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t n;
  do {
    // Close-on-exec is set on arrival, so a client's connection does not leak into a program
    // started meanwhile.
    n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  // After a failed receive the control buffer is uninitialised while its length still says full,
  // hence the test of `n` before each step.
  for (struct cmsghdr* cm = CMSG_FIRSTHDR(&msg); n > 0 && cm != nullptr;
       cm = CMSG_NXTHDR(&msg, cm)) {
    if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int got;
      memcpy(&got, CMSG_DATA(cm) + i * sizeof(int), sizeof(int));
      if (*passed < 0) {
        *passed = got;
      } else {
        close(got);
      }
    }
  }
  // A short first read is completed here: after 10 bytes, the other 6 go to frame + 10.
  // Descriptors were collected before this, so a failure can still close them.
  bool ok = n > 0 && (n == static_cast<ssize_t>(sizeof(frame)) ||
                      ReadFull(fd, frame + n, sizeof(frame) - static_cast<size_t>(n)));
  uint32_t len = 0;
  ok = ok && (msg.msg_flags & MSG_CTRUNC) == 0 && ParseHead(frame, kControlMagic, &len) &&
       len == 8;
  LeReader c{frame + 8, 8};
  ok = ok && c.U32(kind) && c.U32(token);
  // On failure the caller receives no descriptor to close; on success a passed one is the
  // caller's.
  if (!ok && *passed >= 0) {
    close(*passed);
    *passed = -1;
  }
  return ok;
}

int FrameReader::Check(uint32_t magic, uint32_t* len) const {
  if (buf_.size() < 8) return 0;
  if (!ParseHead(buf_.data(), magic, len)) return -1;
  return buf_.size() - 8 < *len ? 0 : 1;
}

// Removing the frame moves later bytes to the front, so the buffer starts at a head again. A
// malformed head is left in place, and later calls fail on it too.
int FrameReader::Take(uint32_t magic, std::vector<uint8_t>* body) {
  uint32_t len = 0;
  int t = Check(magic, &len);
  if (t <= 0) return t;
  body->assign(buf_.begin() + 8, buf_.begin() + 8 + len);
  buf_.erase(buf_.begin(), buf_.begin() + 8 + len);
  return 1;
}

bool FrameReader::Ready(uint32_t magic) const {
  uint32_t len = 0;
  // A malformed head counts as here: taking it fails the connection.
  return Check(magic, &len) != 0;
}

ssize_t FrameReader::Read(int fd, bool wait) {
  // A page when the frame's size is not known yet (a small frame arrives
  // whole), else what it still lacks, up to a chunk: received bytes go
  // straight into the buffer, which never runs more than a chunk ahead.
  size_t want = 4096;
  if (buf_.size() >= 8) {
    uint32_t len = 0;
    LeReader c{buf_.data() + 4, 4};
    c.U32(&len);
    const size_t end = 8 + static_cast<size_t>(len < kMaxBody ? len : kMaxBody);
    const size_t need = end > buf_.size() ? end - buf_.size() : 0;
    // With 4096 bytes here of a 100000-byte body, 95912 are lacking: one call asks for 65536, the
    // next for 30376. A lack of 100 still asks for 4096, which may bring in the next frame.
    want = need < want ? want : need < kChunk ? need : kChunk;
  }
  const size_t old = buf_.size();
  buf_.resize(old + want);
  ssize_t n;
  do {
    n = recv(fd, buf_.data() + old, want, wait ? 0 : MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // Shrinks back to what really arrived, since the buffer's size is what Check counts as received.
  buf_.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
  return n;
}

bool FrameReader::Next(int fd, uint32_t magic, std::vector<uint8_t>* body) {
  for (;;) {
    // The buffer comes first: a frame that arrived with the previous one would otherwise wait
    // behind a blocking read.
    int t = Take(magic, body);
    if (t != 0) return t > 0;
    if (Read(fd, true) <= 0) return false;
  }
}

FrameReader::Status FrameReader::Poll(int fd, uint32_t magic, std::vector<uint8_t>* body) {
  int t = Take(magic, body);
  if (t != 0) return t > 0 ? kFrame : kFailed;
  ssize_t n = Read(fd, false);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return kFailed;
  // One read may not complete a large frame; kWait then keeps the part received for the next call.
  t = Take(magic, body);
  return t > 0 ? kFrame : t < 0 ? kFailed : kWait;
}

}  // namespace tee_host
