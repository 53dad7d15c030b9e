// A count of the calls to the global operator new while a piece of code
// runs, for the tests and benchmarks that hold code to allocating nothing. A
// program that counts defines QO_COUNT_ALLOCATION_CALLS in exactly one file
// before including this header: that file then replaces the global
// allocation functions with counting ones (the aligned forms stay the
// runtime's).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace qo::testing::allocation_count {

// Only the counting thread's calls count: a thread an earlier test left
// running (the locale probe, a worker winding down) must not make a
// zero-allocation check fail now and then.
inline thread_local bool g_counting = false;
inline std::atomic<long> g_calls{0};

inline void* counted_malloc(std::size_t size) {
  if (g_counting) g_calls.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace qo::testing::allocation_count

namespace qo::testing {

// The allocations `body` makes on the calling thread.
template <class Body>
long allocations_during(Body&& body) {
  allocation_count::g_calls.store(0);
  allocation_count::g_counting = true;
  body();
  allocation_count::g_counting = false;
  return allocation_count::g_calls.load();
}

}  // namespace qo::testing

#ifdef QO_COUNT_ALLOCATION_CALLS
void* operator new(std::size_t size) {
  if (void* p = qo::testing::allocation_count::counted_malloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = qo::testing::allocation_count::counted_malloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return qo::testing::allocation_count::counted_malloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return qo::testing::allocation_count::counted_malloc(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif
