// Replays fuzz inputs through the decoder workload without libFuzzer: every
// argument is a file or a directory of files (one input each).
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "keymaster_ta/testing/vx_key_codec_fuzz.h"

namespace {

// Adds to *accepted, so the caller's total runs over all inputs. An empty file still counts as an
// input: the workload gets size 0 and does not touch the pointer then.
bool replay_file(const std::string& path, int* accepted) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::vector<uint8_t> data;
  uint8_t buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    data.insert(data.end(), buf, buf + n);
  fclose(f);
  *accepted += vx_fuzz_decode_all(data.data(), data.size());
  return true;
}

}  // namespace

// Stops with status 1 at the first path that cannot be opened. A failed check in the workload
// aborts the process instead, so the closing line appears only once every input has run.
int main(int argc, char** argv) {
  vx_fuzz_quiet();
  int files = 0;
  int accepted = 0;
  for (int i = 1; i < argc; ++i) {
    struct stat st;
    if (stat(argv[i], &st) != 0) {
      fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (!replay_file(argv[i], &accepted)) return 1;
      ++files;
      continue;
    }
    DIR* dir = opendir(argv[i]);
    if (dir == nullptr) return 1;
    while (struct dirent* e = readdir(dir)) {
      // Skips "." and ".." along with hidden files.
      if (e->d_name[0] == '.') continue;
      if (!replay_file(std::string(argv[i]) + "/" + e->d_name, &accepted)) {
        closedir(dir);
        return 1;
      }
      ++files;
    }
    closedir(dir);
  }
  printf("replayed %d inputs, %d decoder acceptances\n", files, accepted);
  return 0;
}
