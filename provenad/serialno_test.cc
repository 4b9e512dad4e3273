// The serial-number logic in this process, without a device root: the log
// goes to the host log sink, properties to a temporary property directory
// and the serial cache to a temporary tree.
#include "provenad/serialno.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_property_store.h"
#include "provenad/testing/provenad_testing.h"

namespace {

namespace fs = std::filesystem;
using provenad_testing::LogCapture;
using provenad_testing::TempDir;
using ::testing::Contains;
using ::testing::Not;

// Relative on purpose: std::filesystem's "/" operator drops the left side when the right side is
// absolute, so a leading slash here would leave the temporary tree.
constexpr char kCacheRel[] = "data/misc/wifi/serialno";
constexpr char kSeedText[] = "-----using time as seed----";

// Each test runs on a new instance of this fixture, so it starts with an empty tree and an empty
// log. SetUp points process-wide state (the cache path, the property directory variable and the
// umask) at that tree, and TearDown has to put all three back for the tests that follow.
class SerialnoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.path() / "data/misc/wifi");
    fs::create_directories(tmp_.path() / "props");
    // serial_cache_path keeps only a pointer into this string, so the string is a member that
    // stays unmodified until TearDown resets the pointer.
    cache_ = tmp_.Path(kCacheRel);
    serial_cache_path = cache_.c_str();
    setenv(HOST_PROPERTY_DIR_ENV, tmp_.Path("props").c_str(), 1);
    old_umask_ = umask(022);
  }
  void TearDown() override {
    serial_cache_path = kSerialCachePath;
    unsetenv(HOST_PROPERTY_DIR_ENV);
    umask(old_umask_);
  }

  mode_t CacheMode() const {
    // lstat does not follow a link, so a link at the cache path would show its own mode. The mask
    // drops the file type and keeps the permission bits.
    struct stat st = {};
    EXPECT_EQ(lstat(cache_.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  TempDir tmp_;
  std::string cache_;
  LogCapture log_;
  mode_t old_umask_ = 0;
};

TEST_F(SerialnoTest, HexDumpPrintsWholeGroups) {
  const uint32_t words[8] = {1, 0x22, 0x333, 0xabcdef01, 5, 6, 7, 8};
  // A count of 5 starts groups at 0 and 4, so words[7] is still read; the array therefore holds 8
  // words, not 5.
  vxnand_print_hex_data("tag:", words, 5);
  EXPECT_EQ(log_.Texts(),
            (std::vector<std::string>{"tag:", "1 22 333 abcdef01", "5 6 7 8"}));
  for (const auto& record : log_.records()) {
    EXPECT_EQ(record.buffer, 3);    // the system log buffer
    EXPECT_EQ(record.priority, 6);  // error
    EXPECT_EQ(record.tag, "Provenad");
  }
}

TEST_F(SerialnoTest, PropertyGetDefaults) {
  ASSERT_EQ(property_set("ro.board.platform", "board"), 0);
  ASSERT_EQ(property_set("persist.sys.empty", ""), 0);
  char value[kPropValueSize];
  EXPECT_EQ(property_get("ro.board.platform", value, "dflt"), 5);
  EXPECT_STREQ(value, "board");
  EXPECT_EQ(property_get("persist.sys.empty", value, "dflt"), 4);
  EXPECT_STREQ(value, "dflt");
  EXPECT_EQ(property_get("sys.missing", value, nullptr), 0);
  EXPECT_STREQ(value, "");
  // A default is cut to the 91 characters a value can hold.
  const std::string long_default(200, 'd');
  EXPECT_EQ(property_get("sys.missing", value, long_default.c_str()), 91);
  EXPECT_EQ(std::string(value), std::string(91, 'd'));
}

TEST_F(SerialnoTest, CacheIsUsedOnlyWithTheWantedLength) {
  struct Case {
    const char* name;
    std::string cache;
    int wanted;
    int result;
  } cases[] = {
      {"exact", "CACHED0001", 10, 0},
      {"longer", "CACHED000123", 10, -1},
      {"shorter", "CACHED000", 10, -1},
      {"empty wanted empty", "", 0, 0},
      {"31 bytes are the most read", std::string(40, 'C'), 31, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    tmp_.Write(kCacheRel, c.cache);
    char out[kIdBufSize + 8];
    // The filler makes a missing terminator visible: the text compared below would run on into the
    // Z bytes.
    std::memset(out, 'Z', sizeof(out));
    EXPECT_EQ(get_serialno_cached(out, c.wanted), c.result);
    if (c.result == 0) {
      // For the 40-byte cache with 31 wanted, this compares the first 31 bytes; in the other
      // successful cases it is the whole cache.
      EXPECT_EQ(std::string(out), c.cache.substr(0, c.wanted));
    } else {
      EXPECT_TRUE(log_.Has(
          "---get_serialno_cached,wanted len =" + std::to_string(c.wanted) +
          ",but cached len =" + std::to_string(c.cache.size())));
    }
  }
  fs::remove(cache_);
  char out[kIdBufSize];
  EXPECT_EQ(get_serialno_cached(out, 10), -1);
  EXPECT_TRUE(log_.Has("--------------------------[" + cache_ +
                       "] has not been created"));
}

TEST_F(SerialnoTest, StoreSameSerialOnlyLogsTheSkip) {
  tmp_.Write(kCacheRel, "SAME000001");
  // The modification time is set far in the past, so any write to the file would move it away from
  // 1000.
  const struct timespec old_times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, cache_.c_str(), old_times, 0), 0);
  EXPECT_EQ(store_serialno("SAME000001"), 0);
  struct stat st = {};
  ASSERT_EQ(stat(cache_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000) << "the cache was rewritten";
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{
                              "-----store_serialno =SAME000001,len = 10,cached "
                              "=SAME000001",
                              "----------store_serialno,skip write same "
                              "serialno =SAME000001"}));

  // A different serial replaces it, shorter or of the same length.
  for (const char* sn : {"OTHER00001", "SHORT"}) {
    EXPECT_EQ(store_serialno(sn), 0);
    // The comparison covers the whole file, so a write that did not truncate would fail: SHORT
    // over OTHER00001 would leave SHORT00001.
    EXPECT_EQ(tmp_.Read(kCacheRel), sn);
  }
  EXPECT_TRUE(log_.Has("---------------------------------buffer serialno "
                       "=SHORT in " +
                       cache_ + " done"));
}

