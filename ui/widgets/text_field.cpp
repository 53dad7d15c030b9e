/*
 * Lays out, edits and draws a one-line text field whose text may mix reading directions. A line is
 * split into runs of one direction, each shaped and given caret stops, pairs of a byte offset and
 * an x; the caret, the pointer, the arrow keys and the selection's rectangles work on these stops.
 * `show_text_field` runs once a frame: it reads caret, anchor and scroll from the window's
 * storage, applies mouse, typed text and keys, then scrolls, paints and stores them again. Offsets
 * hold only for the text they were made for, so an edit there lays the line out anew before the
 * next step uses it.
 */
#include "ui/widgets/text_field.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/utf8.h"
#include "qorvel/qorvel-dialogs/bidi.h"
#include "ui/design/palette.h"
#include "ui/text/bidi_layout.h"
#include "ui/text/heap_bytes.h"
#include "ui/text/text_breaks.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/key_presses.h"

namespace qo::ui {
namespace {

// Stops closer than this are shown at one place.
constexpr float kSameX = 0.01f;
constexpr float kCaretWidth = 1.5f;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The run's stops left to right, from its start and left edge: its
// clusters' leading edges and its end.
void add_run_stops(const ShapedRun& run, bool rtl, std::size_t size, std::vector<CaretStop>& stops) {
  // A run without clusters still gets a stop for its start and one for its end, so `stop_in_run`
  // has a first stop to begin with.
  const std::vector<ClusterExtent> extents = cluster_extents(run);
  if (!rtl) {
    for (const ClusterExtent& e : extents) stops.push_back({e.cluster, e.left});
    if (extents.empty()) stops.push_back({0, 0});
    stops.push_back({size, run.width});
    return;
  }
  // Here offsets fall while x rises: three letters of 2 bytes, each 10 wide, give {6, 0}, {4, 10},
  // {2, 20}, {0, 30}.
  stops.push_back({size, 0});
  for (auto it = extents.rbegin(); it != extents.rend(); ++it) stops.push_back({it->cluster, it->right});
  if (extents.empty()) stops.push_back({0, 0});
}

// The position is not compared: the same run further along in the text still counts, since its
// kept stops are measured from the run's own start.
bool same_run(const TypedRun& kept, std::string_view kept_text, const bidi::BidiRun& run) {
  return kept.rtl == run.rtl && kept.end - kept.start == run.text.size() &&
         kept_text.substr(kept.start, kept.end - kept.start) == run.text;
}

// The stop of `run` at `offset` (or the nearest one by offset).
const CaretStop& stop_in_run(const FieldLine& line, const FieldRun& run, std::size_t offset) {
  // The run must have at least one stop, as `add_run_stops` sees to. On a tie the stop further
  // left stays.
  const CaretStop* best = &line.stops[run.first_stop];
  for (std::size_t i = run.first_stop; i < run.first_stop + run.stop_count; ++i) {
    const CaretStop& s = line.stops[i];
    const auto distance = [&](const CaretStop& c) { return c.offset > offset ? c.offset - offset : offset - c.offset; };
    if (distance(s) < distance(*best)) best = &s;
  }
  return *best;
}

bool is_white_space_byte(char c) { return c == ' ' || c == '\t'; }

// Bytes of the form 10xxxxxx continue a UTF-8 character, so the offset steps back to the byte that
// starts it: inside a two-byte character at 5, offset 6 becomes 5. An offset past the end becomes
// the end.
std::size_t code_point_floor(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  while (offset > 0 && offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) --offset;
  return offset;
}

void erase_selection(std::string& text, TextSelection& selection) {
  const std::size_t start = selection.start();
  text.erase(start, selection.end() - start);
  selection = {start, start};
}

}  // namespace

// Works in two passes: first the runs in text order, taking unchanged ones from `previous`, then
// the same runs placed left to right, with their stops moved to the line's own offsets and x.
// `previous` only saves shaping and may be null.
FieldLine layout_field_line(TextEngine& engine, std::string_view text, bool base_rtl, const FontId& font,
                            const FieldLine* previous) {
  FieldLine line;
  line.text.assign(text);
  line.base_rtl = base_rtl;
  line.font = font;
  line.language = engine.language();
  const std::vector<bidi::BidiRun> runs = bidi::split_bidi_runs(text, base_rtl);
  // The runs were split for one base direction and shaped for one font and language, so a previous
  // line that differs in any of the three is not used.
  if (previous != nullptr && (previous->base_rtl != base_rtl || !(previous->font == font) ||
                              previous->language != line.language)) {
    previous = nullptr;
  }

  // The runs the previous layout has at the start and at the end.
  std::size_t same_front = 0;
  std::size_t same_back = 0;
  if (previous != nullptr) {
    const auto& old = previous->typed_runs;
    // Whole runs are matched from the front, then from the back. Typing in the last of three runs
    // gives a front of 2 and a back of 0, so one run is shaped again.
    while (same_front < runs.size() && same_front < old.size() &&
           same_run(old[same_front], previous->text, runs[same_front])) {
      ++same_front;
    }
    // The runs matched at the front are left out on both sides, so no run is matched twice.
    while (same_back < runs.size() - same_front && same_back < old.size() - same_front &&
           same_run(old[old.size() - 1 - same_back], previous->text, runs[runs.size() - 1 - same_back])) {
      ++same_back;
    }
  }
  line.typed_runs.reserve(runs.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    TypedRun typed{.start = at, .end = at + runs[i].text.size(), .rtl = runs[i].rtl};
    typed.first_stop = line.run_stops.size();
    const TypedRun* kept = nullptr;
    if (i < same_front) kept = &previous->typed_runs[i];
    // Counted from the end, because the number of runs may have changed: with 3 old runs, 4 new
    // ones and a back of 1, new run 3 takes old run 3 - (4 - 3) = 2.
    if (i >= runs.size() - same_back) kept = &previous->typed_runs[previous->typed_runs.size() - (runs.size() - i)];
    if (kept != nullptr) {
      typed.shaped = kept->shaped;
      // These stops are measured from the run's own start and left edge, so they can be copied as
      // they are even when text was inserted before the run.
      const auto from = previous->run_stops.begin() + static_cast<std::ptrdiff_t>(kept->first_stop);
      line.run_stops.insert(line.run_stops.end(), from, from + static_cast<std::ptrdiff_t>(kept->stop_count));
    } else {
      typed.shaped = engine.shape(runs[i].text, font.family, font.size, line.language,
                                  runs[i].rtl ? TextDirection::RightToLeft : TextDirection::LeftToRight);
      add_run_stops(*typed.shaped, typed.rtl, runs[i].text.size(), line.run_stops);
    }
    typed.stop_count = line.run_stops.size() - typed.first_stop;
    at = typed.end;
    line.typed_runs.push_back(std::move(typed));
  }

  line.runs.reserve(runs.size());
  line.stops.reserve(line.run_stops.size());
  float x = 0;
  // Visual order can differ from text order, so offsets may jump from one placed run to the next.
  // `typed_runs` stays in text order, which the matching above needs next time.
  for (const std::size_t index : bidi::compute_visual_run_order(runs, base_rtl)) {
    const TypedRun& typed = line.typed_runs[index];
    FieldRun placed{.start = typed.start, .end = typed.end, .rtl = typed.rtl, .x = x, .shaped = typed.shaped};
    placed.first_stop = line.stops.size();
    for (std::size_t k = typed.first_stop; k < typed.first_stop + typed.stop_count; ++k) {
      // A stop {2, 20} of a run that starts at byte 4 and is placed at x 40 becomes {6, 60}.
      line.stops.push_back({typed.start + line.run_stops[k].offset, x + line.run_stops[k].x});
    }
    placed.stop_count = line.stops.size() - placed.first_stop;
    x += typed.shaped->width;
    line.runs.push_back(std::move(placed));
  }
  // A text that gives no runs still gets one stop, because `shown_stop` and `stop_at` index the
  // stops without checking for an empty list.
  if (line.stops.empty()) line.stops.push_back({0, 0});
  line.width = x;
  // One empty place for each run, filled when the run is first painted.
  line.galleys.resize(line.runs.size());
  return line;
}

// Where two directions meet, one offset can have two stops at different places. The remembered
// index tells which was meant, but counts only while that stop still has the caret's offset;
// otherwise the first stop with the offset is taken, or the nearest one by offset.
std::size_t shown_stop(const FieldLine& line, const TextSelection& selection) {
  if (selection.shown_stop < line.stops.size() && line.stops[selection.shown_stop].offset == selection.caret) {
    return selection.shown_stop;
  }
  std::size_t best = 0;
  for (std::size_t i = 0; i < line.stops.size(); ++i) {
    const std::size_t offset = line.stops[i].offset;
    if (offset == selection.caret) return i;
    const auto distance = [&](std::size_t o) { return o > selection.caret ? o - selection.caret : selection.caret - o; };
    if (distance(offset) < distance(line.stops[best].offset)) best = i;
  }
  return best;
}

// A pointer beyond either end gets the outermost stop. Exactly halfway between two stops, the left
// one stays.
std::size_t stop_at(const FieldLine& line, float x) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < line.stops.size(); ++i) {
    if (std::fabs(line.stops[i].x - x) < std::fabs(line.stops[best].x - x)) best = i;
  }
  return best;
}

