// Wildcard matching of entry names against masks.
//
// MatchWild compares two single name components with '*' and '?', with the
// dot rules of DOS masks ("*.*" matches names without a dot, "abc." matches
// "abc"). MatchMask adds the path rules: a mask naming a directory selects
// everything below it, and names whose name part begins with "__vok_" are
// never selected (they are the format's own service files).
#pragma once

enum { WILD_NAMEONLY = 0, WILD_PATHS = 3 };

bool MatchWild(const char* pattern, const char* name);
bool MatchMask(const char* mask, const char* name, int mode);
