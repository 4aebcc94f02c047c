// Replays fuzz inputs without libFuzzer: every file in the directories given on
// the command line is passed once to LLVMFuzzerTestOneInput. Missing directories
// are skipped, so a target may have no regressions yet.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

static bool ReadWhole(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return true;
}

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  long replayed = 0;
  for (int i = 1; i < argc; i++) {
    DIR* dir = opendir(argv[i]);
    if (!dir) continue;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') names.push_back(std::string(argv[i]) + "/" + e->d_name);
    }
    closedir(dir);
    for (const std::string& name : names) {
      struct stat st;
      if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      std::vector<uint8_t> data;
      if (!ReadWhole(name, data)) {
        fprintf(stderr, "cannot read %s\n", name.c_str());
        return 1;
      }
      LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
      replayed++;
    }
  }
  printf("replayed %ld inputs\n", replayed);
  return 0;
}
