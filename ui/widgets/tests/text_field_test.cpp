/*
 * Tests the single-line text field from its parts up to the whole widget. The first group calls
 * the editing functions on a string and a selection; the second lays lines out in the window's
 * fonts and checks where carets and selections are shown; the third runs the field in frames with
 * keys, pointer, clipboard and input method. Offsets are bytes of UTF-8 throughout, and a
 * selection is written caret first, anchor second. In the frame tests a key has to be released in
 * one frame before its next press counts, and focus once given lasts across frames.
 */
#include "ui/widgets/text_field.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/design/imgui_style.h"
#include "ui/design/palette.h"
#include "ui/text/interface_fonts.h"
#include "ui/text/text_breaks.h"
#include "ui/widgets/key_presses.h"
#include "ui/widgets/tests/widget_test_frame.h"

namespace qo::ui {
namespace {

using testing::Pointer;
using testing::WidgetFrames;

// U+0628 with a fatha, then U+062A.
constexpr std::string_view kBehWithMark = "\u0628\u064E\u062A";
// Two code points of four bytes each that form one cluster of 8 bytes.
constexpr std::string_view kThumbsUpMedium = "\U0001F44D\U0001F3FD";
// Three emoji of four bytes and two joiners of three, one cluster of 18 bytes.
constexpr std::string_view kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
// Its second and third letters, lam and alef, are drawn as one glyph, so a caret has no place
// between them.
constexpr std::string_view kSalam = "\u0633\u0644\u0627\u0645";  // four letters, two bytes each
// Four letters that join without a ligature.
constexpr std::string_view kKutubi = "\u0643\u062A\u0628\u064A";

// One edit with its expected outcome. The edit changes text and selection in place and returns
// whether the text changed; want_changed is true unless a case says otherwise.
struct EditCase {
  const char* name;
  std::string text;
  TextSelection selection;
  std::function<bool(std::string&, TextSelection&)> edit;
  std::string want_text;
  TextSelection want_selection;
  bool want_changed = true;
};

// Makes an edit that types the given text over the selection. The text is captured by value
// because the edit runs after this call has returned; npos as the limit means there is none.
const auto typing = [](std::string typed, std::size_t max_bytes = std::string::npos) {
  return [typed, max_bytes](std::string& text, TextSelection& s) {
    return replace_selection(text, s, typed, max_bytes);
  };
};
const auto backspace = [](std::string& text, TextSelection& s) { return delete_backward(text, s); };
const auto forward_delete = [](std::string& text, TextSelection& s) { return delete_forward(text, s); };

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(TextFieldEditing, EditsByWholeGraphemeClustersAndKeepsTheLimit) {
  // Each flag is 8 bytes, so the row is 160 and one backspace has to leave 152. Regional
  // indicators pair up from the start of their row, so a step back cannot judge by the last few
  // characters alone.
  const std::string flags = repeated("\U0001F1E9\U0001F1EA", 20);  // 20 flags of two regional indicators
  // 200 bytes, which puts the edit far from the start of the text.
  const std::string long_latin = repeated("word ", 40);
  // In "a big cat" the caret 5 and the anchor 2 enclose "big"; typing "small" puts the caret at 2
  // + 5 = 7. With a limit of 5, "abc" takes "de" but not the euro sign, which needs three more
  // bytes. "abcd" has one byte left, yet an "e" with its accent needs three and is refused whole,
  // not reduced to a bare "e". Replacing all of "abcd" under a limit of 4 frees four bytes, enough
  // for two Arabic letters.
  const EditCase cases[] = {
      {"typed in the middle", "abd", {2, 2}, typing("c"), "abcd", {3, 3}},
      {"typed over a selection", "a big cat", {5, 2}, typing("small"), "a small cat", {7, 7}},
      {"Arabic letter with its mark", std::string(kBehWithMark), {4, 4}, backspace, "\u062A", {0, 0}},
      {"mark deleted forward with its letter", std::string(kBehWithMark), {0, 0}, forward_delete, "\u062A", {0, 0}},
      {"emoji with modifier, backward", "a" + std::string(kThumbsUpMedium) + "b", {9, 9}, backspace, "ab", {1, 1}},
      {"emoji with modifier, forward", "a" + std::string(kThumbsUpMedium) + "b", {1, 1}, forward_delete, "ab", {1, 1}},
      {"joined family", "x" + std::string(kFamily), {19, 19}, backspace, "x", {1, 1}},
      {"one flag of a long row", flags, {flags.size(), flags.size()}, backspace, flags.substr(0, flags.size() - 8),
       {flags.size() - 8, flags.size() - 8}},
      {"far into a long text", long_latin + std::string(kBehWithMark), {long_latin.size() + 4, long_latin.size() + 4},
       backspace, long_latin + "\u062A", {long_latin.size(), long_latin.size()}},
      {"a selection", "abcdef", {1, 4}, backspace, "aef", {1, 1}},
      {"nothing before the start", "abc", {0, 0}, backspace, "abc", {0, 0}, false},
      {"nothing after the end", "abc", {3, 3}, forward_delete, "abc", {3, 3}, false},
      {"limit cuts before a wider character", "abc", {3, 3}, typing("de\u20AC", 5), "abcde", {5, 5}},
      {"limit keeps a letter with its mark", "abcd", {4, 4}, typing("e\u0301", 5), "abcd", {4, 4}, false},
      {"limit of an Arabic letter", "abcd", {4, 4}, typing(std::string(kSalam), 5), "abcd", {4, 4}, false},
      {"limit counts the replaced selection", "abcd", {4, 0}, typing(std::string(kSalam), 4), "\u0633\u0644", {4, 4}},
      {"pasted lines become one", "", {0, 0}, typing("one\r\ntwo\nthree\rfour\tfive\x01!"), "one two three four five!",
       {24, 24}},
      {"ill-formed bytes", "", {0, 0}, typing("a\xFF"), "a\uFFFD", {4, 4}},
  };
  for (const EditCase& c : cases) {
    // Copies, because the edit works in place and the table is constant.
    std::string text = c.text;
    TextSelection selection = c.selection;
    EXPECT_EQ(c.edit(text, selection), c.want_changed) << c.name;
    EXPECT_EQ(text, c.want_text) << c.name;
    EXPECT_EQ(selection, c.want_selection) << c.name << ": caret " << selection.caret << " anchor " << selection.anchor;
  }
}

// Stepping looks only at a stretch around the offset, so it is held against the breaks found over
// the whole text.
TEST(TextFieldEditing, GraphemeStepsAgreeWithTheWholeTextsBreaks) {
  // Marks, joined emoji and flags among Arabic and Latin, and a cluster
  // longer than the stretch read around an offset, stepped from every
  // boundary both ways.
  const std::string text = "ab e" + repeated("\u0301", 20) + " " + std::string(kBehWithMark) + " " + std::string(kFamily) +
                           "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7 " + std::string(kThumbsUpMedium) +
                           repeated(" \u0645\u064F\u0639\u0644\u0651\u0645 word", 20) + "e\u0301";
  const std::vector<std::size_t> bounds = grapheme_boundaries(text);
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    // At the first boundary a step back stays where it is, and at the last one a step forward
    // does, so neither leaves the text.
    EXPECT_EQ(previous_grapheme(text, bounds[i]), bounds[i == 0 ? 0 : i - 1]) << bounds[i];
    EXPECT_EQ(next_grapheme(text, bounds[i]), bounds[std::min(i + 1, bounds.size() - 1)]) << bounds[i];
  }
  for (std::size_t offset = 0; offset <= text.size(); ++offset) {
    // The last boundary not after the offset. The subtraction relies on the list starting with 0.
    // The loop visits every byte, including those in the middle of a character.
    const auto at = std::upper_bound(bounds.begin(), bounds.end(), offset) - 1;
    EXPECT_EQ(grapheme_at_or_before(text, offset), *at) << offset;
  }
}

TEST(TextFieldEditing, SingleLineTextDropsControlsAndJoinsLines) {
  // A carriage return with its line feed counts as one break, so two such pairs give two spaces,
  // not four.
  EXPECT_EQ(single_line_text("a\r\n\r\nb"), "a  b");
  // Only the control characters go; the printable rest of the colour sequence stays.
  EXPECT_EQ(single_line_text("\x1B[31mred\x7F"), "[31mred");
  EXPECT_EQ(single_line_text("\u0633\u0644\u0627\u0645\n"), "\u0633\u0644\u0627\u0645 ");
}

TEST(TextFieldEditing, WordAtStopsAtWhiteSpace) {
  // Offset 5 lies in "two", bytes 4 to 7, and the caret is placed at the word's end.
  EXPECT_EQ(word_at("one two three", 5), (TextSelection{7, 4}));
  // An offset at a word's end, in front of the space, still belongs to that word.
  EXPECT_EQ(word_at("one two", 3), (TextSelection{3, 0}));
  EXPECT_EQ(word_at("", 0), (TextSelection{0, 0}));
}

// Lines laid out in the window's fonts.
class TextFieldLine : public ::testing::Test {
 protected:
  TextFieldLine() { install_fonts(engine_, std::nullopt); }
  FieldLine line(std::string_view text, bool rtl) { return layout_field_line(engine_, text, rtl, FontId{15}); }

