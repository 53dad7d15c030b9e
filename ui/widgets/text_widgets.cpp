/*
 * Lays out short texts through the window's text engine, keeps the results in its layout cache and
 * paints them as labels. Mono labels, pills and badges get their galley from
 * `layout_display_text`, which puts the text in display order where needed and passes it through
 * `layout_text` to `cached_layout`; headings and the wordmark reach `cached_layout` as whole jobs
 * through `show_job_label`. Each of these labels then claims a rectangle from the `Ui`, paints
 * into it and records its text. The jobs and keys held in statics are shared between calls, so
 * none of this may run on two threads.
 */
#include "ui/widgets/text_widgets.h"

#include <cstddef>
#include <vector>

#include "core/catalog.h"
#include "qorvel/qorvel-dialogs/bidi.h"
#include "ui/i18n/languages.h"
#include "ui/text/heap_bytes.h"
#include "ui/text/interface_fonts.h"
#include "ui/widgets/bidi_widgets.h"

namespace qo::ui {
namespace {

constexpr float kSmallTextSize = 13;
constexpr std::string_view kFamilyWord = "Tollen";
// The spaces belong to the separator and are cut away with it, so the gap around a shown dot comes
// from the row's item spacing.
constexpr std::string_view kDotSeparator = " \u00B7 ";
constexpr std::string_view kDot = "\u00B7";

Color32 opaque(const core::Rgb& rgb) { return {rgb.r, rgb.g, rgb.b, 255}; }

// `galley` with its left edge on `rect`'s and its middle on `rect`'s.
Vec2 left_middle(const Rect& rect, const Galley& galley) { return {rect.min.x, rect.center().y - galley.height / 2}; }

Vec2 centred(const Rect& rect, const Galley& galley) {
  return {rect.center().x - galley.width / 2, rect.center().y - galley.height / 2};
}

// Callers pass the text in typed order, so the log holds what was typed even where the painted
// galley was reordered.
void describe_label(const Ui& ui, const Response& response, std::string_view text) {
  ui.describe(response, WidgetKind::Label, text, true);
}

// A galley on a rounded fill of `size`, the text centred on it.
Response show_filled_text(Ui& ui, const Galley& galley, Vec2 size, float radius, Color32 fill, Color32 text_color,
                          std::string_view text) {
  // A hover-only item gets id 0 but still advances the area's id count, so adding or dropping one
  // changes the ids of the clickable widgets after it.
  const Response response = ui.allocate_exact_size(size, Sense::Hover);
  const Painter painter = ui.painter();
  painter.rect(response.rect, CornerRadius::same(radius), fill, Stroke{});
  painter.galley(centred(response.rect, galley), galley, text_color);
  describe_label(ui, response, text);
  return response;
}

}  // namespace

const Palette& palette_in_force(const Style& style) { return palette_for(style.visuals.dark_mode); }

Color32 product_accent(const core::ProfileProduct& product, bool dark) {
  return opaque(dark ? product.light_color : product.dark_color);
}

// Sets just the text, the section's end, its font and its colour; the start, wrap width and letter
// spacing keep their defaults because nothing else touches this shared job.
std::shared_ptr<const Galley> layout_text(UiContext& context, std::string_view text, std::string_view family,
                                          Color32 color, float size) {
  // Reused, so a frame that lays out the texts of the last one allocates
  // nothing for the job; the engine is used on one thread.
  static LayoutJob job = [] {
    LayoutJob j;
    j.sections.emplace_back();
    return j;
  }();
  job.text.assign(text);
  LayoutSection& section = job.sections.front();
  section.byte_end = text.size();
  section.format.font.size = size;
  section.format.font.family.assign(family);
  section.format.color = color;
  return cached_layout(context.engine(), job);
}

// The key must hold every input that changes the layout: a field added to the job or its format
// but not here would bring back a galley made for another value.
std::shared_ptr<const Galley> cached_layout(TextEngine& engine, const LayoutJob& job) {
  static std::string key;
  key.clear();
  // 'G' keeps these keys apart from those of other layouts the engine keeps.
  key.push_back('G');
  // Appends the raw bytes of a value, which suits plain numbers and colours; a string has to be
  // appended by its characters instead.
  auto bytes = [](const auto& value) { key.append(reinterpret_cast<const char*>(&value), sizeof value); };
  bytes(job.wrap_width);
  bytes(job.max_rows);
  // The mark ends a text of variable length, so that it cannot run into the bytes after it and
  // make two different jobs share a key.
  key.append(job.overflow_character).push_back('\x1f');
  for (const LayoutSection& section : job.sections) {
    bytes(section.byte_start);
    bytes(section.byte_end);
    bytes(section.format.font.size);
    // One text in two colours is kept as two galleys; display texts avoid this by using the
    // placeholder colour and giving the real one when painting.
    bytes(section.format.color);
    bytes(section.format.letter_spacing);
    key.append(section.format.font.family).push_back('\x1f');
  }
  key.push_back('\x1e');
  key.append(engine.language()).push_back('\x1f');
  key.append(job.text);
  using Kept = std::shared_ptr<const Galley>;
  // The engine hands back an untyped pointer, so the cast holds only while everything kept under a
  // 'G' key is a `Kept`. Returning a copy gives the caller its own share of the galley.
  if (const void* kept = engine.find_layout(key)) return *static_cast<const Kept*>(kept);
  Kept galley = engine.layout(job);
  // Measured before the move below, which leaves `galley` null.
  const std::size_t galley_bytes = shared_block_bytes<Kept>() + heap_bytes(*galley);
  return *static_cast<const Kept*>(
      engine.keep_layout(key, std::make_shared<const Kept>(std::move(galley)), galley_bytes));
}

std::shared_ptr<const Galley> layout_display_text(UiContext& context, std::string_view text, std::string_view family,
                                                  float size) {
  const bool publishable = core::active_brand_profile().publishable;
  const std::string_view code = current_language().code;
  // Without reordering, the cache behind `layout_text` is enough and no second entry is made.
  if (!publishable || code != "ar") return layout_text(context, text, family, kPlaceholderColor, size);
  // Separate from the key in `cached_layout`, which the call to `layout_text` below overwrites
  // while this one is still needed for `keep_layout`.
  static std::string key;  // reused; the engine is used on one thread
  // The flag and the language code are left out because this point is reached with one combination
  // only; widening the condition above means adding them.
  key.assign("D");
  key.append(reinterpret_cast<const char*>(&size), sizeof size);
  key.append(family).push_back('\x1f');
  TextEngine& engine = context.engine();
  key.append(engine.language()).push_back('\x1f');
  key.append(text);
  using Kept = std::shared_ptr<const Galley>;
  if (const void* kept = engine.find_layout(key)) return *static_cast<const Kept*>(kept);
  Kept galley = layout_text(context, to_display_order(text, publishable, code), family, kPlaceholderColor, size);
  const std::size_t galley_bytes = shared_block_bytes<Kept>() + heap_bytes(*galley);
  return *static_cast<const Kept*>(
      engine.keep_layout(key, std::make_shared<const Kept>(std::move(galley)), galley_bytes));
}

Response show_mono_label(Ui& ui, std::string_view text, Color32 color) {
  const auto galley = layout_display_text(ui.context(), text, kMonoFamily, kSmallTextSize);
  const Response response = ui.allocate_exact_size({galley->width, galley->height}, Sense::Hover);
  ui.painter().galley(left_middle(response.rect, *galley), *galley, color);
  describe_label(ui, response, text);
  return response;
}

Response show_pill(Ui& ui, std::string_view text, Color32 fill, Color32 text_color) {
  const auto galley = layout_display_text(ui.context(), text, kMonoBoldFamily, kSmallTextSize);
  return show_filled_text(ui, *galley, {galley->width + 16, galley->height + 8}, 8, fill, text_color, text);
}

// The radius of 12 is half the fixed height, so the ends are half circles once the text is at
// least 8 wide.
Response show_badge(Ui& ui, std::string_view text, Color32 text_color) {
  const Color32 fill = palette_in_force(ui).border;
  const auto galley = layout_display_text(ui.context(), text, kMonoFamily, kSmallTextSize);
  // A taller text overflows the badge equally above and below.
  return show_filled_text(ui, *galley, {galley->width + 16, 24}, 12, fill, text_color, text);
}

void show_fact_row(Ui& ui, std::string_view number, std::string_view title) {
  const Palette palette = palette_in_force(ui);
  // The width is only room to lay out in: `add_row` takes the width the labels cover, but at least
  // this height.
  const Vec2 initial{ui.available_width(), ui.style().spacing.interact_size.y};
  ui.add_row(initial, CrossAlign::Center,
             [&](Ui& row) { slash_pair_label(row, number, title, palette.subtle_text, palette.muted_text); });
}

void slash_pair_label(Ui& row, std::string_view number, std::string_view title, Color32 subtle, Color32 muted) {
  // Set before the first label, as each label advances the cursor by the spacing in force. It
  // stays zero for whatever the caller adds to `row` later.
  row.set_item_spacing(0);
  show_mono_label(row, number, subtle);
  show_mono_label(row, " / ", subtle);
  show_mono_label(row, title, muted);
}

void dot_separated_label(Ui& row, std::string_view text, bool left_to_right) {
  const Style& style = row.style();
  const auto body = style.text_styles.find(TextStyle::Body);
  const FontId dot_font = body != style.text_styles.end() ? body->second : FontId{};
  const FontId piece_font{kSmallTextSize, std::string(kProportionalFamily)};
  const bool base_rtl = !left_to_right;
  const BidiAlign align = left_to_right ? BidiAlign::Left : BidiAlign::Right;
  // Every piece counts, empty ones too.
  std::size_t start = 0;
  // The last piece has no separator after it and must still be shown, so the loop ends in its
  // middle. For "a · b" the separator is found at 1 and is 4 bytes in UTF-8, so the second piece
  // starts at 5.
  for (bool first = true;; first = false) {
    const std::size_t end = text.find(kDotSeparator, start);
    const std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!first) show_bidi_label(row, kDot, false, dot_font, LabelTone::Normal, BidiAlign::Left);
    show_bidi_label(row, piece, base_rtl, piece_font, LabelTone::Weak, align);
    if (end == std::string_view::npos) break;
    start = end + kDotSeparator.size();
  }
}

