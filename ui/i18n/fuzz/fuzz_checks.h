// What both text-block fuzzers check with, and the lines as the readers
// see them: split at line feeds, a carriage return before one dropped,
// repaired and trimmed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "core/unicode_text.h"

namespace qo::ui::fuzz {

inline void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

inline std::vector<std::string> trimmed_lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : core::split_lines(text)) {
    out.emplace_back(core::trim_unicode_white_space(utf8_lossy(line)));
  }
  return out;
}

inline bool is_trimmed(std::string_view text) { return core::trim_unicode_white_space(text) == text; }

}  // namespace qo::ui::fuzz