  // The carets the arrow reaches, press after press, until it stops.
  std::vector<std::size_t> steps(const FieldLine& line, std::size_t from, bool rightwards) {
    std::vector<std::size_t> out;
    TextSelection s{from, from};
    // The bound ends the loop should the presses ever run in a circle; the texts used here need
    // far fewer.
    for (int i = 0; i < 64; ++i) {
      const TextSelection before = s;
      const std::size_t stop = s.shown_stop;
      move_visually(line, s, rightwards, false);
      // The selection alone does not tell where the caret is shown, since one offset can appear at
      // two places in mixed text. The stop is therefore compared too.
      if (s == before && s.shown_stop == stop) break;
      out.push_back(s.caret);
    }
    return out;
  }

  TextEngine engine_;
};

TEST_F(TextFieldLine, ArrowsStepAsTheCharactersAreShown) {
  const std::string arabic_then_latin = std::string(kKutubi) + " abc";
  const std::string latin_then_arabic = "ab " + std::string(kKutubi);
  // The expected carets are listed press by press; an empty list means that the first press
  // already does nothing.
  struct Case {
    const char* name;
    std::string text;
    bool rtl;
    std::size_t from;
    bool rightwards;
    std::vector<std::size_t> want;
  };
  // In the Arabic line with "abc" the Arabic takes bytes 0 to 8, the space ends at 9 and the Latin
  // ends at 12. Going left, the caret passes the space and stands at the Latin word's right edge
  // as offset 9, then reads 11, 10 and again 9 at its left edge. Going back, the same right edge
  // is reached from inside the word and reads 12. The lam-alef case skips offset 4, which lies
  // inside the glyph.
  const Case cases[] = {
      {"Latin, right", "abc", false, 0, true, {1, 2, 3}},
      {"Latin, left at the start", "abc", false, 0, false, {}},
      {"Arabic, left goes to the end", std::string(kKutubi), true, 0, false, {2, 4, 6, 8}},
      {"Arabic, right goes to the start", std::string(kKutubi), true, 8, true, {6, 4, 2, 0}},
      {"lam-alef is one glyph and one step", std::string(kSalam), true, 0, false, {2, 6, 8}},
      // Left across the Arabic word, the space and then the Latin word read
      // left to right within a right-to-left line.
      {"Arabic then Latin in Arabic", arabic_then_latin, true, 0, false, {2, 4, 6, 8, 9, 11, 10, 9}},
      {"back again", arabic_then_latin, true, 9, true, {10, 11, 12, 8, 6, 4, 2, 0}},
      {"Latin then Arabic in English", latin_then_arabic, false, 0, true, {1, 2, 3, 9, 7, 5, 3}},
  };
  for (const Case& c : cases) {
    const FieldLine l = line(c.text, c.rtl);
    EXPECT_EQ(steps(l, c.from, c.rightwards), c.want) << c.name;
  }
}

TEST_F(TextFieldLine, ALayoutFromThePreviousOneEqualsAFreshOne) {
  // Edits in the middle, at either end, and ones that turn the direction
  // of a neighbouring space or digits.
  const std::string base = "ab " + std::string(kKutubi) + " 12 Qorvel " + std::string(kSalam) + " (x)";
  const std::string edited[] = {
      "ab " + std::string(kKutubi) + " 12 Qorvel Studio " + std::string(kSalam) + " (x)",
      "Zab " + std::string(kKutubi) + " 12 Qorvel " + std::string(kSalam) + " (x)",
      "ab " + std::string(kKutubi) + " 12 Qorvel " + std::string(kSalam) + " (x) " + std::string(kKutubi),
      "ab " + std::string(kKutubi) + " 12 " + std::string(kSalam) + " (x)",
      "ab " + std::string(kKutubi) + "12 Qorvel " + std::string(kSalam) + " (x)",
      "",
  };
  for (const bool rtl : {false, true}) {
    // One earlier layout serves all the edits, so every edited text is compared against the same
    // starting point.
    const FieldLine previous = line(base, rtl);
    for (const std::string& text : edited) {
      const FieldLine fresh = line(text, rtl);
      // The earlier line is passed by pointer, so it has to live through the call. Reuse may save
      // work but must not show in the result.
      const FieldLine reused = layout_field_line(engine_, text, rtl, FontId{15}, &previous);
      // Equal counts are required first, as the loop indexes both lists with one number.
      ASSERT_EQ(reused.runs.size(), fresh.runs.size()) << text;
      for (std::size_t r = 0; r < fresh.runs.size(); ++r) {
        EXPECT_EQ(reused.runs[r].start, fresh.runs[r].start) << text;
        EXPECT_EQ(reused.runs[r].rtl, fresh.runs[r].rtl) << text;
        EXPECT_FLOAT_EQ(reused.runs[r].x, fresh.runs[r].x) << text;
      }
      ASSERT_EQ(reused.stops.size(), fresh.stops.size()) << text;
      for (std::size_t i = 0; i < fresh.stops.size(); ++i) {
        EXPECT_EQ(reused.stops[i].offset, fresh.stops[i].offset) << text << " stop " << i;
        EXPECT_FLOAT_EQ(reused.stops[i].x, fresh.stops[i].x) << text << " stop " << i;
      }
      EXPECT_FLOAT_EQ(reused.width, fresh.width) << text;
    }
  }
}

TEST_F(TextFieldLine, StepsNeverStopInsideACluster) {
  const std::string text = std::string(kBehWithMark) + " " + std::string(kThumbsUpMedium) + " e\u0301";
  const std::vector<std::size_t> bounds = grapheme_boundaries(text);
  for (const bool rtl : {false, true}) {
    const FieldLine l = line(text, rtl);
    for (const bool rightwards : {false, true}) {
      for (const std::size_t from : bounds) {
        // Every caret reached from every boundary is checked, in both directions of the line and
        // of the arrow.
        for (const std::size_t caret : steps(l, from, rightwards)) {
          EXPECT_TRUE(std::binary_search(bounds.begin(), bounds.end(), caret)) << caret << " rtl " << rtl;
        }
      }
    }
  }
}

TEST_F(TextFieldLine, ShiftExtendsAndAPlainArrowCollapsesToTheShownEdge) {
  const FieldLine l = line(kKutubi, true);
  TextSelection s{0, 0};
  // In a right-to-left word an arrow to the left moves forward: two presses over two-byte letters
  // take the caret from 0 to 4 while Shift keeps the anchor at 0.
  move_visually(l, s, false, true);
  move_visually(l, s, false, true);
  EXPECT_EQ(s, (TextSelection{4, 0}));
  // The selection's left edge in a right-to-left word is its logical end.
  move_visually(l, s, false, false);
  EXPECT_EQ(s, (TextSelection{4, 4}));
  // Selects the same letters again, since the plain arrow has collapsed them. The right edge is
  // the logical start, so this time the caret goes to 0.
  s = {4, 0};
  move_visually(l, s, true, false);
  EXPECT_EQ(s, (TextSelection{0, 0}));
}

TEST_F(TextFieldLine, SelectionOfMixedTextCoversWhatIsShown) {
  // "ab ", then the Arabic word shown from the right: its first two letters
  // sit at the line's right end, apart from the Latin.
  const std::string text = "ab " + std::string(kKutubi);
  const FieldLine l = line(text, false);
  // Bytes 1 to 7 hold "b", the space and the first two Arabic letters. The two letters left out,
  // bytes 7 to 11, are shown between the two spans, so one logical range becomes two stretches on
  // the screen.
  const auto spans = range_spans(l, 1, 7);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_FLOAT_EQ(spans[0].first, l.stops[shown_stop(l, {1, 1})].x);
  EXPECT_FLOAT_EQ(spans[1].second, l.width);
  EXPECT_LT(spans[0].second, spans[1].first);
  // The pointer finds the offsets the stops show.
  for (const CaretStop& stop : l.stops) {
    const std::size_t at = stop_at(l, stop.x);
    // Two stops may share one place, so the positions are compared and not the indices.
    EXPECT_FLOAT_EQ(l.stops[at].x, stop.x) << stop.offset;
    // The third member remembers which stop was hit. Without it an offset shown twice, such as 3
    // at either end of the Arabic word, could put the caret at the wrong one.
    const TextSelection hit{l.stops[at].offset, l.stops[at].offset, at};
    EXPECT_EQ(shown_stop(l, hit), at) << stop.offset;
  }
}

// The field in whole frames of the headless toolkit.
class TextFieldFrames : public ::testing::Test {
 protected:
  TextFieldFrames() {
    ImGuiIO& io = ImGui::GetIO();
    const ImGuiKey keys[] = {ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_Home,   ImGuiKey_End,
                             ImGuiKey_Backspace, ImGuiKey_Delete,     ImGuiKey_Enter,  ImGuiKey_Escape,
                             ImGuiKey_A,         ImGuiKey_C,          ImGuiKey_V,      ImGuiKey_X};
    // Gives the twelve keys the slots 100 to 111 in the toolkit's table of pressed keys. frame()
    // finds a key's slot through the same map.
    for (int i = 0; i < static_cast<int>(std::size(keys)); ++i) io.KeyMap[keys[i]] = 100 + i;
  }