// One range of bytes can be several spans on screen. Take letters 10 wide, a left-to-right run
// over bytes 0 to 4 and after it a right-to-left run over 4 to 10 with 2 bytes a letter: the range
// 2 to 6 gives 20 to 40 and 60 to 70, because the second run begins at its right edge, x 70.
std::vector<std::pair<float, float>> range_spans(const FieldLine& line, std::size_t start, std::size_t end) {
  std::vector<std::pair<float, float>> spans;
  for (const FieldRun& run : line.runs) {
    const std::size_t lo = std::max(start, run.start);
    const std::size_t hi = std::min(end, run.end);
    if (lo >= hi) continue;
    const float a = stop_in_run(line, run, lo).x;
    const float b = stop_in_run(line, run, hi).x;
    // In a right-to-left run the start of the range lies right of its end, so the two are put in
    // order.
    const std::pair<float, float> span{std::min(a, b), std::max(a, b)};
    // Spans that touch become one, so a selection across neighbouring runs is painted as a single
    // rectangle.
    if (!spans.empty() && std::fabs(spans.back().second - span.first) < kSameX) {
      spans.back().second = span.second;
    } else {
      spans.push_back(span);
    }
  }
  return spans;
}

// Goes byte by byte, which is enough because the bytes of longer UTF-8 characters are 0x80 and
// above and pass through. Other control bytes drop out. "a\r\nb" becomes "a b", while "a\n\nb"
// keeps two spaces.
std::string single_line_text(std::string_view text) {
  const std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    if (c == '\r' && i + 1 < valid.size() && valid[i + 1] == '\n') continue;  // CR LF is one break
    if (c == '\r' || c == '\n' || c == '\t') {
      out.push_back(' ');
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
      out.push_back(c);
    }
  }
  return out;
}