// At size 50 the letter spacing is -0.02 * 50 = -1.
LayoutJob show_display_heading(std::string_view text, Color32 color, float size) {
  LayoutJob job;
  job.text = std::string(text);
  job.sections.push_back(
      {.byte_start = 0,
       .byte_end = text.size(),
       .format = {.font = {size, std::string(kDisplayFamily)}, .color = color, .letter_spacing = -0.02F * size}});
  return job;
}

Response show_job_label(Ui& ui, const LayoutJob& job) {
  const auto galley = cached_layout(ui.context().engine(), job);
  const Response response = ui.allocate_exact_size({galley->width, galley->height}, Sense::Hover);
  const Painter painter = ui.painter();
  const Visuals& visuals = ui.style().visuals;
  const Color32 text_color = visuals.override_text_color.value_or(visuals.widgets.noninteractive.fg_stroke.color);
  // Only the painting is skipped outside the clip rectangle; the label has already taken its place
  // and is still described, so scrolling does not move its neighbours.
  if (response.rect.intersects(painter.clip_rect())) painter.galley(response.rect.min, *galley, text_color);
  describe_label(ui, response, job.text);
  return response;
}

Response show_product_wordmark(Ui& ui, const core::ProfileProduct& product, float size) {
  const Palette& palette = palette_in_force(ui);
  const bool dark = palette.dark != 0;
  const std::string_view name = product.name;
  const bool split = name.ends_with(kFamilyWord);
  // "AbcTollen" has 9 bytes, 6 of them the family word, so the sections are [0, 3) and [3, 9). The
  // match is case-sensitive.
  const std::string_view head = split ? name.substr(0, name.size() - kFamilyWord.size()) : name;
  const TextFormat format{.font = {size, std::string(kDisplayFamily)}, .letter_spacing = -0.03F * size};

  static LayoutJob job;  // reused, as in `layout_text`
  job.text.assign(name);
  // Drops the sections of the previous wordmark, which the shared job still holds.
  job.sections.clear();
  TextFormat head_format = format;
  head_format.color = palette.strong_text;
  TextFormat tail_format = format;
  tail_format.color = product_accent(product, dark);
  job.sections.push_back({.byte_start = 0, .byte_end = head.size(), .format = head_format});
  // Appended even when empty, as the name has no family word then.
  job.sections.push_back({.byte_start = head.size(), .byte_end = name.size(), .format = tail_format});
  return show_job_label(ui, job);
}