  // One frame of the field at the top left, 240 wide, with `key` held
  // down (pressed in this frame) and the modifiers.
  TextFieldResponse frame(std::string& text, TextFieldOptions options = {}, Pointer pointer = {},
                          std::optional<ImGuiKey> key = std::nullopt, bool ctrl = false, bool shift = false) {
    ImGuiIO& io = ImGui::GetIO();
    // Releases whatever an earlier frame held, so at most one key is down in a frame.
    for (bool& down : io.KeysDown) down = false;
    if (key) io.KeysDown[io.KeyMap[*key]] = true;
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    // Overrides any width in the options; the pointer tests rely on the field being 240 wide.
    options.width = 240;
    TextFieldResponse response;
    frames_.frame(pointer, [&](UiContext& context) {
      Ui ui(context, {{0, 0}, {400, 100}}, options.base_rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight,
            "fields");
      // Has to run before the field is shown, because the field decides while it is drawn whether
      // it may take keys.
      if (held_) hold_keys_from_current_window();
      response = show_text_field(ui, text, options);
      if (after_) after_();
    });
    return response;
  }
  // A frame with no key down, so the next press counts.
  void rest(std::string& text, const TextFieldOptions& options = {}) { frame(text, options); }
  // Stands in for what the shell fills in. Text put here stays until the field takes it or the
  // test clears it.
  TextInput& input() { return frames_.context().text_input(); }