bool replace_selection(std::string& text, TextSelection& selection, std::string_view typed, std::size_t max_bytes) {
  std::string clean = single_line_text(typed);
  const std::size_t kept = text.size() - (selection.end() - selection.start());
  // The selected bytes are about to go, so they count as room: with a limit of 10, a text of 9 and
  // 3 selected, 4 bytes may come in. A text already over the limit gives 0 instead of wrapping
  // around.
  const std::size_t room = max_bytes > kept ? max_bytes - kept : 0;
  if (clean.size() > room) {
    const std::vector<std::size_t> bounds = grapheme_boundaries(clean);
    // Cuts at the last grapheme boundary within the room: "abcé" has boundaries at 3 and 5, so a
    // room of 4 keeps "abc" and not half a character.
    const auto fits = std::upper_bound(bounds.begin(), bounds.end(), room);
    clean.resize(fits == bounds.begin() ? 0 : *(fits - 1));
  }
  // Neither the text nor the selection is touched here, so input that does not fit leaves the
  // selected text in place.
  if (clean.empty()) return false;
  const std::size_t start = selection.start();
  text.replace(start, selection.end() - start, clean);
  selection = {start + clean.size(), start + clean.size()};
  return true;
}

// With nothing selected, the anchor steps back one grapheme and the erase takes that as the
// selection, so a letter goes together with its marks. False means the text is unchanged and needs
// no new layout.
bool delete_backward(std::string& text, TextSelection& selection) {
  if (selection.empty()) {
    if (selection.caret == 0) return false;
    selection.anchor = previous_grapheme(text, selection.caret);
  }
  erase_selection(text, selection);
  return true;
}

// Here the anchor goes forward and the caret is the selection's start, so the caret keeps its
// offset after the erase.
bool delete_forward(std::string& text, TextSelection& selection) {
  if (selection.empty()) {
    if (selection.caret >= text.size()) return false;
    selection.anchor = next_grapheme(text, selection.caret);
  }
  erase_selection(text, selection);
  return true;
}

// Moves by the place on screen, not by offset: inside a right-to-left run the right arrow goes to
// smaller offsets. `line` must be the layout of the current text, or the offsets taken from its
// stops would belong to another text.
void move_visually(const FieldLine& line, TextSelection& selection, bool rightwards, bool extend) {
  // A plain arrow ends a selection at its edge on that side and goes no further in the same press.
  if (!selection.empty() && !extend) {
    const std::size_t caret = shown_stop(line, selection);
    const std::size_t anchor = shown_stop(line, {selection.anchor, selection.anchor});
    const bool caret_is_right = line.stops[caret].x >= line.stops[anchor].x;
    // The caret is the wanted edge when it is right of the anchor going right, or left of it going
    // left.
    const std::size_t edge = caret_is_right == rightwards ? caret : anchor;
    selection = {line.stops[edge].offset, line.stops[edge].offset, edge};
    return;
  }
  const std::size_t from = shown_stop(line, selection);
  float x = line.stops[from].x;
  std::size_t i = from;
  while (true) {
    // The next stop shown somewhere else, skipping those inside a cluster.
    if (rightwards) {
      do ++i;
      while (i < line.stops.size() && (line.stops[i].x <= x + kSameX || line.stops[i].offset == selection.caret));
      // No stop is left on that side, so the selection stays as it was.
      if (i >= line.stops.size()) return;
    } else {
      do {
        if (i == 0) return;
        --i;
      } while (line.stops[i].x >= x - kSameX || line.stops[i].offset == selection.caret);
    }
    const std::size_t offset = line.stops[i].offset;
    // A grapheme can hold several clusters, each with a stop. A stop inside one is passed over and
    // the search goes on from its x.
    if (grapheme_at_or_before(line.text, offset) == offset) break;
    x = line.stops[i].x;
  }
  selection.caret = line.stops[i].offset;
  // Remembered so that, where two directions meet, the caret is shown where the arrow brought it
  // and the next press starts from there.
  selection.shown_stop = i;
  if (!extend) selection.anchor = selection.caret;
}

// Looks outwards to the nearest space or tab on both sides. In "one two", offset 5 selects 4 to 7,
// and offset 3 selects 0 to 3, the word before the space. The caret goes to the end and the anchor
// to the start.
TextSelection word_at(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t start = offset;
  while (start > 0 && !is_white_space_byte(text[start - 1])) --start;
  std::size_t end = offset;
  while (end < text.size() && !is_white_space_byte(text[end])) ++end;
  return {end, start};
}

