// PackReport: the run's lines on stdout and stderr, and its progress.
#include "pack/pack_report.h"

#include <errno.h>
#include <string.h>
#include <time.h>

namespace pack {

namespace {

double Seconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

std::string Errno() {
  return strerror(errno);
}

PackReport::PackReport(const PackOptions& options, const PackConsole& console)
    : Options(options), Console(console), Started(Seconds()) {}

int PackReport::Fail(const std::string& message) {
  ClearProgress();
  fprintf(Console.Err, "vokpack: %s\n", message.c_str());
  return PX_FAILED;
}

bool PackReport::Refuse(const std::string& message) {
  Fail(message);
  return false;
}

int PackReport::WriteFailed() {
  return Fail("cannot write '" + Options.Output + "': " + Errno());
}

void PackReport::Note(const std::string& message) {
  fprintf(Console.Err, "vokpack: %s\n", message.c_str());
}

void PackReport::Adding(const PackItem& item) {
  if (Options.Verbose) fprintf(Console.Out, "adding %s\n", item.Name.c_str());
}

void PackReport::Volume(const std::string& name) {
  if (Options.Verbose) fprintf(Console.Out, "volume %s\n", name.c_str());
}

void PackReport::Progress(const PackItem& item) {
  if (!Console.ShowProgress || Options.Quiet || Total == 0) return;
  const int percent = static_cast<int>(DoneBytes * 100 / Total);
  if (percent == ShownPercent && &item == ShownItem) return;
  ShownPercent = percent;
  ShownItem = &item;
  std::string name = item.Name;
  if (name.size() > 60) name = "..." + name.substr(name.size() - 57);
  fprintf(Console.Err, "\r%3d%% %-60s", percent, name.c_str());
  fflush(Console.Err);
  ProgressShown = true;
}

void PackReport::ClearProgress() {
  if (!ProgressShown) return;
  fprintf(Console.Err, "\r%66s\r", "");
  fflush(Console.Err);
  ProgressShown = false;
}

void PackReport::Summary(size_t entries, uint64_t written, size_t moduleSize) const {
  if (Options.Quiet) return;
  const uint64_t archive = written - moduleSize;
  const double ratio = Total == 0 ? 0.0 : 100.0 * double(archive) / double(Total);
  std::string module;
  if (Options.Sfx) module = " + " + std::to_string(moduleSize) + " bytes of module";
  fprintf(Console.Err, "vokpack: %zu %s, %llu bytes -> %llu bytes (%.2f%%)%s in %.2f s\n", entries,
          entries == 1 ? "entry" : "entries", static_cast<unsigned long long>(Total),
          static_cast<unsigned long long>(archive), ratio, module.c_str(), Seconds() - Started);
}

int PackReport::Close(size_t leftOut) const {
  if (leftOut == 0) return PX_OK;
  fprintf(Console.Err, "vokpack: %zu %s left out (see above); the archive holds the rest\n",
          leftOut, leftOut == 1 ? "name was" : "names were");
  return PX_FAILED;
}

}  // namespace pack