TEST_F(SerialnoTest, NewCacheGetsTheDefaultPermissions) {
  for (mode_t mask : {022, 027, 077}) {
    SCOPED_TRACE(mask);
    // An existing file keeps its mode when it is rewritten, so it has to go before each mask is
    // tried.
    fs::remove(cache_);
    umask(mask);
    ASSERT_EQ(store_serialno("NEWSERIAL1"), 0);
    // The masks 022, 027 and 077 give 0644, 0640 and 0600.
    EXPECT_EQ(CacheMode(), 0666 & ~mask);
    EXPECT_EQ(tmp_.Read(kCacheRel), "NEWSERIAL1");
  }
}

// Whoever can write the cache's directory must not make root write, or the
// service read, anything but a regular file there.
TEST_F(SerialnoTest, CacheIsNeverReachedThroughALinkOrAsASpecialFile) {
  const std::string refusal =
      "----------------------refuse " + cache_ + ", a link or not a regular file.";
  struct Case {
    const char* name;
    void (*plant)(const TempDir& tmp);
  } cases[] = {
      {"link to a file outside",
       [](const TempDir& tmp) {
         fs::create_symlink(tmp.Path("outside/victim"), tmp.Path(kCacheRel));
       }},
      {"dangling link",
       [](const TempDir& tmp) {
         // The target does not exist, so a creating open that followed the link would make
         // outside/new, which is checked for below.
         fs::create_symlink(tmp.Path("outside/new"), tmp.Path(kCacheRel));
       }},
      {"link in the directory path",
       [](const TempDir& tmp) {
         // Here the last path component is a regular file and only its parent is a link, so a
         // check of the final component alone would miss it. The victim takes the cache's file
         // name, and a link under its old name lets the content checks below still read it.
         fs::remove_all(tmp.Path("data/misc/wifi"));
         fs::create_directory_symlink(tmp.Path("outside"),
                                      tmp.Path("data/misc/wifi"));
         fs::rename(tmp.Path("outside/victim"), tmp.Path("outside/serialno"));
         fs::create_symlink("serialno", tmp.Path("outside/victim"));
       }},
      {"FIFO",
       [](const TempDir& tmp) {
         // A plain blocking open of a FIFO for reading waits for a writer, so a reader without a
         // guard would hang here.
         ASSERT_EQ(mkfifo(tmp.Path(kCacheRel).c_str(), 0666), 0);
       }},
      {"directory",
       [](const TempDir& tmp) {
         fs::create_directory(tmp.Path(kCacheRel));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all deletes a link itself and not its target, so the outside directory is removed
    // separately.
    fs::remove_all(tmp_.Path("data"));
    fs::remove_all(tmp_.Path("outside"));
    fs::create_directories(tmp_.Path("data/misc/wifi"));
    // The text is 10 bytes, the length asked for below, so a failed read cannot be put down to a
    // length mismatch.
    tmp_.Write("outside/victim", "PRECIOUS01");
    c.plant(tmp_);
    log_.Clear();

    char out[kIdBufSize] = {};
    EXPECT_EQ(get_serialno_cached(out, 10), -1) << "read through: " << out;
    EXPECT_TRUE(log_.Has(refusal));
    EXPECT_EQ(store_serialno("ROOTWRITE1"), -1);
    EXPECT_TRUE(log_.Has("----------------------open " + cache_ + " failed."));
    EXPECT_EQ(tmp_.Read("outside/victim"), "PRECIOUS01");
    EXPECT_FALSE(tmp_.Exists("outside/new"));

    // The generator still gives a serial, only without a cache.
    char generated[kIdBufSize] = {};
    generate_device_serialno(kServiceSerialLen, generated);
    EXPECT_EQ(std::strlen(generated), 10u);
    EXPECT_EQ(tmp_.Read("outside/victim"), "PRECIOUS01");
  }
}

TEST_F(SerialnoTest, GeneratorGivesExactlyTheAskedLength) {
  // Odd lengths give the second half the extra character.
  char out[kIdBufSize];
  std::memset(out, 'Z', sizeof(out));
  generate_device_serialno(7, out);
  EXPECT_EQ(std::strlen(out), 7u);
  EXPECT_EQ(tmp_.Read(kCacheRel), out);
  int second_half = 0;
  for (const std::string& text : log_.Texts()) {
    // rfind with position 0 tests for a prefix. For length 7 the halves have 3 and 4 characters,
    // so index 3 is logged once.
    if (text.rfind("-------------generate_device_serialno, temp =", 0) == 0 &&
        text.find("temp =3,") != std::string::npos) {
      ++second_half;  // index within the half: 0 1 2, then 0 1 2 3
    }
  }
  EXPECT_EQ(second_half, 1);
  for (char c : std::string(out)) {
    EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << c;
  }

  // The cached serial of the right length is kept.
  log_.Clear();
  char again[kIdBufSize];
  generate_device_serialno(7, again);
  EXPECT_STREQ(again, out);
  // The missing seed message shows that the second call did not generate a new serial.
  EXPECT_THAT(log_.Texts(), Not(Contains(kSeedText)));
  EXPECT_TRUE(log_.Has(std::string("----------serianno =") + out));

  // A length the identity buffers cannot hold gives no serial and no cache.
  fs::remove(cache_);
  char junk[kIdBufSize] = "junk";
  // 33 is one more than the 32 characters that fit beside the terminator. The old text in the
  // buffer proves that the call empties it.
  generate_device_serialno(kIdBufSize, junk);
  EXPECT_STREQ(junk, "");
  EXPECT_FALSE(tmp_.Exists(kCacheRel));
}

}  // namespace
