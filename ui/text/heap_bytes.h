// Estimates of the heap a cached value holds, as the caches that bound
// themselves in bytes count it: each block as glibc's allocator hands it
// out (an 8-byte header, rounded up to 16 bytes, at least 32), so the sum is
// never below what the blocks really take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qo::ui {

constexpr std::size_t heap_block_bytes(std::size_t requested) {
  const std::size_t chunk = (requested + sizeof(std::size_t) + 15) & ~std::size_t{15};
  return chunk < 32 ? 32 : chunk;
}

// The block `std::make_shared<T>` takes: the value beside its counts.
template <class T>
constexpr std::size_t shared_block_bytes() {
  return heap_block_bytes(sizeof(T) + 2 * sizeof(void*));
}

// None for a string short enough to live inside its object.
inline std::size_t heap_bytes_of(const std::string& s) {
  const auto data = reinterpret_cast<std::uintptr_t>(s.data());
  const auto self = reinterpret_cast<std::uintptr_t>(&s);
  if (data >= self && data < self + sizeof s) return 0;
  return heap_block_bytes(s.capacity() + 1);
}

template <class T>
std::size_t heap_bytes_of(const std::vector<T>& v) {
  return v.capacity() == 0 ? 0 : heap_block_bytes(v.capacity() * sizeof(T));
}

}  // namespace qo::ui
