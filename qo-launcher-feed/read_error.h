// The error of a feed record reader: the reader's own message, kept only for
// debugging. Callers turn it into a `FeedError` and drop the text.
#pragma once

#include <cstddef>
#include <string>

namespace qo::feed {

struct ReadError {
  std::string message;
};

// The nesting limit of every feed document: 127 levels are read, 128 refused.
inline constexpr std::size_t kFeedJsonDepth = 127;

}  // namespace qo::feed
