// FindModule and LoadModule: the --sfx module's places and its checks.
#include "pack/sfx_module.h"

#include <stdio.h>
#include <sys/stat.h>

#include "base/module_signature.h"
#include "pack/archive_writer.h"
#include "pack/pack_report.h"

namespace pack {

namespace {

// The archive must begin where the module's scan finds it: at most 262,128
// bytes into the file.
enum { MODULE_SIZE_MAX = VOK_SCAN_BUFFER_SIZE - 16 };

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ProgramArch(const std::string& bytes) {
  // e_ident: the magic, the class at 4, the byte order at 5 (1 little, 2
  // big); e_machine, two bytes in that order, at 18 for either class.
  if (bytes.size() < 20 || bytes.compare(0, 4,
                                         "\x7f"
                                         "ELF") != 0)
    return std::string();
  const unsigned char* head = reinterpret_cast<const unsigned char*>(bytes.data());
  if (head[5] != 1 && head[5] != 2) return std::string();
  const unsigned machine = head[5] == 1 ? unsigned(head[18]) | unsigned(head[19]) << 8
                                        : unsigned(head[19]) | unsigned(head[18]) << 8;
  if (head[4] == 2 && machine == 62) return "x86_64";
  if (head[4] == 2 && machine == 183) return "aarch64";
  return "ELF machine " + std::to_string(machine);
}

bool LoadModule(const std::string& module, const std::string& arch, std::string& bytes,
                std::string& error) {
  FILE* in = fopen(module.c_str(), "rb");
  if (in == nullptr) {
    error = "cannot read module '" + module + "': " + Errno();
    return false;
  }
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) {
    bytes.append(buffer, n);
    if (bytes.size() > MODULE_SIZE_MAX) break;
  }
  const bool readError = ferror(in) != 0;
  fclose(in);
  if (readError) {
    error = "cannot read module '" + module + "': " + Errno();
    return false;
  }
  if (bytes.size() > MODULE_SIZE_MAX) {
    error = "module '" + module + "' is larger than " + std::to_string(MODULE_SIZE_MAX) +
            " bytes: the archive behind it would not be found";
    return false;
  }
  // The scan for the marker starts at offset 7: an archive behind a module
  // of 1 to 6 bytes would never be found, and no program is that small.
  if (bytes.size() < ARC_MARKER_SIZE) {
    error = "module '" + module + "' is too small to be a program (" +
            std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  if (bytes.find(std::string(reinterpret_cast<const char*>(ARC_MARKER), ARC_MARKER_SIZE)) !=
      std::string::npos) {
    error = "module '" + module + "' holds an archive marker: it would be taken for the archive";
    return false;
  }
  char signature[MODULE_SIGNATURE_SIZE];
  BuildModuleSignature(signature);
  if (bytes.find(std::string(signature, MODULE_SIGNATURE_SIZE)) == std::string::npos) {
    error = "'" + module + "' is not a vok self-extracting module (voksfx)";
    return false;
  }
  if (arch.empty()) return true;
  // A module of another architecture would make a program that cannot run
  // where it is meant to; its ELF header says which one it was built for.
  const std::string built = ProgramArch(bytes);
  if (built.empty()) {
    error = "module '" + module + "' is not an ELF program, so not one for --arch " + arch;
    return false;
  }
  if (built != arch) {
    error = "module '" + module + "' is for " + built + ", not for --arch " + arch;
    return false;
  }
  return true;
}

std::string FindModule(const PackOptions& options, const std::string& selfPath,
                       const std::string& installedModule) {
  if (!options.Module.empty()) return options.Module;
  // The native module is voksfx; that of another architecture ARCH/voksfx
  // in each place, as the build and the install lay them out.
  const bool native = options.Arch.empty() || options.Arch == PACK_NATIVE_ARCH;
  const std::string name = native ? "voksfx" : options.Arch + "/voksfx";
  if (!selfPath.empty()) {
    // Relative to the packer's own directory first, so a build tree, a
    // staged install (DESTDIR) and a relocated install each use their own
    // module rather than one installed elsewhere.
    const std::string dir = DirectoryOf(selfPath);
    const std::string beside = dir + "/" + name;
    if (IsFile(beside)) return beside;
    const std::string underLib = dir + "/../lib/vok/" + name;
    if (IsFile(underLib)) return underLib;
  }
  if (installedModule.empty()) return std::string();
  const std::string installed =
      native ? installedModule : DirectoryOf(installedModule) + "/" + name;
  if (IsFile(installed)) return installed;
  return std::string();
}

}  // namespace pack
