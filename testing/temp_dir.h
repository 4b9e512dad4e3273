// Temporary files and directories of the tests, all under the test
// framework's temporary directory (::testing::TempDir(): TEST_TMPDIR, else
// TMPDIR, else /tmp), so that a runner that gives the tests a directory of
// their own finds everything they leave there.
#ifndef TESTING_TEMP_DIR_H_
#define TESTING_TEMP_DIR_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace ondel_testing {

// "<temp dir><name>.XXXXXX": a template for mkstemp or mkdtemp.
inline std::string TempTemplate(const std::string& name) {
  return ::testing::TempDir() + name + ".XXXXXX";
}

// Makes a fresh directory "<temp dir><name>.<six characters>" (mode 0700);
// empty, with errno set, when it cannot.
inline std::string MakeTempDir(const std::string& name) {
  std::string path = TempTemplate(name);
  return mkdtemp(&path[0]) != nullptr ? path : std::string();
}

// Removes a directory and all in it; quiet when it is already gone.
inline void RemoveTree(const std::string& path) {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

}  // namespace ondel_testing

#endif  // TESTING_TEMP_DIR_H_
