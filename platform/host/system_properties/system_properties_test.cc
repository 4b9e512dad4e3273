#include <sys/system_properties.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_property_store.h"
#include "testing/temp_dir.h"

namespace {

class PropertyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ondel_testing::MakeTempDir("propstore");
    ASSERT_FALSE(dir_.empty());
    setenv(HOST_PROPERTY_DIR_ENV, dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv(HOST_PROPERTY_DIR_ENV);
    ondel_testing::RemoveTree(dir_);
  }
  std::string FileOf(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
};

TEST_F(PropertyStoreTest, MissingReadsEmptyAndSetRoundTrips) {
  // The old content shows that a failed lookup clears the buffer.
  char value[PROP_VALUE_MAX] = "junk";
  EXPECT_EQ(__system_property_get("sys.serialno", value), 0);
  EXPECT_STREQ(value, "");

  ASSERT_EQ(__system_property_set("sys.serialno", "ABC123"), 0);
  EXPECT_EQ(__system_property_get("sys.serialno", value), 6);
  EXPECT_STREQ(value, "ABC123");
  EXPECT_EQ(FileOf("sys.serialno"), "ABC123");  // stored without newline

  ASSERT_EQ(__system_property_set("sys.serialno", ""), 0);
  // An empty value is stored as an empty file, yet get reports it just like a missing property.
  EXPECT_EQ(__system_property_get("sys.serialno", value), 0);
  EXPECT_STREQ(value, "");
}

TEST_F(PropertyStoreTest, ValueLengthLimit) {
  char value[PROP_VALUE_MAX];
  // With the terminator, 91 characters fill the 92-byte buffer exactly.
  const std::string longest(91, 'x');
  ASSERT_EQ(__system_property_set("persist.a", longest.c_str()), 0);
  EXPECT_EQ(__system_property_get("persist.a", value), 91);
  EXPECT_EQ(std::string(value), longest);

  EXPECT_EQ(__system_property_set("persist.a", std::string(92, 'y').c_str()),
            -1);
  __system_property_get("persist.a", value);
  EXPECT_EQ(std::string(value), longest) << "a refused set changes nothing";

  // A file written by hand with more than 91 bytes is read as its first 91.
  std::ofstream(dir_ + "/persist.b") << std::string(200, 'z');
  // The temporary stream above is destroyed at the end of its statement, so the file is flushed
  // and closed before this read.
  EXPECT_EQ(__system_property_get("persist.b", value), 91);
  EXPECT_EQ(std::string(value), std::string(91, 'z'));
}

TEST_F(PropertyStoreTest, ReadOnlyPropertiesAreSetOnce) {
  char value[PROP_VALUE_MAX];
  ASSERT_EQ(__system_property_set("ro.boot.copy_oem", "true"), 0);
  // For names starting with "ro.", an existing file is enough to refuse the set, whatever value it
  // holds.
  EXPECT_EQ(__system_property_set("ro.boot.copy_oem", "false"), -1);
  __system_property_get("ro.boot.copy_oem", value);
  EXPECT_STREQ(value, "true");
}

TEST_F(PropertyStoreTest, NamesThatAreNotPlainFileNamesAreRefused) {
  char value[PROP_VALUE_MAX];
  for (const char* name : {"", ".hidden", "a/b", "../escape", "sp ace"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(__system_property_set(name, "v"), -1);
    EXPECT_EQ(__system_property_get(name, value), 0);
    EXPECT_STREQ(value, "");
  }
  EXPECT_EQ(__system_property_set(nullptr, "v"), -1);
  struct stat st;
  // Had "../escape" been used as a path, the file would have appeared beside the store directory.
  EXPECT_NE(stat((dir_ + "/../escape").c_str(), &st), 0);
}

TEST_F(PropertyStoreTest, UnwritableStoreFails) {
  // Set does not create the store directory, so opening its temporary file fails. TearDown still
  // removes dir_, which is unchanged.
  setenv(HOST_PROPERTY_DIR_ENV, (dir_ + "/missing").c_str(), 1);
  EXPECT_EQ(__system_property_set("sys.x", "1"), -1);
}

}  // namespace
