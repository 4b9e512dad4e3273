// In-process test support for the provenad logic: the log records captured
// through the host log sink, and a temporary directory that is removed
// afterwards.
#ifndef PROVENAD_TESTING_PROVENAD_TESTING_H_
#define PROVENAD_TESTING_PROVENAD_TESTING_H_

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host_log_sink.h"
#include "testing/temp_dir.h"

namespace provenad_testing {

// One log record as the service wrote it; the trailing newline that some
// texts carry is dropped, as the device's log does.
struct LogRecord {
  int buffer;
  int priority;
  std::string tag;
  std::string text;
};

// Captures every record logged while it exists.
class LogCapture {
 public:
  LogCapture() { HostLogSetSink(&LogCapture::Sink, this); }
  ~LogCapture() { HostLogSetSink(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogRecord>& records() const { return records_; }
  void Clear() { records_.clear(); }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const LogRecord& r : records_) texts.push_back(r.text);
    return texts;
  }

  bool Has(const std::string& text) const {
    for (const LogRecord& r : records_) {
      if (r.text == text) return true;
    }
    return false;
  }

 private:
  static void Sink(int buffer, int priority, const char* tag, const char* text,
                   void* context) {
    std::string body(text);
    if (!body.empty() && body.back() == '\n') body.pop_back();
    static_cast<LogCapture*>(context)->records_.push_back(
        {buffer, priority, tag, body});
  }

  std::vector<LogRecord> records_;
};

// A fresh directory under the tests' temporary directory, removed with all
// in it at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& name = "provenad_test") {
    path_ = ondel_testing::MakeTempDir(name);
    if (path_.empty()) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  ~TempDir() { ondel_testing::RemoveTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string Path(const std::string& rel) const {
    return (path_ / rel).string();
  }

  void Write(const std::string& rel, const std::string& bytes) const {
    std::filesystem::create_directories((path_ / rel).parent_path());
    std::ofstream out(path_ / rel, std::ios::binary | std::ios::trunc);
    out << bytes;
    EXPECT_TRUE(out.good()) << rel;
  }

  std::string Read(const std::string& rel) const {
    std::ifstream in(path_ / rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  bool Exists(const std::string& rel) const {
    struct stat st;
    return lstat(Path(rel).c_str(), &st) == 0;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace provenad_testing

#endif  // PROVENAD_TESTING_PROVENAD_TESTING_H_