// Expects typed order: text that is already in display order would be rearranged a second time.
std::string to_display_order(std::string_view text, bool publishable, std::string_view language_code) {
  if (!publishable || language_code != "ar") return std::string(text);
  const std::vector<bidi::BidiRun> runs = bidi::split_bidi_runs(text, true);
  std::string out;
  out.reserve(text.size());
  // The order lists indices into `runs`, leftmost run first, so appending in this order gives the
  // line as it is seen.
  for (const std::size_t index : bidi::compute_visual_run_order(runs, true)) {
    const bidi::BidiRun& run = runs[index];
    // The engine lays every run out left to right but Arabic letters, so a
    // right-to-left run of other characters is given reversed, its brackets
    // turned, as the bidi label gives it.
    out += run_in_display_order(run.text, run.rtl);
  }
  return out;
}

std::string to_display_order(std::string_view text) {
  return to_display_order(text, core::active_brand_profile().publishable, current_language().code);
}

// Does not look at the profile's publishable flag, unlike `to_display_order`: with the flag clear,
// Arabic still reads from the right but its text stays as typed.
bool interface_reads_right_to_left() { return current_language().code == "ar"; }

// Fast at first, then slowing: 0 gives 0, 0.5 gives 1 - 0.125 = 0.875 and 1 gives 1. Nothing is
// clamped, so 2 gives 2 and callers keep `t` within 0 to 1.
float ease_out_cubic(float t) {
  const float u = t - 1;
  return 1 + u * u * u;
}

}  // namespace qo::ui