namespace {

const FontId& body_font(const Style& style) {
  // Static because the function returns a reference, which has to outlive the call.
  static const FontId fallback;
  const auto it = style.text_styles.find(TextStyle::Body);
  return it != style.text_styles.end() ? it->second : fallback;
}

// The field's laid-out line, one per field in the engine's layout cache, so
// it goes with the fonts; none when it has none yet.
std::string_view field_line_key(ImGuiID id, char (&key)[16]) {
  // The prefix's 11 bytes and the id's 4 fit the buffer of 16. The returned view points into the
  // caller's `key`, so it is good only as long as that buffer.
  constexpr std::string_view kPrefix = "text-field:";
  std::memcpy(key, kPrefix.data(), kPrefix.size());
  std::memcpy(key + kPrefix.size(), &id, sizeof id);
  return {key, kPrefix.size() + sizeof id};
}

// What a kept line holds: its own vectors and texts, and the shaped runs it
// keeps alive after the engine's run cache lets them go, counted twice for
// the galleys painting makes of them later.
std::size_t field_line_bytes(const FieldLine& line) {
  std::size_t bytes = shared_block_bytes<std::shared_ptr<const FieldLine>>() + shared_block_bytes<FieldLine>() +
                      heap_bytes_of(line.text) + heap_bytes_of(line.language) + heap_bytes_of(line.runs) +
                      heap_bytes_of(line.stops) + heap_bytes_of(line.typed_runs) + heap_bytes_of(line.run_stops) +
                      heap_block_bytes(line.runs.size() * sizeof(std::shared_ptr<const Galley>));
  for (const FieldRun& run : line.runs) {
    if (!run.shaped) continue;
    const std::size_t shaped = shared_block_bytes<ShapedRun>() + heap_bytes_of(run.shaped->text) +
                               heap_bytes_of(run.shaped->glyphs);
    bytes += 2 * shaped;
  }
  return bytes;
}

// Returns its own shared pointer, so the line lives on when the kept one is replaced. The cast
// relies on `field_line` storing a shared pointer to a shared pointer under this key.
std::shared_ptr<const FieldLine> kept_field_line(TextEngine& engine, ImGuiID id) {
  char key[16];
  const void* kept = engine.find_layout(field_line_key(id, key));
  return kept != nullptr ? *static_cast<const std::shared_ptr<const FieldLine>*>(kept) : nullptr;
}

// The field's line of `text`, laid out anew (from the kept one) when the
// text differs. The caller holds the returned pointer for as long as it
// uses the line: a new text replaces the kept one.
std::shared_ptr<const FieldLine> field_line(TextEngine& engine, ImGuiID id, std::string_view text, bool base_rtl,
                                            const FontId& font) {
  std::shared_ptr<const FieldLine> previous = kept_field_line(engine, id);
  if (previous && previous->text == text && previous->base_rtl == base_rtl && previous->font == font &&
      previous->language == engine.language()) {
    return previous;
  }
  auto line = std::make_shared<const FieldLine>(layout_field_line(engine, text, base_rtl, font, previous.get()));
  char key[16];
  engine.keep_layout(field_line_key(id, key), std::make_shared<const std::shared_ptr<const FieldLine>>(line),
                     field_line_bytes(*line));
  return line;
}

// A negative index stands for a key without a mapping. Repeats count, so holding Backspace goes on
// deleting.
bool key_pressed(ImGuiKey key) {
  const int index = ImGui::GetIO().KeyMap[key];
  return index >= 0 && ImGui::IsKeyPressed(index, true);
}

// What the field keeps between frames, in the window's state storage.
struct Kept {
  ImGuiID caret;
  ImGuiID anchor;
  ImGuiID stop;
  ImGuiID scroll;
};

// Hashing with the field's id gives each field its own entries in a storage the whole window
// shares.
Kept kept_keys(ImGuiID id) {
  return {ImHashStr("caret", 0, id), ImHashStr("anchor", 0, id), ImHashStr("stop", 0, id),
          ImHashStr("scroll", 0, id)};
}

// The field that has the keyboard and the last frame it was drawn in, kept
// under fixed keys of the window's storage.
const ImGuiID kFocusKey = ImHashStr("##qo-text-field-focus");
const ImGuiID kFocusFrameKey = ImHashStr("##qo-text-field-focus-frame");

}  // namespace

