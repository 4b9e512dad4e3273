// The tee_client command against the trusted OS service and the test TA.
#include <signal.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tee_client_api.h"
#include "tee_client_fixture.h"
#include "tee_host_paths.h"
#include "tee_host_test_service.h"
#include "test_ta.h"

namespace {

using tee_host_testing::kTestTa;

// Runs the built command-line client through the fixture's RunClient and compares its printed text
// and exit status with what the test application should answer. One test goes through the three
// exit statuses in turn: 0 for a run where each call succeeds, 1 for a failed invoke or open, 2
// for arguments that do not parse. The runs share the fixture's directory, where one of them
// leaves an output file that the test reads back.
class TeeClient : public tee_host_testing::ClientFixture {};

TEST_F(TeeClient, CommandLineClient) {
  int status = 0;
  std::string out = RunClient({"--uuid", TEST_TA_UUID_TEXT, "--rpmb", "1", "invoke", "1", "vo",
                               "invoke", "1", "vo", "-", "-", "-", "invoke", "3", "vo",
                               "mi:hex:0a0b0c", "mio:str:xyz,cap=4", "invoke", "2", "mo:3", "vi:1"},
                              &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "open: result 0x00000000 origin 4\n"
            "invoke 1: result 0x00000000 origin 4\n"
            "  p0: a 1 b 1\n"
            "invoke 1: result 0x00000000 origin 4\n"
            "  p0: a 2 b 1\n"
            "invoke 3: result 0x00000000 origin 4\n"
            "  p0: a 1874 b 3\n"  // 0x752: value out, memref in, memref inout
            "  p2: size 3 data 0a0b0c\n"
            "invoke 2: result 0x00000000 origin 4\n"
            "  p0: size 4 (capacity 3) data a5a5a5\n");
  std::string file = root_ + "/out.bin";
  out = RunClient({"--uuid", TEST_TA_UUID_TEXT, "invoke", "3", "vo", "mi:str:hello",
                   "mo:16,out=" + file, "invoke", "99"},
                  &status);
  EXPECT_EQ(status, 1) << "command 99 fails";
  EXPECT_NE(out.find("  p2: size 5 -> " + file + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("invoke 99: result 0xffff000a origin 4\n"), std::string::npos) << out;
  FILE* f = fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[16] = {0};
  EXPECT_EQ(fread(buf, 1, sizeof(buf), f), 5u);
  fclose(f);
  EXPECT_STREQ(buf, "hello");
  out = RunClient({"--uuid", TEST_TA_UUID_TEXT, "--open", "-", "-", "-", "-"}, &status);
  EXPECT_EQ(out, "open: result 0xffff0006 origin 4\n");
  EXPECT_EQ(status, 1);
  RunClient({"--uuid", TEST_TA_UUID_TEXT, "invoke", "1", "mi:hex:0"}, &status);
  EXPECT_EQ(status, 2);
}

TEST_F(TeeClient, AClientNamingOtherFoldersThanTheServicesIsRefused) {
  TEEC_Session s;
  ASSERT_EQ(Open(&s), TEEC_SUCCESS);  // the service runs with this test's storage
  const std::string other = root_ + "/other";
  const std::string storage = tee_host::StorageDirSetting();
  struct Case {
    const char* name;
    std::vector<std::string> env;  // for env(1)
    int status;
    std::vector<std::string> said;  // what stderr names
  } cases[] = {
      {"another storage", {"TEE_HOST_STORAGE_DIR=" + other}, 1,
       {"uses the storage folder " + storage, "TEE_HOST_STORAGE_DIR is " + other, "refused"}},
      {"other TA images", {"TEE_HOST_TA_DIR=" + other}, 1,
       {"uses the TA images folder ", "TEE_HOST_TA_DIR is " + other, "refused"}},
      {"no storage named: the default differs", {"-u", "TEE_HOST_STORAGE_DIR"}, 0,
       {"uses the storage folder " + storage, "(its default; the service's applies)"}},
      {"the same folders", {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    std::string out =
        RunClient({"--uuid", TEST_TA_UUID_TEXT, "invoke", "1", "vo"}, &status, c.env, /*errors=*/true);
    EXPECT_EQ(status, c.status) << out;
    for (const std::string& said : c.said) EXPECT_NE(out.find(said), std::string::npos) << out;
    if (c.said.empty()) {
      EXPECT_EQ(out.find("tee_host:"), std::string::npos) << out;
    }
  }
  EXPECT_EQ(Count(&s), 3u) << "the refused clients reached no TA";
  TEEC_CloseSession(&s);
}

}  // namespace
