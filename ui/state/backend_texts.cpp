/*
 * Turns texts from the backend into the interface language. A message is first matched against two
 * known English wordings and refilled from the translations; anything else is split into lines,
 * and each bilingual line is cut down to one half. No state is kept, but the halves are views into
 * the caller's text and live no longer than it does.
 */
#include "ui/state/backend_texts.h"

#include "core/code_points.h"
#include "core/unicode_text.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"

namespace qo::ui {
namespace {

constexpr std::string_view kSeparator = " / ";
// These pieces must match the backend's wording byte for byte; a message worded otherwise falls
// through to the bilingual handling.
constexpr std::string_view kSkippedPrefix = "Skipped while open: ";
constexpr std::string_view kSkippedTail = ". Close each to update";
constexpr std::string_view kOpenMiddle = " is open. Close ";
constexpr std::string_view kOpenTail = " to update.";

// The byte offset of the first code point from U+0600 to U+06FF, or npos.
std::size_t first_arabic_letter(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    // Decoding moves `i` past the code point, so its start is kept for the answer.
    const std::size_t at = i;
    const std::int32_t c = core::detail::next_code_point(line, i);
    if (c >= 0x0600 && c <= 0x06FF) return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::string_view bilingual_line_half(std::string_view line, std::string_view language_code) {
  const std::size_t arabic = first_arabic_letter(line);
  if (arabic == std::string_view::npos) return line;
  // Searching only before the first Arabic letter leaves a " / " inside the Arabic half alone. The
  // first separator splits, so an English half must not hold one itself.
  const std::size_t separator = line.substr(0, arabic).find(kSeparator);
  if (separator == std::string_view::npos) return line;
  const std::string_view half =
      language_code == "ar" ? line.substr(separator + kSeparator.size()) : line.substr(0, separator);
  return core::trim_unicode_white_space(half);
}

std::string localize_bilingual_text(std::string_view text, std::string_view language_code) {
  std::string out;
  out.reserve(text.size());
  // Text ending in a line feed gets one more round with an empty line, which keeps that final line
  // feed.
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    out +=
        bilingual_line_half(text.substr(start, end == std::string_view::npos ? text.npos : end - start), language_code);
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string localize_open_app_message(std::string_view text) {
  if (text.size() >= kSkippedPrefix.size() && text.starts_with(kSkippedPrefix)) {
    const std::string_view rest = text.substr(kSkippedPrefix.size());
    if (const std::size_t tail = rest.find(kSkippedTail); tail != std::string_view::npos) {
      const std::string_view names = rest.substr(0, tail);
      return fill_placeholders(translate("Skipped while open: {names}. Close each to update."), {{"names", names}});
    }
  }
  if (const std::size_t middle = text.find(kOpenMiddle); middle != std::string_view::npos) {
    const std::string_view name = text.substr(0, middle);
    const std::string_view after = text.substr(middle + kOpenMiddle.size());
    // The name must appear both times with nothing in between. In "Notes is open. Close Notes to
    // update." the rest is 16 bytes, 5 for the name and 11 for the tail.
    if (after.size() == name.size() + kOpenTail.size() && after.starts_with(name) && after.ends_with(kOpenTail)) {
      return fill_placeholders(translate("{name} is open. Close {name} to update."), {{"name", name}});
    }
  }
  return localize_bilingual_text(text, current_language().code);
}

}  // namespace qo::ui
