/*
 * Lays out multi-line texts one source line at a time, so each line gets its own reading direction
 * while the whole block aligns with the interface. Drawing and mere reserving share one measuring
 * step, which drops blank lines and adds up heights and gaps, so both take the same space for the
 * same text, font and width. The status note picks the text of a failed latest release in the
 * current language and sends it down that path. The page button and the dot-separated row stand
 * apart from it and take only their direction from the interface.
 */
#include "ui/widgets/product_texts.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "base/utf8.h"
#include "core/unicode_text.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/product_texts.h"
#include "ui/i18n/translate.h"
#include "ui/state/backend_texts.h"
#include "ui/state/product_status.h"
#include "ui/state/window_catalogue.h"
#include "ui/text/font_definitions.h"
#include "ui/text/text_engine.h"
#include "ui/widgets/open_url.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

constexpr float kPageButtonHeight = 28;
constexpr float kStatusNoteSize = 13;
// A label never wraps narrower than this (as `show_bidi_label` does).
constexpr float kLeastWrapWidth = 10;

bool is_letter(char32_t c) {
  // Up to U+00A9 only the ASCII letters are alphabetic, so the common case is settled without
  // asking ICU.
  if (c <= 0xA9) return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

// The lines of `text` that show something, without the carriage return
// before each line feed.
std::vector<std::string_view> visible_lines(std::string_view text) {
  // The results are views into `text`, which must outlive them. Blank lines vanish but kept lines
  // retain their indentation: "a\r\n \n b" gives "a" and " b".
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!core::trim_unicode_white_space(line).empty()) lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

}  // namespace

Response show_product_page_button(Ui& ui, std::string_view id) {
  const Response response = show_bidi_button(ui, translate("Product page"), interface_reads_right_to_left(),
                                             BidiButtonKind::Standard, 0, kPageButtonHeight);
  // The address is built only on a click, with the language of that moment. A refused or failed
  // opening shows only in the log, as the result is dropped here.
  if (response.clicked) open_external_url(build_product_page_url(id, current_language().code));
  return response;
}

bool paragraph_reads_right_to_left(std::string_view line, bool interface_rtl) {
  std::size_t i = 0;
  while (i < line.size()) {
    const std::optional<char32_t> c = next_utf8_code_point(line, i);
    if (!c) {
      ++i;  // an ill-formed byte is no letter
      continue;
    }
    // The first letter decides and the rest of the line is not read; digits, spaces and
    // punctuation before it are passed over. "12 abc" reads from the left even in a right-to-left
    // interface, while "12" alone follows the interface.
    if (is_letter(*c)) return *c >= 0x0590 && *c <= 0x08FF;
  }
  return interface_rtl;
}

namespace {

// The visible lines of a text as `show_paragraphs` stacks them.
struct ParagraphBlock {
  // The three vectors run in parallel, one element per line. The lines point into the measured
  // text, so the block must not outlive it.
  std::vector<std::string_view> lines;
  std::vector<float> heights;
  std::vector<bool> right_to_left;
  float total = 0;
};

ParagraphBlock measure_paragraphs(Ui& ui, std::string_view text, const FontId& font, float width) {
  ParagraphBlock block;
  block.lines = visible_lines(text);
  const bool interface_rtl = interface_reads_right_to_left();
  const float gap = ui.style().spacing.item_spacing.y;
  // NaN needs its own test, because `std::max` with NaN as its first argument returns NaN.
  const float wrap_width = std::isnan(width) ? kLeastWrapWidth : std::max(width, kLeastWrapWidth);
  TextEngine& engine = ui.context().engine();
  block.heights.reserve(block.lines.size());
  block.right_to_left.reserve(block.lines.size());
  for (const std::string_view line : block.lines) {
    block.right_to_left.push_back(paragraph_reads_right_to_left(line, interface_rtl));
    block.heights.push_back(cached_bidi_layout(engine, line, block.right_to_left.back(), font, wrap_width).height);
    // A gap comes before every line but the first: three lines of 20 with a gap of 4 total 68.
    block.total += block.heights.back() + (block.heights.size() > 1 ? gap : 0);
  }
  return block;
}

}  // namespace

void show_paragraphs(Ui& ui, std::string_view text, const FontId& font, LabelTone tone) {
  // The block is measured first, so the area places it whole (centred rows
  // too) and each line then draws inside it.
  const float width = ui.available_width();
  const ParagraphBlock measured = measure_paragraphs(ui, text, font, width);
  // With no visible line nothing is allocated, so a blank text takes no space.
  if (measured.lines.empty()) return;
  const bool interface_rtl = interface_reads_right_to_left();
  // Alignment follows the interface, not the line: an English line in a right-to-left interface
  // stands at the right but still reads from the left.
  const BidiAlign align = interface_rtl ? BidiAlign::Right : BidiAlign::Left;
  const LayoutDirection direction = interface_rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight;
  const float gap = ui.style().spacing.item_spacing.y;
  const Response block = ui.allocate_exact_size({width, measured.total}, Sense::Hover);

  float top = block.rect.min.y;
  for (std::size_t i = 0; i < measured.lines.size(); ++i) {
    Ui line_area = ui.child({{block.rect.min.x, top}, {block.rect.max.x, top + measured.heights[i]}}, direction);
    show_bidi_label(line_area, measured.lines[i], measured.right_to_left[i], font, tone, align);
    // Must advance by the same height and gap that `measure_paragraphs` summed, or the lines would
    // drift out of the allocated block.
    top += measured.heights[i] + gap;
  }
}

// Takes the space `show_paragraphs` would take for the same arguments, without drawing.
void reserve_paragraphs(Ui& ui, std::string_view text, const FontId& font) {
  const float width = ui.available_width();
  const ParagraphBlock measured = measure_paragraphs(ui, text, font, width);
  if (measured.lines.empty()) return;
  ui.allocate_exact_size({width, measured.total}, Sense::Hover);
}

void show_in_reading_order(Ui& ui, std::string_view text) {
  if (text.empty()) return;
  const bool interface_rtl = interface_reads_right_to_left();
  const Vec2 size{ui.available_width(), ui.style().spacing.interact_size.y};
  ui.add_row(size, CrossAlign::Center, [&](Ui& row) {
    // The row fills from the interface's start edge whatever the area's own
    // direction, so it covers its whole width.
    Ui pieces = row.child(row.max_rect(),
                          interface_rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight,
                          CrossAlign::Center);
    dot_separated_label(pieces, text, !interface_rtl);
    // Comes after the label because the height is known only once the pieces are laid out.
    row.allocate_exact_size({row.max_rect().width(), pieces.min_rect().height()}, Sense::Hover);
  });
}

void show_status_note(Ui& ui, const ProductRow& row) {
  if (!window_profile().publishable || !row.latest || is_build_blocked(row)) return;
  // Gives null when the release holds any other state, and then no note is shown.
  const auto* failed = std::get_if<LatestRelease::Failed>(&row.latest->value);
  if (failed == nullptr) return;
  const std::string text = localize_bilingual_text(failed->text, current_language().code);
  show_paragraphs(ui, text, FontId{kStatusNoteSize, std::string(kProportionalFamily)}, LabelTone::Weak);
}

}  // namespace qo::ui
