// Byte storage for everything that may carry key material on its way to or
// from a device: command copies, frames, codec outputs. The allocator wipes
// every block before it goes back to the heap, so a vector's growth (which
// moves the bytes to a new block and frees the old one) leaves nothing
// behind either.
#pragma once

#include <string.h>  // explicit_bzero

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

template <typename T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() noexcept = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    // explicit_bzero, like the pool: the store is kept and costs a tenth of
    // OPENSSL_cleanse on a frame-sized block.
    if (p != nullptr && n != 0) explicit_bzero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
};

template <typename T, typename U>
bool operator==(const WipingAllocator<T>&, const WipingAllocator<U>&) noexcept {
  return true;
}
template <typename T, typename U>
bool operator!=(const WipingAllocator<T>&, const WipingAllocator<U>&) noexcept {
  return false;
}

using SecureBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;
