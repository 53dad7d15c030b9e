// A libFuzzer program over the release-notes reader. It checks what the
// renderer relies on: one classified line for each line of the notes, every
// text well-formed and trimmed, and addresses only where the notes put them:
// after " in https://" at the end of a bullet item with no space after it, or
// after the full-changelog marker.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/i18n/fuzz/fuzz_checks.h"
#include "ui/i18n/text_blocks.h"

namespace {

using namespace qo::ui;
using qo::ui::fuzz::check;

void check_line(const NoteLine& line, const std::string& source) {
  check(qo::is_valid_utf8(line.text), "texts are well-formed");
  check(!line.address || qo::is_valid_utf8(*line.address), "addresses are well-formed");
  switch (line.kind) {
    case NoteLineKind::Space:
      check(source.empty() && line.text.empty() && !line.address, "only an empty line is space");
      break;
    case NoteLineKind::Heading:
      check(source.starts_with('#') && !line.address, "a heading starts with #");
      check(fuzz::is_trimmed(line.text) && source.ends_with(line.text), "a heading is the line's trimmed end");
      break;
    case NoteLineKind::Bullet: {
      check(source.starts_with("- ") || source.starts_with("* "), "a bullet starts with its mark");
      const std::string_view item = std::string_view(source).substr(2);
      if (!line.address) {
        check(line.text == item, "a bullet without address is its whole item");
        break;
      }
      const std::string_view address = *line.address;
      check(address.starts_with("https://"), "a change address is https");
      check(address.find(' ') == std::string_view::npos, "a change address has no space");
      check(std::string(line.text) + " in " + std::string(address) == item, "text, \" in \" and address are the item");
      check(line.text.find(" in https://") == std::string_view::npos, "the first \" in https://\" splits");
      break;
    }
    case NoteLineKind::FullChangelog:
      check(source.starts_with(kFullChangelogMarker) && line.address.has_value(), "a changelog line has its marker");
      check(fuzz::is_trimmed(*line.address) && source.ends_with(*line.address), "its address is the trimmed rest");
      break;
    case NoteLineKind::Plain:
      check(!line.address && line.text == source, "a plain line is the line");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view notes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> sources = fuzz::trimmed_lines(notes);
  std::size_t seen = 0;
  for_each_note_line(notes, [&](const NoteLine& line) {
    check(seen < sources.size(), "one line of notes for each line");
    check_line(line, sources[seen]);
    ++seen;
  });
  check(seen == sources.size(), "every line is read");
  const bool empty = release_notes_are_empty(notes);
  bool all_space = true;
  for (const std::string& s : sources) all_space = all_space && s.empty();
  check(empty == all_space, "notes are empty exactly when every line is");
  check(parse_release_notes(notes).empty() == empty, "empty notes give no lines");
  return 0;
}
