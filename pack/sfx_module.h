// The module put in front of a self-extracting archive (--sfx): where it is
// found and whether it can stand there.
#pragma once

#include <string>

#include "pack/pack_options.h"

namespace pack {

// The module used for --sfx: --module; else voksfx beside `selfPath`; else
// ../lib/vok/voksfx from `selfPath`'s directory; else
// `installedModule`, the module's place under the prefix the packer was
// built for. For an --arch other than PACK_NATIVE_ARCH each place holds it
// as ARCH/voksfx (lib/vok/aarch64/voksfx). Empty when none of them is a
// regular file.
std::string FindModule(const PackOptions& options, const std::string& selfPath,
                       const std::string& installedModule = PACK_INSTALLED_MODULE);

// Reads the module whole (it is small) into `bytes` and checks that it can
// stand in front of an archive: a program of ours (it carries the module's
// signature), small enough for the module's scan to find the archive behind
// it, without a marker of its own that the scan would take for the archive,
// and, when `arch` is not empty, built for that architecture. False with
// `error` set.
bool LoadModule(const std::string& module, const std::string& arch, std::string& bytes,
                std::string& error);

// The architecture a program's ELF header names, as --arch spells it
// ("x86_64", "aarch64"), or "ELF machine N" for another machine; empty when
// `bytes` do not begin with an ELF header.
std::string ProgramArch(const std::string& bytes);

// The directory part of `path`: "." for a bare name, "/" at the root.
std::string DirectoryOf(const std::string& path);

}  // namespace pack
