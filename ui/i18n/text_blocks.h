// The two small mark-ups the window draws long texts in, as pure readers:
// release notes (headings, bullet items that may end with a change address,
// a full-changelog link, blank lines) and text blocks (paragraphs, headings
// of two levels, bullet items). The renderers read a text again every frame
// through the visitors; the vector forms are for callers that keep the
// result.
//
// Lines end at a line feed, a carriage return before it is dropped, and
// every line is trimmed of Unicode White_Space. Ill-formed UTF-8 reads as
// U+FFFD, so every text handed out is well-formed; nothing here fails. The
// readers keep no more than one line (or one paragraph) of their own at a
// time, whatever the size of the text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qo::ui {

// What a line of release notes is, in the order lines are tested.
enum class NoteLineKind : std::uint8_t {
  Space,          // an empty line
  Heading,        // "#" (any number of them) and its text
  Bullet,         // "- " or "* ", its text and perhaps a change address
  FullChangelog,  // "**Full Changelog**: " and an address
  Plain,          // anything else
};

// One line of release notes. `text` is a heading's or bullet item's text or
// a plain line; `address` is a bullet's change address (from " in https://"
// to the end of an item with no space after it) or the full changelog's.
struct NoteLine {
  NoteLineKind kind = NoteLineKind::Plain;
  std::string_view text;
  std::optional<std::string_view> address;
};

// The same, owning its texts.
struct OwnedNoteLine {
  NoteLineKind kind = NoteLineKind::Plain;
  std::string text;
  std::optional<std::string> address;
  friend bool operator==(const OwnedNoteLine&, const OwnedNoteLine&) = default;
};

// A bullet item's change address is introduced by this; the address starts
// after its leading " in ".
inline constexpr std::string_view kChangeAddressMarker = " in https://";
// A full-changelog line starts with this, letter case as written.
inline constexpr std::string_view kFullChangelogMarker = "**Full Changelog**: ";

// True when `notes` holds nothing but white space: the window then says
// that no notes were published.
bool release_notes_are_empty(std::string_view notes);

// Calls `visit` for each line of `notes` in order, one call a line. The
// views live only during the call.
void for_each_note_line(std::string_view notes, const std::function<void(const NoteLine&)>& visit);

// Every line of `notes`; nothing when they are empty
// (`release_notes_are_empty`).
std::vector<OwnedNoteLine> parse_release_notes(std::string_view notes);

// The link text of a change address: "#" and its last "/"-separated segment
// ("#42" for ".../pull/42", "#" alone for an address ending in "/").
std::string change_link_text(std::string_view address);

// What a block of a text block is.
enum class TextBlockKind : std::uint8_t { Paragraph, Heading, Bullet };

// One block, in text order: a paragraph (its lines joined by single spaces),
// a heading of `level` 1 ("# ") or 2 ("## "), or a bullet item ("- "). Its
// text is never empty.
struct TextBlock {
  TextBlockKind kind = TextBlockKind::Paragraph;
  std::string_view text;
  int level = 0;  // headings only
};

struct OwnedTextBlock {
  TextBlockKind kind = TextBlockKind::Paragraph;
  std::string text;
  int level = 0;
  friend bool operator==(const OwnedTextBlock&, const OwnedTextBlock&) = default;
};

// Calls `visit` for each block of `text` in order. A blank line ends a
// paragraph; a heading or bullet item ends the paragraph before it; "###"
// and "* " start ordinary paragraph text. The views live only during the
// call.
void for_each_text_block(std::string_view text, const std::function<void(const TextBlock&)>& visit);

std::vector<OwnedTextBlock> parse_text_blocks(std::string_view text);

}  // namespace qo::ui
