// Replaces every global operator new and delete of the program with two
// hooks the including file defines before it includes this header:
//   void* HookedAllocate(size_t n);      // nullptr when out of memory
//   void HookedRelease(void* p) noexcept;
// Include it in exactly one source file of a program: the definitions
// below are the program's allocation functions.
#pragma once

#include <cstddef>
#include <new>

void* operator new(size_t n) {
  if (void* p = HookedAllocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = HookedAllocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return HookedAllocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return HookedAllocate(n); }
void operator delete(void* p) noexcept { HookedRelease(p); }
void operator delete[](void* p) noexcept { HookedRelease(p); }
void operator delete(void* p, size_t) noexcept { HookedRelease(p); }
void operator delete[](void* p, size_t) noexcept { HookedRelease(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { HookedRelease(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { HookedRelease(p); }
