// The OEM copy in this process, without a device root: trees under a
// temporary directory, the log through the host log sink. Directory reads
// can be made to fail (readdir is wrapped at link time, see CMakeLists.txt).
#include "provenad/boot_tasks.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "provenad/testing/provenad_testing.h"

namespace {
// When not zero, the next directory reads fail with this errno once the
// given number of entries has been read.
int g_readdir_error = 0;
int g_readdir_entries_left = 0;

bool InjectReaddirError() {
  if (g_readdir_error == 0) return false;
  if (g_readdir_entries_left > 0) {
    --g_readdir_entries_left;
    return false;
  }
  errno = g_readdir_error;
  return true;
}
}  // namespace

// 32-bit builds with 64-bit file offsets call readdir64; both are covered.
extern "C" struct dirent* __real_readdir(DIR* dir);
extern "C" struct dirent* __wrap_readdir(DIR* dir) {
  return InjectReaddirError() ? nullptr : __real_readdir(dir);
}
extern "C" struct dirent64* __real_readdir64(DIR* dir);
extern "C" struct dirent64* __wrap_readdir64(DIR* dir) {
  return InjectReaddirError() ? nullptr : __real_readdir64(dir);
}

namespace {

namespace fs = std::filesystem;
using provenad_testing::LogCapture;
using provenad_testing::TempDir;

class CopyDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask_ = umask(022);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    cwd_ = cwd;
    tmp_.Write("oem/media/a.mp3", "mp3 data");
    tmp_.Write("oem/media/deep/er/c.ogg", std::string(1000, '\x7f'));
    tmp_.Write("oem/top.txt", "top");
    tmp_.Write("outside/victim", "precious");
    tmp_.Write("outside/tree/secret", "secret");
  }
  void TearDown() override {
    g_readdir_error = 0;
    umask(old_umask_);
  }

  // Copies |src| (relative to the temporary directory) to dest/data.
  void Copy(const std::string& src) {
    copy_dir_at(tmp_.Path("dest").c_str(), tmp_.Path(src).c_str(), "data",
                false);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_EQ(cwd, cwd_) << "working directory not restored";
  }

  mode_t Mode(const std::string& rel) const {
    struct stat st = {};
    EXPECT_EQ(lstat(tmp_.Path(rel).c_str(), &st), 0) << rel;
    return st.st_mode & 07777;
  }

  TempDir tmp_;
  LogCapture log_;
  std::string cwd_;
  mode_t old_umask_ = 0;
};

TEST_F(CopyDirTest, CopiesTheTreeWithMode0775) {
  Copy("oem");
  EXPECT_EQ(tmp_.Read("dest/data/media/a.mp3"), "mp3 data");
  EXPECT_EQ(tmp_.Read("dest/data/media/deep/er/c.ogg"),
            std::string(1000, '\x7f'));
  EXPECT_EQ(tmp_.Read("dest/data/top.txt"), "top");
  for (const char* rel :
       {"dest/data", "dest/data/media", "dest/data/media/a.mp3",
        "dest/data/media/deep/er", "dest/data/top.txt"}) {
    EXPECT_EQ(Mode(rel), 0775u) << rel;
  }
  EXPECT_EQ(Mode("dest"), 0755u);
  EXPECT_TRUE(log_.Has("--root_dir_abs_path =" + tmp_.Path("dest/data") +
                       "--"));
  EXPECT_TRUE(log_.Has("--subdir abs path =data/media"));
  EXPECT_TRUE(log_.Has("--root_dir_abs_path =" + tmp_.Path("dest") +
                       "/data/media/deep/er--"));
}

// Every entry of a directory larger than one listing block is copied. Built
// for a 32-bit target without 64-bit file offsets, readdir fails on ext4
// (its position cookies do not fit) and nothing at all was copied.
TEST_F(CopyDirTest, EveryEntryOfALargeDirectoryIsCopied) {
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) {
    tmp_.Write("big/file_with_a_longish_name_" + std::to_string(i), "x");
  }
  Copy("big");
  int copied = 0;
  for (const auto& entry : fs::directory_iterator(tmp_.Path("dest/data"))) {
    (void)entry;
    ++copied;
  }
  EXPECT_EQ(copied, kFiles);
  for (const std::string& text : log_.Texts()) {
    EXPECT_EQ(text.rfind("readdir ", 0), std::string::npos) << text;
  }
}

TEST_F(CopyDirTest, FailedDirectoryReadIsLogged) {
  struct Case {
    int error;
    int entries_first;
  } cases[] = {{EIO, 0}, {EOVERFLOW, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    log_.Clear();
    g_readdir_error = c.error;
    g_readdir_entries_left = c.entries_first;
    Copy("oem");
    g_readdir_error = 0;
    EXPECT_TRUE(log_.Has("readdir " + tmp_.Path("oem") + " fail, " +
                         std::strerror(c.error) + " "));
    // The level ends as after its last entry: back in the old directory and
    // the target's mode set.
    EXPECT_EQ(Mode("dest/data"), 0775u);
  }
}

TEST_F(CopyDirTest, LinksInTheSourceAreLoggedAndNotCopied) {
  fs::create_symlink(tmp_.Path("outside/victim"), tmp_.Path("oem/link.mp3"));
  fs::create_directory_symlink(tmp_.Path("outside/tree"),
                               tmp_.Path("oem/media/linked_dir"));
  fs::create_symlink("nowhere", tmp_.Path("oem/dangling"));
  Copy("oem");
  for (const char* rel : {"dest/data/link.mp3", "dest/data/media/linked_dir",
                          "dest/data/dangling"}) {
    EXPECT_FALSE(tmp_.Exists(rel)) << rel;
  }
  EXPECT_TRUE(log_.Has("skip link link.mp3"));
  EXPECT_TRUE(log_.Has("skip link linked_dir"));
  EXPECT_TRUE(log_.Has("skip link dangling"));
  // Everything else is copied as before, whatever order the listing has.
  EXPECT_EQ(tmp_.Read("dest/data/media/a.mp3"), "mp3 data");
  EXPECT_EQ(tmp_.Read("dest/data/top.txt"), "top");
  EXPECT_EQ(tmp_.Read("dest/data/media/deep/er/c.ogg"),
            std::string(1000, '\x7f'));
  EXPECT_EQ(tmp_.Read("outside/victim"), "precious");
}

TEST_F(CopyDirTest, CopyFileReplacesContentsAndRefusesALinkAtTheTarget) {
  tmp_.Write("dest/old", "an older and much longer copy of the file");
  copy_file(tmp_.Path("oem/top.txt").c_str(), tmp_.Path("dest/old").c_str());
  EXPECT_EQ(tmp_.Read("dest/old"), "top");

  fs::create_symlink(tmp_.Path("outside/victim"), tmp_.Path("dest/link"));
  copy_file(tmp_.Path("oem/top.txt").c_str(), tmp_.Path("dest/link").c_str());
  EXPECT_EQ(tmp_.Read("outside/victim"), "precious");
  EXPECT_TRUE(log_.Has("fopen " + tmp_.Path("dest/link") + " error"));
}

TEST_F(CopyDirTest, MissingSourceOnlyLogs) {
  Copy("no_such_dir");
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{
                              "opendir " + tmp_.Path("no_such_dir") + " fail"}));
  EXPECT_FALSE(tmp_.Exists("dest"));
}

TEST(GetAbsPathTest, JoinsWithOneSlash) {
  struct Case {
    const char* dir;
    const char* name;
    const char* expected;
  } cases[] = {
      {"", "data", "/data"},
      {"data", "media", "data/media"},
      {"/data/media", "a.mp3", "/data/media/a.mp3"},
  };
  for (const Case& c : cases) {
    char* path = get_abs_path(c.dir, c.name);
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, c.expected);
    std::free(path);
  }
}

}  // namespace
