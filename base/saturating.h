// Saturating 64-bit arithmetic: results clamp to the type's range, so signed
// overflow never happens.
#pragma once

#include <cstdint>
#include <limits>

namespace qo {

// The builtin reports overflow and leaves the wrapped sum in r, so max + 1 gives max, not 0.
constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
// Compares first, as the difference would wrap: 3 - 5 gives 0.
constexpr std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
constexpr std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

namespace detail {
constexpr std::int64_t clamp_signed(bool negative) {
  return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}
}  // namespace detail

constexpr std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // A sum overflows only when both signs agree, so b's sign tells which end was passed.
  return __builtin_add_overflow(a, b, &r) ? detail::clamp_signed(b < 0) : r;
}
constexpr std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // Taking away a positive b can only pass the minimum, a negative b only the maximum.
  return __builtin_sub_overflow(a, b, &r) ? detail::clamp_signed(b > 0) : r;
}
constexpr std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // Zero never overflows, so differing signs mean a product below the minimum.
  return __builtin_mul_overflow(a, b, &r) ? detail::clamp_signed((a < 0) != (b < 0)) : r;
}

}  // namespace qo
