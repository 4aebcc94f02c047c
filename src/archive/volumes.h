// Volume continuation: the question asked when the next volume of a set is
// there but cannot be opened. Archive::MergeNextVolume (archive.h) does the
// rest; the next name comes from AdvanceVolumeName (platform/volume_name.h).
#pragma once

// "\nInsert disk with NAME" and the question Continue/Quit. True to try the
// volume again; false for Quit, and at the end of standard input, where
// asking again could never get another answer.
bool AskNextDisk(const char* name);