  WidgetFrames frames_;
  bool held_ = false;              // the keys are held from the field's window
  std::function<void()> after_;    // runs after the field, in the same frame
};

TEST_F(TextFieldFrames, TypedTextGoesInOnlyWhileTheFieldHasTheKeyboard) {
  std::string text;
  input().typed = "lost";
  TextFieldResponse r = frame(text);
  input().typed.clear();  // as the shell does before each frame
  EXPECT_EQ(text, "");
  EXPECT_FALSE(r.focused);
  // No input area means that the input method is not asked to work for this window.
  EXPECT_FALSE(frames_.requests().text_input_area());

  // Focus is requested in this frame only; the frames after it show that the field keeps the
  // keyboard by itself.
  r = frame(text, {.request_focus = true});
  EXPECT_TRUE(r.focused);
  ASSERT_TRUE(frames_.requests().text_input_area());
  input().typed = "\u0633\u0644\u0627\u0645 ok";
  r = frame(text);
  EXPECT_TRUE(r.changed);
  EXPECT_TRUE(r.focused);
  EXPECT_EQ(text, "\u0633\u0644\u0627\u0645 ok");
  EXPECT_TRUE(input().typed.empty()) << "the field takes what it typed";
  // A second frame proves that the text went in once and is not reported as a change again.
  r = frame(text);
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(text, "\u0633\u0644\u0627\u0645 ok");

  // A press outside gives the keyboard up, and the input method goes off.
  frame(text, {}, {.pos = {300, 80}, .down = true});
  // Pressed in one frame and released in the next, at a point below the field but still within the
  // window's area.
  r = frame(text, {}, {.pos = {300, 80}});
  EXPECT_FALSE(r.focused);
  EXPECT_FALSE(frames_.requests().text_input_area());
  input().typed = "x";
  frame(text);
  EXPECT_EQ(text, "\u0633\u0644\u0627\u0645 ok");
  EXPECT_EQ(input().typed, "x") << "left for a field that has the keyboard";
}

TEST_F(TextFieldFrames, KeysEditAndEnterAndEscapeAnswer) {
  std::string text = "hello";
  frame(text, {.request_focus = true});
  // The last letter goes, so gaining the focus has put the caret at the text's end.
  frame(text, {}, {}, ImGuiKey_Backspace);
  EXPECT_EQ(text, "hell");
  rest(text);
  frame(text, {}, {}, ImGuiKey_Home);
  rest(text);
  frame(text, {}, {}, ImGuiKey_Delete);
  EXPECT_EQ(text, "ell");
  rest(text);
  // Shift with the arrow selects the "e", which the typed "j" then replaces.
  frame(text, {}, {}, ImGuiKey_RightArrow, false, true);
  rest(text);
  input().typed = "j";
  frame(text);
  EXPECT_EQ(text, "jll");
  EXPECT_TRUE(frame(text, {}, {}, ImGuiKey_Enter).submitted);
  rest(text);
  const TextFieldResponse r = frame(text, {}, {}, ImGuiKey_Escape);
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.focused);
}

