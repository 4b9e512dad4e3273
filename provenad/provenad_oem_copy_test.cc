// End to end: the OEM preset copy of the real provenad executable in a
// throw-away device root (testing/provenad_device_root.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host_storage.h"
#include "provenad/testing/provenad_device_root.h"

namespace {

namespace fs = std::filesystem;
using provenad_testing::ProvenadTest;

// ---- OEM copy ------------------------------------------------------------

class OemCopyTest : public ProvenadTest {
 protected:
  void SetUp() override {
    ProvenadTest::SetUp();
    // An empty root_ means the base set-up produced no device root, so nothing is laid out and the
    // ownership assertion below is not reached.
    if (root_.empty()) return;
    WriteFile("oem/pre_set_del/media/a.mp3", "mp3 data");
    // Two directory levels below media make the copy recurse, and the binary content would expose
    // a copy that stops at a zero byte.
    WriteFile("oem/pre_set_del/media/deep/er/c.ogg", Binary(1000));
    WriteFile("oem/pre_set_del/top.txt", "top");
    WriteFile("oem/pre_set/app/b.apk", "apk data");
    WriteFile("oem/pre_set/app/lib/x.so", "so");
    // 0600 differs from the 0775 expected on the copy, so the mode test can tell a mode that was
    // set from one carried over.
    chmod(Path("oem/pre_set/app/b.apk").c_str(), 0600);
    // The partition root as the device has it.
    chmod(Path("data").c_str(), 0771);
    ASSERT_EQ(chown(Path("data").c_str(), 1000, 1000), 0);
  }

  // Bytes 0..255 repeated: zero bytes and more than one copy chunk.
  static std::string Binary(size_t n) {
    std::string s(n, '\0');
    // For n = 1000 this gives three full runs of 256 bytes and then 232 more, ending in 999 & 0xff
    // = 231.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i & 0xff);
    return s;
  }

  // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so a stray
  // special bit fails too. One id serves for both user and group.
  void ExpectModeOwner(const std::string& rel, mode_t mode, uid_t owner) {
    SCOPED_TRACE(rel);
    const struct stat st = Stat(rel);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, owner);
  }

  // One file stands for the whole pre_set_del tree; callers look at data/app/b.apk for the pre_set
  // tree.
  bool Copied() const { return Exists("data/media/a.mp3"); }
};

