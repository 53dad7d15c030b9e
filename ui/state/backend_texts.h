// Texts that come from below the window in English and Arabic on one line,
// joined by " / ", shown in the half that fits the interface language; and
// the backend's two English messages about open apps, recognised by their
// wording and shown through the catalogue. Pure: no state is kept.
#pragma once

#include <string>
#include <string_view>

namespace qo::ui {

// A line holding an Arabic letter (U+0600 to U+06FF) with " / " before the
// first one: for the code "ar" the text after that separator, for any other
// code the text before it, trimmed of white space. Any other line whole.
std::string_view bilingual_line_half(std::string_view line, std::string_view language_code);

// Each line of `text` (split at line feeds) by `bilingual_line_half`, joined
// with line feeds again.
std::string localize_bilingual_text(std::string_view text, std::string_view language_code);

// "Skipped while open: {names}. Close each to update." and "{name} is open.
// Close {name} to update." through the catalogue; anything else as
// `localize_bilingual_text` in the current interface language.
std::string localize_open_app_message(std::string_view text);

}  // namespace qo::ui
