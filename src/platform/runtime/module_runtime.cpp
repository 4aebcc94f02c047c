// The few pieces of the C++ runtime the module uses, so that the release
// module links against the C library alone.
//
// The module is built without exceptions and without run-time type
// information, and allocates through operator new in a handful of places
// (the decoder objects, filter records with the nothrow form). The shared
// C++ library would bring its pages into every run (about 1.3 MiB of
// resident memory with the mathematics library and the unwinder it pulls
// in) for these few functions. Here they are over malloc and free: a failed
// plain new ends the run like every other failed allocation, with "Not
// enough memory" and its exit code, where the library's version would throw
// into a program that cannot catch.
//
// The module is single-threaded, so a function-local static is guarded by
// its flag alone. This file is linked only into the release module (see
// CMakeLists.txt); tests and the sanitizer build use the standard library.
#include <stdint.h>
#include <stdlib.h>

#include <new>

#include "base/error_state.h"

namespace std {
const nothrow_t nothrow{};
}  // namespace std

static void* Allocate(size_t size) {
  void* p = malloc(size != 0 ? size : 1);
  if (p == nullptr) ErrState.OutOfMemory();
  return p;
}

void* operator new(size_t size) {
  return Allocate(size);
}
void* operator new[](size_t size) {
  return Allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return malloc(size != 0 ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return malloc(size != 0 ? size : 1);
}
void operator delete(void* p) noexcept {
  free(p);
}
void operator delete[](void* p) noexcept {
  free(p);
}
void operator delete(void* p, size_t) noexcept {
  free(p);
}
void operator delete[](void* p, size_t) noexcept {
  free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  free(p);
}

extern "C" {
// The guard's first byte tells whether the static is initialised.
int __cxa_guard_acquire(uint64_t* guard) {
  return *reinterpret_cast<const unsigned char*>(guard) == 0 ? 1 : 0;
}
void __cxa_guard_release(uint64_t* guard) {
  *reinterpret_cast<unsigned char*>(guard) = 1;
}
void __cxa_guard_abort(uint64_t*) {}
void __cxa_pure_virtual() {
  abort();
}
}