// The order of the steps matters: the pointer is resolved against the scroll of the last frame,
// then the edits change text and selection, and only then are scroll and painting worked out, so a
// typed letter is in view in the same frame.
TextFieldResponse show_text_field(Ui& ui, std::string& text, const TextFieldOptions& options) {
  UiContext& context = ui.context();
  TextEngine& engine = context.engine();
  const Style& style = ui.style();
  const Palette& palette = palette_for(style.visuals.dark_mode);
  const FontId font = options.font.value_or(body_font(style));
  const float available = ui.available_width();
  const float width = std::isnan(options.width) ? available : std::min(options.width, available);
  const float height = std::max(std::isnan(options.min_height) ? 0.0f : options.min_height,
                                style.spacing.interact_size.y);

  TextFieldResponse result;
  result.response = ui.allocate_exact_size({width, height}, Sense::Drag);
  const Response& response = result.response;
  const ImGuiID id = ImGui::GetItemID();
  ImGuiStorage& storage = *ImGui::GetStateStorage();
  const Kept keys = kept_keys(id);
  const int frame = ImGui::GetFrameCount();
  // The focus lasts only while the field is drawn without a gap: one that was missing for a frame
  // comes back without the keyboard. The default of -10 makes a missing frame number too old to
  // count.
  bool focused = response.enabled && id != 0 && storage.GetInt(kFocusKey) == static_cast<int>(id) &&
                 storage.GetInt(kFocusFrameKey, -10) >= frame - 1;

  // The kept line's text is well-formed already.
  const std::shared_ptr<const FieldLine> kept = kept_field_line(engine, id);
  if (!(kept && kept->text == text) && !is_valid_utf8(text)) {
    text = utf8_lossy(text);
    result.changed = true;
  }
  // A missing stop reads as -1, which as an unsigned number lies beyond the stops, so `shown_stop`
  // looks the caret up by its offset.
  TextSelection selection{static_cast<std::size_t>(std::max(0, storage.GetInt(keys.caret))),
                          static_cast<std::size_t>(std::max(0, storage.GetInt(keys.anchor))),
                          static_cast<std::size_t>(storage.GetInt(keys.stop, -1))};
  // The caller may have changed the text since: never inside a cluster.
  selection.caret = grapheme_at_or_before(text, code_point_floor(text, selection.caret));
  selection.anchor = grapheme_at_or_before(text, code_point_floor(text, selection.anchor));
  // NaN marks a field that has not been scrolled yet. Zero could not, because a text read from the
  // right starts at its right end.
  float scroll = storage.GetFloat(keys.scroll, std::numeric_limits<float>::quiet_NaN());

  const float margin_left = options.margin_left.value_or(options.margin_x);
  const float margin_right = options.margin_right.value_or(options.margin_x);
  // Margins wider than the field leave an inner area of zero width, not a negative one.
  const Rect inner{{response.rect.min.x + margin_left, response.rect.min.y},
                   {std::max(response.rect.min.x + margin_left, response.rect.max.x - margin_right),
                    response.rect.max.y}};
  const bool rtl = options.base_rtl;
  std::shared_ptr<const FieldLine> line = field_line(engine, id, text, rtl, font);
  // Where the line's left edge was shown in the last frame, which is what
  // the pointer points at.
  const auto content_left = [&](const FieldLine& l) {
    if (std::isnan(scroll)) return rtl ? inner.max.x - l.width : inner.min.x;
    return inner.min.x - scroll;
  };
  // Has to follow each change of `text` by an edit, since later steps use `line` with offsets of
  // the new text.
  const auto changed_text = [&] {
    result.changed = true;
    line = field_line(engine, id, text, rtl, font);
  };

  if (response.enabled) {
    const ImGuiIO& io = ImGui::GetIO();
    // Acts only while the field lacks the keyboard, so a caller can ask in every frame without the
    // caret jumping to the end.
    if (options.request_focus && !focused) {
      focused = true;
      selection = {text.size(), text.size()};
    }
    // Applied before the pointer, so a click in the same frame wins over the caller's selection.
    if (options.selection) {
      selection = {grapheme_at_or_before(text, options.selection->caret),
                   grapheme_at_or_before(text, options.selection->anchor)};
    }
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !response.hovered) focused = false;
    // The caret goes to the stop under the pointer, shown where it was hit.
    const auto pointed = [&] {
      const std::size_t stop = stop_at(*line, io.MousePos.x - content_left(*line));
      const std::size_t offset = line->stops[stop].offset;
      const std::size_t whole = grapheme_at_or_before(text, offset);
      // The stop is remembered only if it stands at a grapheme's start. Otherwise the offset was
      // moved back and the index would not match it.
      return TextSelection{whole, whole, whole == offset ? stop : TextSelection::kNoStop};
    };
    if (response.held && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      focused = true;
      const TextSelection at = pointed();
      if (response.double_clicked) {
        selection = word_at(text, at.caret);
      } else if (io.KeyShift) {
        // The anchor stays, so the selection is stretched from where it began; dragging below does
        // the same.
        selection = {at.caret, selection.anchor, at.shown_stop};
      } else {
        selection = at;
      }
    } else if (response.held && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
      const TextSelection at = pointed();
      selection = {at.caret, selection.anchor, at.shown_stop};
    }
  } else {
    focused = false;
  }

  TextInput& input = context.text_input();
  // A field keeps its caret behind an open dialog, but the keys are the
  // dialog's.
  const bool has_keys = focused && keys_reach_current_window();
  const bool composing = has_keys && !input.composition.empty();
  if (has_keys) {
    if (!input.typed.empty()) {
      if (replace_selection(text, selection, input.typed, options.max_bytes)) changed_text();
      // Emptied even when nothing of it fitted, so a field drawn later in the frame does not find
      // the same text.
      input.typed.clear();
    }
    const ImGuiIO& io = ImGui::GetIO();
    const bool shift = io.KeyShift;
    // During a composition the keys belong to the input method, so none of them may edit the text
    // or move the caret.
    if (!composing) {
      if (io.KeyCtrl && key_pressed(ImGuiKey_A)) selection = {text.size(), 0};
      if (io.KeyCtrl && (key_pressed(ImGuiKey_C) || key_pressed(ImGuiKey_X)) && !selection.empty()) {
        ImGui::SetClipboardText(text.substr(selection.start(), selection.end() - selection.start()).c_str());
        if (key_pressed(ImGuiKey_X)) {
          erase_selection(text, selection);
          changed_text();
        }
      }
      if (io.KeyCtrl && key_pressed(ImGuiKey_V)) {
        const char* pasted = ImGui::GetClipboardText();
        if (pasted != nullptr && replace_selection(text, selection, pasted, options.max_bytes)) changed_text();
      }
      if (key_pressed(ImGuiKey_Backspace) && delete_backward(text, selection)) changed_text();
      if (key_pressed(ImGuiKey_Delete) && delete_forward(text, selection)) changed_text();
      if (key_pressed(ImGuiKey_LeftArrow)) move_visually(*line, selection, false, shift);
      if (key_pressed(ImGuiKey_RightArrow)) move_visually(*line, selection, true, shift);
      // Home and End go by offset to the start and end of the text, so in a text read wholly from
      // the right Home stands at the right.
      if (key_pressed(ImGuiKey_Home)) selection = {0, shift ? selection.anchor : 0};
      if (key_pressed(ImGuiKey_End)) selection = {text.size(), shift ? selection.anchor : text.size()};
      if (key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter)) result.submitted = true;
      // Taken, so nothing later in the frame acts on the same Escape.
      if (take_key_press(ImGuiKey_Escape)) {
        result.cancelled = true;
        focused = false;
      }
    }
  }

  // The composition is shown at the caret, in a line of its own.
  std::size_t composition_start = selection.caret;
  std::shared_ptr<const FieldLine> shown = line;
  std::shared_ptr<const FieldLine> composed;
  TextSelection shown_selection = selection;
  if (composing) {
    // The composition is not part of `text` yet. It goes into a copy that is laid out for this
    // frame and not put into the cache, so the kept line stays the one of `text`.
    std::string with = text;
    const std::string composition = single_line_text(input.composition);
    with.insert(composition_start, composition);
    composed = std::make_shared<const FieldLine>(layout_field_line(engine, with, rtl, font, line.get()));
    shown = composed;
    shown_selection = {composition_start + composition.size(), composition_start + composition.size()};
  }

  // Scrolled so the caret stays in view; an unscrolled text sits against
  // the reading edge.
  const float room = inner.width();
  const float caret_at = shown->stops[shown_stop(*shown, shown_selection)].x;
  if (shown->width <= room) {
    // A negative scroll moves the line right: a right-to-left text 60 wide in a room of 100 gets
    // -40, which puts its right edge on the right edge of the inner area.
    scroll = rtl ? shown->width - room : 0;
  } else {
    if (std::isnan(scroll)) scroll = rtl ? shown->width - room : 0;
    if (focused) {
      // Scrolls no further than the caret needs. With a room of 100, a scroll of 50 and the caret
      // at 180, the scroll becomes 180 + 1.5 - 100 = 81.5.
      if (caret_at < scroll) scroll = caret_at;
      if (caret_at + kCaretWidth > scroll + room) scroll = caret_at + kCaretWidth - room;
    }
    // Without this, a text that got shorter would show blank room past its end: at a width of 250
    // and a room of 100, an old scroll of 200 becomes 150.
    scroll = std::clamp(scroll, 0.0f, shown->width - room);
  }
  const float left = inner.min.x - scroll;

  const Painter painter = ui.painter();
  // The height comes from shaping an empty text, so caret and selection keep their height whatever
  // is typed.
  const float row_height = engine.shape({}, font.family, font.size, engine.language(), TextDirection::LeftToRight)
                               ->row_height;
  const float middle = response.rect.center().y;
  const float text_top = middle - row_height / 2;
  const float text_bottom = middle + row_height / 2;
  // A field out of view skips only the painting; its focus, caret and scroll are still stored
  // below.
  if (painter.is_visible() && response.rect.intersects(painter.clip_rect())) {
    const Color32 fill = options.fill.value_or(palette.raised_surface);
    const Stroke outline = focused ? Stroke{options.focus_stroke_width, options.focus_color.value_or(palette.focus)}
                                   : Stroke{1.0f, palette.border};
    const CornerRadius radius =
        options.corner_radius ? CornerRadius::same(*options.corner_radius) : style.visuals.widgets.inactive.corner_radius;
    painter.rect(response.rect, radius, fill, outline);

    ImDrawList& list = painter.draw_list();
    const Rect clip{{std::max(inner.min.x, painter.clip_rect().min.x), std::max(inner.min.y, painter.clip_rect().min.y)},
                    {std::min(inner.max.x, painter.clip_rect().max.x), std::min(inner.max.y, painter.clip_rect().max.y)}};
    // When the field and the painter's clip do not overlap, the maximum would lie before the
    // minimum; this makes the rectangle empty instead. The push is matched by the pop after the
    // caret.
    list.PushClipRect(ImVec2(clip.min.x, clip.min.y), ImVec2(std::max(clip.min.x, clip.max.x), std::max(clip.min.y, clip.max.y)));
    const Painter inside(list, engine, context.textures(), clip, painter.opacity());
    if (shown->text.empty()) {
      const BidiLayout& hint = cached_bidi_layout(engine, options.hint, rtl, font, kInfinity);
      paint_bidi_layout(hint, inside, Rect::from_min_size({inner.min.x, middle - hint.height / 2}, {room, hint.height}),
                        rtl ? BidiAlign::Right : BidiAlign::Left, options.hint_color.value_or(palette.muted_text));
    }
    // During a composition the line shown is another text, and the selection's offsets would mark
    // the wrong letters in it.
    if (focused && !composing && !selection.empty()) {
      for (const auto& [a, b] : range_spans(*shown, selection.start(), selection.end())) {
        inside.rect({{left + a, text_top}, {left + b, text_bottom}}, {}, style.visuals.selection.bg_fill, {});
      }
    }
    const Color32 text_color = options.text_color.value_or(palette.text);
    for (std::size_t r = 0; r < shown->runs.size(); ++r) {
      const FieldRun& run = shown->runs[r];
      // Skipped before its galley is made, so a long text costs galleys only for the runs that
      // come into view.
      if (left + run.x > inner.max.x || left + run.x + run.shaped->width < inner.min.x) continue;
      // The reference writes into the line itself, so while the kept line lasts, later frames find
      // the galley ready.
      std::shared_ptr<const Galley>& galley = shown->galleys[r];
      if (!galley) {
        galley = engine.layout_text_line(std::string_view(shown->text).substr(run.start, run.end - run.start), font,
                                         kPlaceholderColor,
                                         run.rtl ? TextDirection::RightToLeft : TextDirection::LeftToRight);
      }
      inside.galley({left + run.x, middle - galley->height / 2}, *galley, text_color);
    }
    if (composing) {
      const std::size_t end = shown_selection.caret;
      for (const auto& [a, b] : range_spans(*shown, composition_start, end)) {
        inside.line_segment({left + a, text_bottom - 1}, {left + b, text_bottom - 1}, Stroke{1.0f, text_color});
      }
    }
    if (focused) {
      // Scroll and stops can be fractions; rounding puts the caret on a whole coordinate.
      const float x = std::round(left + caret_at);
      inside.line_segment({x, text_top}, {x, text_bottom}, Stroke{kCaretWidth, text_color});
    }
    list.PopClipRect();
  }

  if (focused) {
    storage.SetInt(kFocusKey, static_cast<int>(id));
    storage.SetInt(kFocusFrameKey, frame);
    const float x = left + caret_at;
    context.requests().request_text_input({x, text_top, x + kCaretWidth, text_bottom});
  } else if (storage.GetInt(kFocusKey) == static_cast<int>(id)) {
    storage.SetInt(kFocusKey, 0);
  }
  storage.SetInt(keys.caret, static_cast<int>(selection.caret));
  storage.SetInt(keys.anchor, static_cast<int>(selection.anchor));
  // No stop is stored as -1, the same value a missing entry is read as.
  storage.SetInt(keys.stop, selection.shown_stop == TextSelection::kNoStop ? -1 : static_cast<int>(selection.shown_stop));
  storage.SetFloat(keys.scroll, scroll);
  result.focused = focused;
  ui.describe(response, WidgetKind::TextEdit, options.hint, response.enabled);
  return result;
}

}  // namespace qo::ui
