// The name of the next volume of a multi-volume set.
//
// A set is named in one of two schemes:
//   old numbering (by extension)   name.vok  name.v00  name.v01 ... name.v99  name.w00
//   new numbering (number in name) name.part1.vok  name.part2.vok ... name.part10.vok
// The first volume of a self-extracting set is the program itself: its
// extension (none, an empty one, "exe" or "sfx") first becomes "vok", so the
// program setup is followed by setup.v00 and setup.part1.sfx by
// setup.part2.vok.
//
// Both the module (following a set) and the packer (writing one) take every
// name from here, so the names the packer gives are exactly the names the
// module will look for. The function is pure text work on the name part of
// a path in the program's form ('\' separator); the directory is never
// touched, so a digit in a directory name is never counted up.
//
// The buffer holds VOLUME_NAME_BUFFER bytes. A name that would outgrow it (by
// the appended extension, the two digits of the old scheme or an inserted
// digit) is left exactly as it was and false is returned: no byte is written
// past the buffer and no shortened name is ever produced.
#pragma once

#include <stddef.h>

enum { VOLUME_NAME_BUFFER = 1024 };

// Changes `name` (zero-terminated, in a buffer of VOLUME_NAME_BUFFER bytes)
// into the name of the next volume. False, with the name unchanged, when the
// next name would not fit.
bool AdvanceVolumeName(char* name, bool oldNumbering);
