// Frames between client and trusted OS: round trip, and malformed frames
// refused as a whole.
#include "tee_host_protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tee_le.h"

namespace tee_host {
namespace {

class Pipe {
 public:
  Pipe() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd_), 0); }
  ~Pipe() {
    close(fd_[0]);
    if (fd_[1] >= 0) close(fd_[1]);
  }
  int in() const { return fd_[0]; }
  int out() const { return fd_[1]; }
  void Write(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(write(fd_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWriter() {
    close(fd_[1]);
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
  req.param_types = 0x7651;  // value in, memref in, out, inout
  req.params[0].a = 1;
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
  resp.params[3].size = 1;
  resp.params[3].data = {5, 6};
  ASSERT_TRUE(SendResponse(p.out(), req.param_types, resp));
  Response back;
  ASSERT_TRUE(ReceiveResponse(p.in(), req.param_types, &back));
  EXPECT_EQ(back.result, 0xFFFF0010u);
  EXPECT_EQ(back.params[2].size, 40u);
  EXPECT_EQ(back.params[3].data, (std::vector<uint8_t>{5, 6}));
}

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe p;
    p.Write(c.bytes);
    p.CloseWriter();
    Request r;
    EXPECT_FALSE(ReceiveRequest(p.in(), &r));
  }
}

}  // namespace
}  // namespace tee_host
