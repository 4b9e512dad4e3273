// Frames between client and trusted OS: round trip, and malformed frames
// refused as a whole.
#include "tee_host_protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tee_le.h"

namespace tee_host {
namespace {

// A connected socket pair, used one way in most tests: what goes into out() is read from in(). It
// closes its descriptors when the test ends.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd_), 0); }
  ~Pipe() {
    close(fd_[0]);
    if (fd_[1] >= 0) close(fd_[1]);
  }
  int in() const { return fd_[0]; }
  int out() const { return fd_[1]; }
  // Nothing reads meanwhile, so the bytes must fit the socket's buffer or the write blocks. A
  // failed ASSERT leaves this method but not the calling test.
  void Write(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(write(fd_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWriter() {
    close(fd_[1]);
    // Marks the descriptor as closed so that the destructor does not close the same number twice.
    fd_[1] = -1;
  }

 private:
  int fd_[2];
};

TEST(TeeHostProtocol, RequestAndResponseRoundTrip) {
  Pipe p;
  Request req;
  req.kind = kInvoke;
  req.session = 7;
  req.cmd = 101;
  // Slot 0 is the lowest nibble: 1, 5, 6, 7 from right to left. The request body is 16 bytes of
  // fields, then 8, 11, 8 and 10 for the slots, 53 in total.
  req.param_types = 0x7651;  // value in, memref in, out, inout
  req.params[0].a = 1;
  // 0x10001 has a bit in both halves, so a value cut to 16 bits would show.
  req.params[0].b = 65537;
  req.params[1].size = 3;
  req.params[1].data = {1, 2, 3};
  req.params[2].null = true;
  req.params[3].size = 2;
  req.params[3].data = {9, 9};
  ASSERT_TRUE(SendRequest(p.out(), req));
  Request got;
  ASSERT_TRUE(ReceiveRequest(p.in(), &got));
  EXPECT_EQ(got.cmd, 101u);
  EXPECT_EQ(got.params[0].b, 65537u);
  EXPECT_EQ(got.params[1].data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(got.params[2].null);
  EXPECT_EQ(got.params[3].data.size(), 2u);

  Response resp;
  resp.result = 0xFFFF0010;
  resp.params[2].size = 40;  // more than fits: the size needed
  // The TA set size 1, yet both buffer bytes must come back, as the whole buffer travels.
  resp.params[3].size = 1;
  resp.params[3].data = {5, 6};
  ASSERT_TRUE(SendResponse(p.out(), req.param_types, resp));
  Response back;
  ASSERT_TRUE(ReceiveResponse(p.in(), req.param_types, &back));
  EXPECT_EQ(back.result, 0xFFFF0010u);
  EXPECT_EQ(back.params[2].size, 40u);
  EXPECT_EQ(back.params[3].data, (std::vector<uint8_t>{5, 6}));
}

TEST(TeeHostProtocol, AnOpenCarriesTheUuid) {
  Pipe p;
  Request req;
  req.kind = kOpenSession;
  req.param_types = 0x1;
  const uint8_t node[8] = {0x9c, 0x41, 0x0d, 0x2f, 0x7a, 0x9b, 0x3e, 0x15};
  PackUuid(0x6a1f0c2e, 0x5b7d, 0x4e38, node, req.uuid);
  // Fixed positions pin the byte order, which a round trip alone would not: byte 0 is the low byte
  // of the first field, byte 4 that of the second, byte 7 the high byte of the third.
  EXPECT_EQ(req.uuid[0], 0x2e);
  EXPECT_EQ(req.uuid[4], 0x7d);
  EXPECT_EQ(req.uuid[7], 0x4e);
  ASSERT_TRUE(SendRequest(p.out(), req));
  Request got;
  ASSERT_TRUE(ReceiveRequest(p.in(), &got));
  uint32_t low = 0;
  uint16_t mid = 0, hi = 0;
  uint8_t n[8];
  UnpackUuid(got.uuid, &low, &mid, &hi, n);
  EXPECT_EQ(low, 0x6a1f0c2eu);
  EXPECT_EQ(mid, 0x5b7d);
  EXPECT_EQ(hi, 0x4e38);
  EXPECT_EQ(memcmp(n, node, 8), 0);
}

// Assembled without the encoder so that frames the encoder would refuse can be made; `extra_len`
// makes the head announce more than follows.
std::vector<uint8_t> Frame(uint32_t magic, const std::vector<uint32_t>& words, uint32_t extra_len = 0) {
  std::vector<uint8_t> body;
  for (uint32_t w : words) PutLe32(&body, w);
  std::vector<uint8_t> f;
  PutLe32(&f, magic);
  PutLe32(&f, static_cast<uint32_t>(body.size()) + extra_len);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

TEST(TeeHostProtocol, MalformedRequestsAreRefused) {
  const uint32_t kMagic = 0x51454554;
  // The words are kind, session, command and types, then slots. The reference above the bound has
  // the null flag set, so no bytes are missing and its size alone must cause the refusal. The open
  // carries 8 of the 16 UUID bytes.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"wrong magic", Frame(0x12345678, {2, 1, 1, 0})},
      {"body longer than allowed", Frame(kMagic, {2, 1, 1, 0}, kMaxBody)},
      {"unknown parameter type", Frame(kMagic, {2, 1, 1, 0x4})},
      {"memref size past the body", Frame(kMagic, {2, 1, 1, 0x5, 0, 100, 0xAAAA})},
      {"memref above the bound", Frame(kMagic, {2, 1, 1, 0x5, 1, kMaxMemref + 1})},
      {"trailing bytes", Frame(kMagic, {2, 1, 1, 0x1, 3, 4, 99})},
      {"truncated header", {0x54, 0x45, 0x45}},
      {"open without its UUID", Frame(kMagic, {1, 0, 0, 0, 1, 2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe p;
    p.Write(c.bytes);
    // Ends the stream, so that a receiver still short of bytes fails instead of blocking the test.
    p.CloseWriter();
    Request r;
    EXPECT_FALSE(ReceiveRequest(p.in(), &r));
  }
}

TEST(TeeHostProtocol, AReaderTakesFramesAsTheyArrive) {
  Pipe p;
  Request req;
  req.kind = kInvoke;
  req.cmd = 5;
  req.param_types = 0x5;  // memref in
  // Gives a frame of 8 + 16 + 8 + 3000 = 3032 bytes, which fits in one 4096-byte read.
  req.params[0].size = 3000;
  req.params[0].data.assign(3000, 0x5A);
  std::vector<uint8_t> one, two;
  ASSERT_TRUE(EncodeRequest(req, &one));
  req.cmd = 6;
  ASSERT_TRUE(EncodeRequest(req, &two));
  FrameReader reader;
  std::vector<uint8_t> body;
  // In pieces: nothing until the last byte is here.
  p.Write(std::vector<uint8_t>(one.begin(), one.begin() + 5));
  // Five bytes do not even complete the head, so its length is still unknown.
  EXPECT_EQ(reader.Poll(p.in(), kRequestMagic, &body), FrameReader::kWait);
  EXPECT_EQ(reader.Poll(p.in(), kRequestMagic, &body), FrameReader::kWait) << "nothing more came";
  p.Write(std::vector<uint8_t>(one.begin() + 5, one.end() - 1));
  // 3031 of 3032 bytes: the head is valid and one body byte is lacking.
  EXPECT_EQ(reader.Poll(p.in(), kRequestMagic, &body), FrameReader::kWait);
  // The last byte with the whole next frame: both come out, the second
  // without another read.
  std::vector<uint8_t> rest(one.end() - 1, one.end());
  rest.insert(rest.end(), two.begin(), two.end());
  p.Write(rest);
  Request got;
  // One byte is lacking but the read asks for 4096, so all 3033 waiting bytes arrive and the
  // second frame stays in the buffer.
  ASSERT_TRUE(reader.Next(p.in(), kRequestMagic, &body));
  ASSERT_TRUE(DecodeRequest(body, &got));
  EXPECT_EQ(got.cmd, 5u);
  EXPECT_EQ(got.params[0].data, req.params[0].data);
  EXPECT_TRUE(reader.Ready(kRequestMagic));
  EXPECT_EQ(reader.Poll(p.in(), kRequestMagic, &body), FrameReader::kFrame);
  ASSERT_TRUE(DecodeRequest(body, &got));
  EXPECT_EQ(got.cmd, 6u);
  // A wrong magic fails at once; the end of the stream too.
  FrameReader other;
  p.Write(Frame(0x12345678, {2, 1, 1, 0}));
  EXPECT_EQ(other.Poll(p.in(), kRequestMagic, &body), FrameReader::kFailed);
  p.CloseWriter();
  // The other reader consumed the whole bad frame and this one's buffer is empty, so what it meets
  // is the end of the stream.
  EXPECT_EQ(reader.Poll(p.in(), kRequestMagic, &body), FrameReader::kFailed);
}

TEST(TeeHostProtocol, AnUnseenResponseCarriesNoParameters) {
  Pipe p;
  Response resp;
  resp.result = 0xFFFF3024;  // TEE_ERROR_TARGET_DEAD
  resp.unseen = true;
  // Set although the response is unseen: it must not reach the receiver, whose field stays 0.
  resp.params[0].a = 7;
  ASSERT_TRUE(SendResponse(p.out(), 0x62, resp));  // value out, memref out
  Response back;
  ASSERT_TRUE(ReceiveResponse(p.in(), 0x62, &back));
  EXPECT_TRUE(back.unseen);
  EXPECT_EQ(back.result, 0xFFFF3024u);
  EXPECT_EQ(back.params[0].a, 0u);
  // The same response now carries its slots: the body grows from 12 bytes to 12 + 8 + 8 = 28.
  resp.unseen = false;
  ASSERT_TRUE(SendResponse(p.out(), 0x62, resp));
  ASSERT_TRUE(ReceiveResponse(p.in(), 0x62, &back));
  EXPECT_FALSE(back.unseen);
  EXPECT_EQ(back.params[0].a, 7u);
}

TEST(TeeHostProtocol, AHandOverPassesTheConnection) {
  Pipe control, client;
  ASSERT_TRUE(SendControl(control.out(), kHandOver, 42, client.in()));
  uint32_t kind = 0, token = 0;
  int passed = -1;
  ASSERT_TRUE(ReceiveControl(control.in(), &kind, &token, &passed));
  EXPECT_EQ(kind, kHandOver);
  EXPECT_EQ(token, 42u);
  ASSERT_GE(passed, 0);
  // The same socket: what the client writes arrives on the passed one.
  ASSERT_EQ(write(client.out(), "hi", 2), 2);
  char buf[2];
  EXPECT_EQ(read(passed, buf, 2), 2);
  // The received descriptor is separate from client.in(), which the Pipe closes itself.
  close(passed);
  ASSERT_TRUE(SendControl(control.out(), kEnded, 43, -1));
  // `passed` still holds the old number here, so the -1 below shows that the call resets it.
  ASSERT_TRUE(ReceiveControl(control.in(), &kind, &token, &passed));
  EXPECT_EQ(kind, kEnded);
  EXPECT_EQ(passed, -1);
}

}  // namespace
}  // namespace tee_host