TEST_F(TextFieldFrames, AFieldWhoseWindowsKeysAreHeldKeepsItsCaretButTakesNoKeyAndNoText) {
  struct Case {
    const char* name;
    std::optional<ImGuiKey> key;
    bool ctrl;
    std::string typed;
  };
  const Case cases[] = {
      {"typed text", std::nullopt, false, "x"}, {"Backspace", ImGuiKey_Backspace, false, ""},
      {"Delete", ImGuiKey_Delete, false, ""},   {"Escape", ImGuiKey_Escape, false, ""},
      {"Enter", ImGuiKey_Enter, false, ""},     {"Ctrl+X", ImGuiKey_X, true, ""},
      {"Ctrl+V", ImGuiKey_V, true, ""},
  };
  // Gives Ctrl+V something to paste; with an empty clipboard that case would pass without testing
  // anything.
  ImGui::SetClipboardText("pasted");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "hello";
    held_ = false;
    frame(text, {.request_focus = true});
    // With everything selected, typing, Backspace, Delete, Ctrl+X and Ctrl+V would each alter the
    // text if the field took them.
    frame(text, {}, {}, ImGuiKey_Home, false, true);  // selects all of it
    rest(text);
    // Set only now, because the field needs its keys for the selection above.
    held_ = true;
    // Escape is left for whoever holds the keyboard, in another window.
    bool escape_left = false;
    after_ = [&] {
      ImGui::Begin("##dialog");
      escape_left = take_key_press(ImGuiKey_Escape);
      ImGui::End();
    };
    input().typed = c.typed;
    const TextFieldResponse r = frame(text, {}, {}, c.key, c.ctrl);
    // The callback refers to a variable of this round of the loop, so it must not remain for the
    // next frame.
    after_ = nullptr;
    EXPECT_EQ(text, "hello");
    EXPECT_FALSE(r.changed || r.cancelled || r.submitted);
    EXPECT_TRUE(r.focused) << "the caret stays for when the keys come back";
    EXPECT_EQ(input().typed, c.typed) << "left for the window that has the keyboard";
    // True for the Escape case alone: the field left the press untouched, and the other window
    // could take it later in the same frame.
    EXPECT_EQ(escape_left, c.key == ImGuiKey_Escape);
    input().typed.clear();
    held_ = false;
    // A frame without keys, so the next case starts with its key up.
    rest(text);
  }
}

