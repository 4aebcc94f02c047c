// Included in front of every source of the static module (see
// cmake/static_module.cmake).
//
// libstdc++'s configuration header was written for the GNU C library and
// asks its version in preprocessor conditions; musl has no such macro, and
// an undefined function-like macro in #if is an error. The answer "older
// than any version asked" keeps libstdc++ on its generic paths, which is
// all the module uses of it: <new>, <atomic> and <type_traits>.
#pragma once

#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif
