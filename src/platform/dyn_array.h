// DynArray: the growable array behind every variable-length buffer (header
// bytes, service data, string lists, filter programs and schedules).
//
// `Items` points at `Capacity` allocated elements of which the first `Count`
// are in use; both are null/0 when nothing is allocated. Growth follows one
// rule: when `Count` would exceed `Capacity`, the new capacity is the larger of
// the new `Count` and Capacity + Capacity/4 + 32, and the elements move with
// realloc, keeping their contents. Elements are plain bytes to this class (it
// never runs constructors or destructors), so T must be trivially copyable.
//
// A failed allocation never returns: it ends the program through
// ErrorState::OutOfMemory. So does a count that would not fit the signed
// 32-bit `Count` or whose byte size would not fit memory: sizes come from
// archives, and an impossible size must not wrap into a small allocation.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <type_traits>

#include "base/error_state.h"

template <class T>
class DynArray {
  static_assert(std::is_trivially_copyable<T>::value, "DynArray holds plain data only");

 public:
  DynArray() {}
  explicit DynArray(int count) { Resize(count); }
  ~DynArray() { free(Items); }

  DynArray(const DynArray& other) { CopyFrom(other); }
  DynArray& operator=(const DynArray& other) {
    if (this != &other) {
      Clear();
      CopyFrom(other);
    }
    return *this;
  }

  T& operator[](int index) { return Items[index]; }
  const T& operator[](int index) const { return Items[index]; }

  // Adds n elements (uninitialised) to Count.
  void Grow(int n) {
    if (n < 0 || n > INT32_MAX - Count) ErrState.OutOfMemory();
    Count += n;
    if (Count > Capacity) Reserve(Count);
  }

  // Sets Count to n; the allocation is kept when it is large enough.
  void Resize(int n) {
    if (n < 0) ErrState.OutOfMemory();
    if (n > Capacity) Reserve(n);
    Count = n;
  }

  // Appends one element.
  void Push(const T& item) {
    Grow(1);
    Items[Count - 1] = item;
  }

  // Frees the elements; Count and Capacity become 0.
  void Clear() {
    free(Items);
    Items = nullptr;
    Count = 0;
    Capacity = 0;
  }

  T* Items = nullptr;
  int32_t Count = 0;
  int32_t Capacity = 0;

 private:
  // Grows the allocation so that `needed` elements fit, by the growth rule.
  void Reserve(int32_t needed) {
    int64_t grown = int64_t(Capacity) + Capacity / 4 + 32;
    if (grown > INT32_MAX) grown = INT32_MAX;
    const int64_t capacity = needed > grown ? needed : grown;
    if (uint64_t(capacity) > SIZE_MAX / sizeof(T)) ErrState.OutOfMemory();
    void* moved = realloc(Items, size_t(capacity) * sizeof(T));
    if (moved == nullptr) ErrState.OutOfMemory();
    Items = static_cast<T*>(moved);
    Capacity = int32_t(capacity);
  }

  void CopyFrom(const DynArray& other) {
    if (other.Count == 0) return;
    Items = static_cast<T*>(malloc(size_t(other.Count) * sizeof(T)));
    if (Items == nullptr) ErrState.OutOfMemory();
    memcpy(Items, other.Items, size_t(other.Count) * sizeof(T));
    Count = other.Count;
    Capacity = other.Count;
  }
};