TEST_F(TextFieldFrames, ClipboardCopiesCutsAndPastesWithinTheLimit) {
  std::string text = "abc";
  const TextFieldOptions limited{.max_bytes = 8};
  // The limit is passed in every frame, as the field is given its options anew each time; the
  // focus is requested just once.
  frame(text, {.max_bytes = 8, .request_focus = true});
  frame(text, limited, {}, ImGuiKey_A, true);
  rest(text, limited);
  frame(text, limited, {}, ImGuiKey_C, true);
  EXPECT_STREQ(ImGui::GetClipboardText(), "abc");
  rest(text, limited);
  // Drops the selection and goes to the end, so that the paste adds to the text and does not
  // replace it.
  frame(text, limited, {}, ImGuiKey_End);
  rest(text, limited);
  frame(text, limited, {}, ImGuiKey_V, true);
  EXPECT_EQ(text, "abcabc");
  rest(text, limited);
  // Six bytes are there and three more would make nine, so only "ab" fits within eight.
  frame(text, limited, {}, ImGuiKey_V, true);
  EXPECT_EQ(text, "abcabcab") << "cut at the limit";
  rest(text, limited);
  frame(text, limited, {}, ImGuiKey_A, true);
  rest(text, limited);
  // Cutting puts the whole text on the clipboard before it goes, replacing the "abc" copied
  // earlier.
  frame(text, limited, {}, ImGuiKey_X, true);
  EXPECT_EQ(text, "");
  EXPECT_STREQ(ImGui::GetClipboardText(), "abcabcab");
}

TEST_F(TextFieldFrames, ACaretKeptFromTheLastFrameNeverStandsInsideAClusterOfAChangedText) {
  std::string text = "ab";
  frame(text, {.request_focus = true});
  frame(text, {}, {}, ImGuiKey_End);
  rest(text);
  // The caller replaces the text: byte 2, where the caret was, now falls
  // between "e" and its combining acute accent.
  text = "e\u0301x";
  // The cluster takes bytes 0 to 3, so the kept caret at 2 has to go back to 0 before the text
  // goes in.
  input().typed = "Z";
  frame(text);
  EXPECT_EQ(text, "Ze\u0301x") << "typed before the cluster, never into it";
}

TEST_F(TextFieldFrames, PointerPlacesTheCaretAndDragSelects) {
  std::string text = "one two three";
  const float y = 18;
  // Lets the pointer rest over the field first, so the press that follows lands on a widget
  // already known to be under it.
  frames_.settled_frame({.pos = {12, y}}, [&](UiContext& context) {
    Ui ui(context, {{0, 0}, {400, 100}}, LayoutDirection::LeftToRight, "fields");
    show_text_field(ui, text, {.width = 240});
  });
  // Pressed near the field's left edge and dragged close to its right one, beyond the end of this
  // short text.
  frame(text, {}, {.pos = {12, y}, .down = true});
  frame(text, {}, {.pos = {230, y}, .down = true});
  frame(text, {}, {.pos = {230, y}});
  input().typed = "x";
  frame(text);
  EXPECT_EQ(text, "x") << "the drag selected the whole text";

  // A double click selects a word.
  text = "one two three";
  // Moves the clock on, so that the next press is not counted together with the drag's press as a
  // double click.
  frames_.advance_time(1);
  frame(text);
  // A point inside "two", just after its "t", measured in the field's own font so that it does not
  // depend on fixed widths.
  const float two = 10 + frames_.engine().measure("one t", frames_.style().text_styles.at(TextStyle::Body));
  frame(text, {}, {.pos = {two, y}, .down = true});
  frame(text, {}, {.pos = {two, y}});
  frame(text, {}, {.pos = {two, y}, .down = true});
  frame(text, {}, {.pos = {two, y}});
  input().typed = "2";
  frame(text);
  EXPECT_EQ(text, "one 2 three");
}

