// FindModule's order: --module, voksfx beside the packer, ../lib/vok/voksfx
// from the packer's directory, then the installed path; only regular files
// count.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "pack/sfx_module.h"
#include "support/run_process.h"

namespace {

using pack::FindModule;
using pack::PackOptions;
using voktest::TempDir;
using voktest::WriteFile;

struct Case {
  const char* label;
  std::vector<std::string> files;  // made under the scratch root; "/" at the end: a directory
  std::string module;              // --module
  std::string expect;              // relative to the root; "" : none found
};

TEST(PackModuleLookup, OrderOfThePlacesLookedAt) {
  const Case cases[] = {
      {"only the installed one", {"inst/voksfx"}, "", "inst/voksfx"},
      {"none at all", {}, "", ""},
      {"beside before installed", {"bin/voksfx", "inst/voksfx"}, "", "bin/voksfx"},
      {"lib before installed", {"lib/vok/voksfx", "inst/voksfx"}, "", "bin/../lib/vok/voksfx"},
      {"beside before lib", {"bin/voksfx", "lib/vok/voksfx"}, "", "bin/voksfx"},
      {"directories are not modules",
       {"bin/voksfx/", "lib/vok/voksfx/", "inst/voksfx"},
       "",
       "inst/voksfx"},
      {"an installed directory is not one either", {"inst/voksfx/"}, "", ""},
      {"--module is taken as given", {"bin/voksfx"}, "elsewhere", "elsewhere"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    TempDir root;
    for (const char* dir : {"bin", "lib", "lib/vok", "inst"}) {
      ASSERT_EQ(mkdir((root / dir).c_str(), 0755), 0);
    }
    for (const std::string& f : k.files) {
      if (f.back() == '/') {
        ASSERT_EQ(mkdir((root / f.substr(0, f.size() - 1)).c_str(), 0755), 0);
      } else {
        ASSERT_TRUE(WriteFile(root / f, "module"));
      }
    }
    PackOptions o;
    if (!k.module.empty()) o.Module = root / k.module;
    const std::string found = FindModule(o, root / "bin/vokpack", root / "inst/voksfx");
    EXPECT_EQ(found, k.expect.empty() ? std::string() : root / k.expect);
  }
}

// Another architecture's module is ARCH/voksfx in each place, in the same
// order; the native one is voksfx, whether --arch names it or not.
TEST(PackModuleLookup, ArchitectureTakesItsOwnModule) {
  const std::string native = pack::PACK_NATIVE_ARCH;
  const std::string other = native == "aarch64" ? "x86_64" : "aarch64";
  struct ArchCase {
    const char* label;
    std::string arch;
    std::vector<std::string> files;
    std::string expect;
  };
  const ArchCase cases[] = {
      {"beside", other, {"bin/voksfx", "bin/" + other + "/voksfx"}, "bin/" + other + "/voksfx"},
      {"under lib",
       other,
       {"bin/voksfx", "lib/vok/voksfx", "lib/vok/" + other + "/voksfx"},
       "bin/../lib/vok/" + other + "/voksfx"},
      {"installed",
       other,
       {"inst/voksfx", "inst/" + other + "/voksfx"},
       "inst/" + other + "/voksfx"},
      {"the native module is no stand-in",
       other,
       {"bin/voksfx", "lib/vok/voksfx", "inst/voksfx"},
       ""},
      {"the native architecture named",
       native,
       {"bin/voksfx", "bin/" + other + "/voksfx"},
       "bin/voksfx"},
  };
  for (const ArchCase& k : cases) {
    SCOPED_TRACE(k.label);
    TempDir root;
    const std::vector<std::string> dirs = {
        "bin", "bin/" + other, "lib", "lib/vok", "lib/vok/" + other, "inst", "inst/" + other};
    for (const std::string& dir : dirs) ASSERT_EQ(mkdir((root / dir).c_str(), 0755), 0);
    for (const std::string& f : k.files) ASSERT_TRUE(WriteFile(root / f, "module"));
    PackOptions o;
    o.Arch = k.arch;
    const std::string found = FindModule(o, root / "bin/vokpack", root / "inst/voksfx");
    EXPECT_EQ(found, k.expect.empty() ? std::string() : root / k.expect);
  }
}

// Without a path of its own (the packer could not tell where it runs) only
// the installed module is looked for.
TEST(PackModuleLookup, NoSelfPathMeansOnlyTheInstalledModule) {
  TempDir root;
  ASSERT_TRUE(WriteFile(root / "voksfx", "module"));
  PackOptions o;
  EXPECT_EQ(FindModule(o, "", root / "voksfx"), root / "voksfx");
  EXPECT_EQ(FindModule(o, "", root / "missing"), "");
}

// The architecture a program's ELF header names: the two --arch knows by
// name, any other machine by its number, in either byte order; nothing for
// bytes that are not an ELF header.
TEST(PackModuleLookup, ProgramArchReadsTheElfHeader) {
  // class, byte order, e_machine's two bytes as they stand at offset 18
  auto elf = [](char elfClass, char order, char m18, char m19) {
    std::string head(64, '\0');
    head.replace(0, 4,
                 "\x7f"
                 "ELF");
    head[4] = elfClass;
    head[5] = order;
    head[18] = m18;
    head[19] = m19;
    return head;
  };
  struct ArchOf {
    const char* label;
    std::string bytes;
    std::string arch;
  };
  const ArchOf cases[] = {
      {"x86-64", elf(2, 1, 62, 0), "x86_64"},
      {"aarch64", elf(2, 1, char(183), 0), "aarch64"},
      {"big-endian aarch64", elf(2, 2, 0, char(183)), "aarch64"},
      {"32-bit x86 (i386)", elf(1, 1, 3, 0), "ELF machine 3"},
      {"32-bit class with the x86-64 machine", elf(1, 1, 62, 0), "ELF machine 62"},
      {"RISC-V", elf(2, 1, char(243), 0), "ELF machine 243"},
      {"a two-byte machine number", elf(2, 1, 0x34, 0x12), "ELF machine 4660"},
      {"no byte order", elf(2, 0, 62, 0), ""},
      {"a script", "#!/bin/sh\nexit 0\n", ""},
      {"cut before e_machine", elf(2, 1, 62, 0).substr(0, 19), ""},
      {"empty", "", ""},
  };
  for (const ArchOf& k : cases) {
    SCOPED_TRACE(k.label);
    EXPECT_EQ(pack::ProgramArch(k.bytes), k.arch);
  }
}

}  // namespace
