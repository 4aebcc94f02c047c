// The packer's password: where it comes from and where it lives.
//
// A password never comes from the command line (it would show in the process
// list and the shell's history). `--password` asks for it twice on the
// terminal that is standard input, with the echo off, and the two must agree;
// `--password-file FILE` takes the first line of FILE, for scripts. The
// module reads a typed password into a 128-byte buffer that keeps at most 126
// characters of a line, the line feed included, so a password of more than
// PACK_PASSWORD_MAX characters could not be typed back in full and is
// refused here rather than producing an archive nobody can open.
//
// The secret is read with read(2) straight into one fixed buffer (no stdio
// buffer, no std::string, so no stray heap copy), registered with the
// crypto layer's wipe at exit, and zeroed when the PackPassword goes away.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <string>

#include "pack/pack_options.h"

namespace pack {

enum { PACK_PASSWORD_MAX = 125 };

class PackPassword {
 public:
  PackPassword();
  ~PackPassword();
  PackPassword(const PackPassword&) = delete;
  PackPassword& operator=(const PackPassword&) = delete;

  const char* Text() const { return Chars; }
  bool Empty() const { return Chars[0] == 0; }
  // Sets the password from `size` bytes (tests and the readers below); false
  // when they are not a usable password (`error` says why).
  bool Assign(const char* data, size_t size, std::string& error);
  void Wipe();

 private:
  char Chars[PACK_PASSWORD_MAX + 1];
};

// Fills `password` as the options ask: from --password-file when it is
// given, otherwise asked twice on the terminal (standard input), the prompts
// on `prompts`. False with `error` set (one line, no program name) when no
// password can be had.
bool ObtainPassword(const PackOptions& options, PackPassword& password, FILE* prompts,
                    std::string& error);

}  // namespace pack