TEST_F(OemCopyTest, RunsOnlyWhenEnabledOnTheFirstBoot) {
  // The two properties are judged differently: only the exact text "true" enables the copy, so "1"
  // does not, while only "false" in the first-boot flag blocks it, so unset and empty both count
  // as a first boot.
  struct Case {
    const char* name;
    const char* copy_oem;       // null: unset
    const char* first_booting;  // null: unset
    bool copied;
  } cases[] = {
      {"copy_oem unset", nullptr, nullptr, false},
      {"copy_oem false", "false", nullptr, false},
      {"copy_oem 1", "1", nullptr, false},
      {"first boot unset", "true", nullptr, true},
      {"first boot true", "true", "true", true},
      {"first boot empty", "true", "", true},
      {"not the first boot", "true", "false", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a new root, files copied by an earlier case would still be there and make a later
    // "not copied" case fail.
    Fresh();
    if (c.copy_oem != nullptr) SetProp("ro.boot.copy_oem", c.copy_oem);
    if (c.first_booting != nullptr) {
      SetProp("persist.sys.first_booting", c.first_booting);
    }
    ASSERT_EQ(Boot(), 0);
    EXPECT_EQ(Copied(), c.copied);
    EXPECT_EQ(Exists("data/app/b.apk"), c.copied);
    EXPECT_EQ(Find("---do bootup copy oem---") >= 0, c.copied);
    // The service never writes the first-boot flag itself.
    if (c.first_booting == nullptr) {
      // Absence can be checked only in the cases where the test itself did not set the flag.
      EXPECT_FALSE(HasProp("persist.sys.first_booting"));
    }
  }
}

TEST_F(OemCopyTest, CopiesBothTreesWithModesAndOwners) {
  SetProp("ro.boot.copy_oem", "true");
  ASSERT_EQ(Boot(), 0);

  EXPECT_EQ(ReadFile("data/media/a.mp3"), "mp3 data");
  EXPECT_EQ(ReadFile("data/media/deep/er/c.ogg"), Binary(1000));
  EXPECT_EQ(ReadFile("data/top.txt"), "top");
  EXPECT_EQ(ReadFile("data/app/b.apk"), "apk data");
  EXPECT_EQ(ReadFile("data/app/lib/x.so"), "so");

  for (const char* rel :
       {"data/media", "data/media/a.mp3", "data/media/deep",
        "data/media/deep/er", "data/media/deep/er/c.ogg", "data/top.txt"}) {
    // Everything from pre_set_del, directories as well as files, ends up with user and group 1023.
    ExpectModeOwner(rel, 0775, 1023);
  }
  for (const char* rel :
       {"data/app", "data/app/b.apk", "data/app/lib", "data/app/lib/x.so"}) {
    // Entries from pre_set get the same mode but stay with root. For b.apk this means 0600 at the
    // source and 0775 at the destination.
    ExpectModeOwner(rel, 0775, 0);
  }
  // The partition root keeps its own mode and owner.
  ExpectModeOwner("data", 0771, 1000);
  // The sources are read, never changed.
  EXPECT_EQ(Stat("oem/pre_set/app/b.apk").st_mode & 07777, 0600u);

  EXPECT_GE(Find("--root_dir_abs_path =/data--"), 0);
  EXPECT_GE(Find("--subdir abs path =data/media"), 0);
  EXPECT_GE(Find("--file abs path =/data/media/a.mp3"), 0);
  EXPECT_GE(Find("start copy file,from a.mp3 to /data/media/a.mp3"), 0);
  EXPECT_GE(Find("Entry /oem/pre_set_del/media Successed . . ."), 0);
}

TEST_F(OemCopyTest, ExistingFilesAreOverwritten) {
  SetProp("ro.boot.copy_oem", "true");
  // The old content is 41 bytes and the preset 8, so an overwrite that did not truncate would
  // leave a 33-byte tail.
  WriteFile("data/media/a.mp3", "an older and much longer copy of the file");
  WriteFile("data/app/b.apk", "old");
  // This file has no counterpart in the presets and must survive: the copy merges into the
  // partition and does not clear it.
  WriteFile("data/keep.txt", "not from the presets");
  ASSERT_EQ(Boot(), 0);
  EXPECT_EQ(ReadFile("data/media/a.mp3"), "mp3 data");
  EXPECT_EQ(ReadFile("data/app/b.apk"), "apk data");
  EXPECT_EQ(ReadFile("data/keep.txt"), "not from the presets");
}

TEST_F(OemCopyTest, MissingSourceOnlyLogs) {
  SetProp("ro.boot.copy_oem", "true");
  // Only one of the two trees is removed, which shows that a failed opendir ends neither the
  // second copy nor the boot.
  fs::remove_all(Path("oem/pre_set_del"));
  ASSERT_EQ(Boot(), 0);
  EXPECT_GE(Find("opendir /oem/pre_set_del fail"), 0);
  EXPECT_FALSE(Exists("data/media"));
  EXPECT_EQ(ReadFile("data/app/b.apk"), "apk data");
  // 87 bytes is the complete settings file, so the step that writes it still ran after the failed
  // copy. ViewCtsFileByteForByte in provenad_test.cc spells out its content.
  EXPECT_EQ(ReadFile("metadata/view_cts.ini").size(), 87u);
}

TEST_F(OemCopyTest, PlantedLinksAreNotFollowed) {
  // A media_rw-owned directory from an earlier boot may hold links that
  // point outside the partition.
  SetProp("ro.boot.copy_oem", "true");
  WriteFile("outside/victim", "precious");
  fs::create_directories(Path("data/media"));
  // Absolute targets resolve against the root the service has entered, so both links lead to the
  // "outside" directory within the device root. One link takes the place of a destination file,
  // the other of a destination directory.
  fs::create_symlink("/outside/victim", Path("data/media/a.mp3"));
  fs::create_directory_symlink("/outside", Path("data/app"));
  // The mode is recorded beforehand because a chmod or chown through the link would change the
  // victim to 0775 or 1023 even with its content intact.
  const struct stat before = Stat("outside/victim");
  ASSERT_EQ(Boot(), 0);
  EXPECT_EQ(ReadFile("outside/victim"), "precious");
  ExpectModeOwner("outside/victim", before.st_mode & 07777, 0);
  // Had the data/app link been followed, b.apk would have landed here.
  EXPECT_FALSE(Exists("outside/b.apk"));
  EXPECT_GE(Find("fopen /data/media/a.mp3 error"), 0);
  EXPECT_GE(Find("mkdir /data/app fail, Not a directory "), 0);
  // The rest of the level is still copied.
  EXPECT_EQ(ReadFile("data/media/deep/er/c.ogg"), Binary(1000));
}

TEST_F(OemCopyTest, LinksInThePresetsAreNotCopied) {
  SetProp("ro.boot.copy_oem", "true");
  WriteFile("outside/victim", "precious");
  WriteFile("outside/tree/secret", "secret");
  fs::create_symlink("/outside/victim", Path("oem/pre_set_del/media/l.mp3"));
  // A directory link is the more dangerous kind: following it would bring in a whole tree, here
  // the file "secret".
  fs::create_directory_symlink("/outside/tree", Path("oem/pre_set/tree"));
  ASSERT_EQ(Boot(), 0);
  EXPECT_FALSE(Exists("data/media/l.mp3"));
  EXPECT_FALSE(Exists("data/tree"));
  EXPECT_GE(Find("skip link l.mp3"), 0);
  EXPECT_GE(Find("skip link tree"), 0);
  // Skipping a link must not end the walk, so the regular files in both trees are still expected.
  EXPECT_EQ(ReadFile("data/media/a.mp3"), "mp3 data");
  EXPECT_EQ(ReadFile("data/app/b.apk"), "apk data");
}

}  // namespace
