/*
 * Splits long texts into lines and turns each line, or run of lines, into a typed piece for a
 * visitor. Both readers share `for_each_trimmed_line`, which cuts, repairs and trims. Release
 * notes then classify each line on its own, while text blocks gather plain lines into a paragraph
 * until something ends it. The visitors receive views into the input or into a local buffer, so
 * the vector forms copy each text before the call returns.
 */
#include "ui/i18n/text_blocks.h"

#include "base/utf8.h"
#include "core/unicode_text.h"

namespace qo::ui {
namespace {

// Neither heading prefix is a prefix of the other, since the second character differs, so the
// order of the two tests doesn't matter. "### x" matches neither and becomes paragraph text.
constexpr std::string_view kLevelTwoHeading = "## ";
constexpr std::string_view kLevelOneHeading = "# ";
constexpr std::string_view kTextBlockBullet = "- ";
constexpr std::string_view kNoteBullets[] = {"- ", "* "};
// The first four bytes of `kChangeAddressMarker`. Skipping only these keeps the scheme in the
// address, so the two constants must change together.
constexpr std::string_view kChangeAddressLead = " in ";

// Calls `visit` with each line of `text`, trimmed and well-formed. A line
// feed is never part of a multi-byte sequence, so repairing line by line
// gives what repairing the whole text would.
void for_each_trimmed_line(std::string_view text, const std::function<void(std::string_view)>& visit) {
  // Holds a line only when it needed repair; sound lines are passed on as views of `text`. The
  // next repair overwrites it, which ends the life of the views handed out before.
  std::string repaired;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!is_valid_utf8(line)) {
      repaired = utf8_lossy(line);
      line = repaired;
    }
    visit(core::trim_unicode_white_space(line));
    // Tested after the visit, so the piece behind the last line feed counts as a line too: "a\n"
    // gives "a" and an empty line, and an empty text gives one empty line.
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

NoteLine classify_note_line(std::string_view line) {
  if (line.empty()) return {NoteLineKind::Space, {}, std::nullopt};
  // No space is needed after the marks: "#42 fixed" is a heading with the text "42 fixed". A line
  // of marks alone gives a heading with an empty text.
  if (line.starts_with('#')) {
    const std::size_t marks = line.find_first_not_of('#');
    const std::string_view rest = marks == std::string_view::npos ? std::string_view{} : line.substr(marks);
    return {NoteLineKind::Heading, core::trim_unicode_white_space(rest), std::nullopt};
  }
  for (const std::string_view bullet : kNoteBullets) {
    if (!line.starts_with(bullet)) continue;
    const std::string_view item = line.substr(bullet.size());
    // Only the first marker counts. If a space follows anywhere after it, the whole item stays
    // text, even when a second marker ends the item. For "Fix" followed by the marker, `match` is
    // 3: the text is the first 3 bytes and the address starts at byte 3 + 4 = 7.
    const std::size_t match = item.find(kChangeAddressMarker);
    if (match != std::string_view::npos &&
        item.find(' ', match + kChangeAddressMarker.size()) == std::string_view::npos) {
      return {NoteLineKind::Bullet, item.substr(0, match), item.substr(match + kChangeAddressLead.size())};
    }
    return {NoteLineKind::Bullet, item, std::nullopt};
  }
  // The bullet test above doesn't take this line, as its second character is "*" and not a space.
  if (line.starts_with(kFullChangelogMarker)) {
    return {NoteLineKind::FullChangelog, {}, core::trim_unicode_white_space(line.substr(kFullChangelogMarker.size()))};
  }
  return {NoteLineKind::Plain, line, std::nullopt};
}

}  // namespace

bool release_notes_are_empty(std::string_view notes) { return core::trim_unicode_white_space(notes).empty(); }

void for_each_note_line(std::string_view notes, const std::function<void(const NoteLine&)>& visit) {
  for_each_trimmed_line(notes, [&](std::string_view line) { visit(classify_note_line(line)); });
}

std::vector<OwnedNoteLine> parse_release_notes(std::string_view notes) {
  std::vector<OwnedNoteLine> lines;
  // Without this, a blank text would yield `Space` entries, one for each of its lines.
  if (release_notes_are_empty(notes)) return lines;
  for_each_note_line(notes, [&](const NoteLine& line) {
    lines.push_back({line.kind, std::string(line.text),
                     line.address ? std::optional<std::string>(std::string(*line.address)) : std::nullopt});
  });
  return lines;
}

std::string change_link_text(std::string_view address) {
  const std::size_t slash = address.rfind('/');
  return "#" + std::string(slash == std::string_view::npos ? address : address.substr(slash + 1));
}

void for_each_text_block(std::string_view text, const std::function<void(const TextBlock&)>& visit) {
  std::string paragraph;
  const auto emit_paragraph = [&] {
    if (paragraph.empty()) return;
    // The block views `paragraph`, so the buffer is cleared only after the visitor has returned.
    visit({TextBlockKind::Paragraph, paragraph, 0});
    paragraph.clear();
  };
  for_each_trimmed_line(text, [&](std::string_view line) {
    if (line.empty()) {
      emit_paragraph();
    } else if (line.starts_with(kLevelTwoHeading)) {
      emit_paragraph();
      // Never empty: the line is already trimmed, so something other than white space follows the
      // prefix. A bare "## " arrives here as "##" and counts as paragraph text.
      visit({TextBlockKind::Heading, core::trim_unicode_white_space(line.substr(kLevelTwoHeading.size())), 2});
    } else if (line.starts_with(kLevelOneHeading)) {
      emit_paragraph();
      visit({TextBlockKind::Heading, core::trim_unicode_white_space(line.substr(kLevelOneHeading.size())), 1});
    } else if (line.starts_with(kTextBlockBullet)) {
      emit_paragraph();
      visit({TextBlockKind::Bullet, core::trim_unicode_white_space(line.substr(kTextBlockBullet.size())), 0});
    } else {
      if (!paragraph.empty()) paragraph.push_back(' ');
      paragraph.append(line);
    }
  });
  // A paragraph that runs to the end of the text has no blank line to end it.
  emit_paragraph();
}

std::vector<OwnedTextBlock> parse_text_blocks(std::string_view text) {
  std::vector<OwnedTextBlock> blocks;
  for_each_text_block(text, [&](const TextBlock& block) {
    blocks.push_back({block.kind, std::string(block.text), block.level});
  });
  return blocks;
}

}  // namespace qo::ui
