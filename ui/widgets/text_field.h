// A single-line text field drawn through the window's text engine: mixed
// Arabic and Latin in one line with the caret and selection where the
// characters are shown, typed text and the input method's composition from
// the shell (`UiContext::text_input`), editing by grapheme cluster, the
// arrows stepping visually, selection by pointer and Shift, the clipboard,
// a placeholder and a limit in bytes that never cuts a character.
//
// Immediate mode: the caller owns the text. Caret, selection and scroll are
// kept between frames in the ImGui window's state storage under the field's
// id; the laid-out line in the engine's layout cache. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/text/galley.h"
#include "ui/text/text_engine.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// The caret and the other end of the selection, as byte offsets of the text.
// Where an offset shows at two places (where two runs meet), `shown_stop`
// says which of the line's stops the caret stands at.
struct TextSelection {
  static constexpr std::size_t kNoStop = std::numeric_limits<std::size_t>::max();
  std::size_t caret = 0;
  std::size_t anchor = 0;
  std::size_t shown_stop = kNoStop;
  std::size_t start() const { return caret < anchor ? caret : anchor; }
  std::size_t end() const { return caret < anchor ? anchor : caret; }
  bool empty() const { return caret == anchor; }
  friend bool operator==(const TextSelection& a, const TextSelection& b) {
    return a.caret == b.caret && a.anchor == b.anchor;
  }
};

// A place the caret can be shown at: a byte offset and its x in the line.
struct CaretStop {
  std::size_t offset = 0;
  float x = 0;
};

// One directional run of a laid-out field line, in the order shown.
struct FieldRun {
  std::size_t start = 0;  // bytes of the line's text
  std::size_t end = 0;
  bool rtl = false;
  float x = 0;  // its left edge in the line
  std::shared_ptr<const ShapedRun> shaped{};
  std::size_t first_stop = 0;  // its stops in `FieldLine::stops`
  std::size_t stop_count = 0;
};

// A run in typed order with its stops relative to its own start and left
// edge, so a later layout of an edited text can take it over unchanged.
struct TypedRun {
  std::size_t start = 0;
  std::size_t end = 0;
  bool rtl = false;
  std::shared_ptr<const ShapedRun> shaped{};
  std::size_t first_stop = 0;  // in `FieldLine::run_stops`
  std::size_t stop_count = 0;
};

// One line of text laid out for editing: its runs left to right and every
// caret stop left to right (the stops where two runs meet share an x).
struct FieldLine {
  std::string text;
  bool base_rtl = false;
  FontId font;
  std::string language;
  std::vector<FieldRun> runs;
  std::vector<CaretStop> stops;
  float width = 0;
  std::vector<TypedRun> typed_runs;
  std::vector<CaretStop> run_stops;
  // Each run's galley, made when it is first painted.
  mutable std::vector<std::shared_ptr<const Galley>> galleys;
};

// `text` (well-formed UTF-8 without line breaks) cut into directional runs
// in display order, each shaped in its direction. The runs that `previous`
// (a layout in the same direction, font and language) has at the text's
// start and end are taken from it rather than shaped and measured again, so
// a keystroke in a long text costs little.
FieldLine layout_field_line(TextEngine& engine, std::string_view text, bool base_rtl, const FontId& font,
                            const FieldLine* previous = nullptr);

// The stop the caret of `selection` is shown at: its `shown_stop` when that
// stands at the caret, else the first stop at the caret's offset, else the
// nearest one. Only for a line with stops.
std::size_t shown_stop(const FieldLine& line, const TextSelection& selection);
// The stop nearest `x` (the first of those shown there).
std::size_t stop_at(const FieldLine& line, float x);
// The x ranges, left to right, that show the bytes [start, end).
std::vector<std::pair<float, float>> range_spans(const FieldLine& line, std::size_t start, std::size_t end);

// Pasted or typed text made fit for one line: each line break (CR LF, CR,
// LF) and each tab becomes a space, other control characters are dropped,
// ill-formed UTF-8 becomes U+FFFD.
std::string single_line_text(std::string_view text);

// Replaces the selection with `typed` (made single-line), cut at the last
// whole grapheme cluster that keeps the text within `max_bytes`; the caret
// ends after what went in. True when the text changed.
bool replace_selection(std::string& text, TextSelection& selection, std::string_view typed, std::size_t max_bytes);
// Backspace and Delete: the selection when there is one, else the grapheme
// cluster before or after the caret.
bool delete_backward(std::string& text, TextSelection& selection);
bool delete_forward(std::string& text, TextSelection& selection);
// The caret one character to the left or right as shown (`line` is `text`
// laid out), the anchor kept when `extend`, else the selection collapsed; a
// selection collapses to its shown edge without moving further.
void move_visually(const FieldLine& line, TextSelection& selection, bool rightwards, bool extend);
// The word (a stretch without white space) at `offset`, as a selection.
TextSelection word_at(std::string_view text, std::size_t offset);

struct TextFieldOptions {
  // Shown in the hint colour while the text is empty (typed order).
  std::string_view hint{};
  // The interface reads right to left: the base direction of the text and
  // the edge an unscrolled text and the hint sit against.
  bool base_rtl = false;
  float width = 200;
  float min_height = 36;
  float margin_x = 10;  // inner margin left and right
  // The inner margins of each side when they differ, as beside an icon
  // painted over one end; `margin_x` when none.
  std::optional<float> margin_left{};
  std::optional<float> margin_right{};
  // The frame's corners; the style's inactive widgets' radius when none.
  std::optional<float> corner_radius{};
  // The outline's width while the field has the keyboard.
  float focus_stroke_width = 1.5f;
  // Typed and pasted text stops at this many bytes of text.
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
  // Takes the keyboard in this frame, the caret at the end of the text.
  bool request_focus = false;
  // Puts the caret and selection here in this frame (the whole text
  // selected when a shortcut brings the field up, say); clamped to the text.
  std::optional<TextSelection> selection{};
  // The font of the text and hint; the style's body text when none.
  std::optional<FontId> font{};
  // Colours; the palette in force's raised surface, text, muted text and
  // focus when none.
  std::optional<Color32> fill{};
  std::optional<Color32> text_color{};
  std::optional<Color32> hint_color{};
  std::optional<Color32> focus_color{};
};

struct TextFieldResponse {
  Response response;
  bool changed = false;    // the text was edited in this frame
  bool focused = false;    // the field has the keyboard after this frame
  bool submitted = false;  // Enter was pressed while it had the keyboard
  bool cancelled = false;  // Escape gave the keyboard up
};

// Draws the field over `text` and applies this frame's input to it. It
// takes `options.width` (at most the available width) by the larger of the
// minimum height and the style's interaction height. Disabled areas show it
// dimmed and give it no keyboard.
TextFieldResponse show_text_field(Ui& ui, std::string& text, const TextFieldOptions& options);

}  // namespace qo::ui
