// Error values: every fallible function of the system returns one of these.
#pragma once

#include <tl/expected.hpp>

namespace qo {

// tl::expected has the monadic operations that libstdc++ 12 lacks and parses
// under the clang 14 tools; moving to std::expected later is this one line.
template <class T, class E>
using Expected = tl::expected<T, E>;

template <class E>
using Unexpected = tl::unexpected<E>;

template <class E>
[[nodiscard]] constexpr Unexpected<std::decay_t<E>> fail(E&& error) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace qo