TEST_F(TextFieldFrames, LongTextScrollsToKeepTheCaretInside) {
  // 640 bytes of mixed text, far wider than the field in either direction.
  std::string text = repeated("\u0633\u0644\u0627\u0645 Qorvel ", 40);
  for (const bool rtl : {false, true}) {
    TextFieldOptions options{.base_rtl = rtl, .request_focus = true};
    const TextFieldResponse r = frame(text, options);
    const Rect field = r.response.rect;
    // Home and End bring the caret to both ends of the text, so the line has to scroll each way.
    for (const std::optional<ImGuiKey> key : {std::optional(ImGuiKey_Home), std::optional(ImGuiKey_End)}) {
      rest(text, {.base_rtl = rtl});
      frame(text, {.base_rtl = rtl}, {}, key);
      // The area reported to the input method follows the caret, so it tells where the caret is
      // shown.
      const auto caret = frames_.requests().text_input_area();
      ASSERT_TRUE(caret);
      EXPECT_GE(caret->min_x, field.min.x) << rtl;
      EXPECT_LE(caret->max_x, field.max.x) << rtl;
    }
  }
}

TEST_F(TextFieldFrames, CompositionIsShownAtTheCaretButStaysOutOfTheText) {
  std::string text = "ab";
  // Puts the caret between "a" and "b", where the finished text has to arrive.
  frame(text, {.request_focus = true, .selection = TextSelection{1, 1}});
  const float caret_before = frames_.requests().text_input_area()->min_x;
  input().composition = "\u306B\u307B\u3093";
  const TextFieldResponse r = frame(text);
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(text, "ab");
  EXPECT_GT(frames_.requests().text_input_area()->min_x, caret_before + 20) << "the caret follows the composition";
  // The input method ends its composition and hands over the final characters as typed text. They
  // go in at offset 1, which shows that the composition had not moved the real caret.
  input().composition.clear();
  input().typed = "\u65E5\u672C";
  frame(text);
  EXPECT_EQ(text, "a\u65E5\u672Cb");
}

TEST_F(TextFieldFrames, ShowsTheHintOnlyWhileEmpty) {
  std::string text;
  // Two colours found nowhere else, so hint and text can be told apart by counting glyphs of each
  // colour.
  const TextFieldOptions options{.hint = "Search apps", .text_color = Color32{4, 5, 6, 255},
                                 .hint_color = Color32{1, 2, 3, 255}};
  const auto quads_in = [&](Color32 colour) {
    int n = 0;
    for (const testing::Quad& q : testing::glyph_quads(frames_.frame({}, [&](UiContext& context) {
           Ui ui(context, {{0, 0}, {400, 100}}, LayoutDirection::LeftToRight, "fields");
           show_text_field(ui, text, options);
         }))) {
      n += q.colour == to_straight_u32(colour) ? 1 : 0;
    }
    return n;
  };
  // The hint has eleven characters, but its space paints no glyph, which leaves ten.
  EXPECT_EQ(quads_in(*options.hint_color), 10);
  text = "abc";
  EXPECT_EQ(quads_in(*options.hint_color), 0);
  EXPECT_EQ(quads_in(*options.text_color), 3);
}

TEST_F(TextFieldFrames, DisabledFieldTakesNoKeyboard) {
  std::string text = "abc";
  TextFieldResponse r;
  // Drawn without the fixture's frame(), because the area has to be disabled after it is made and
  // before the field is shown.
  frames_.frame({}, [&](UiContext& context) {
    Ui ui(context, {{0, 0}, {400, 100}}, LayoutDirection::LeftToRight, "fields");
    ui.disable();
    r = show_text_field(ui, text, {.request_focus = true});
  });
  EXPECT_FALSE(r.focused);
  EXPECT_FALSE(frames_.requests().text_input_area());
  // The field is still logged as a text field, marked as not enabled, so its state can be read
  // from the record.
  const auto records = frames_.widget_log().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].info.kind, WidgetKind::TextEdit);
  EXPECT_FALSE(records[0].info.enabled);
}

}  // namespace
}  // namespace qo::ui
