/*
 * Checks two line-based parsers, one for release notes and one for general text, and the short
 * text of a change link. Each table pairs an input with the complete expected list, so order,
 * count and trimming are compared as well as kinds. The parsers differ on purpose in these tables:
 * release notes keep one entry per line, blank ones included, while text blocks join lines into
 * paragraphs and drop blanks.
 */
#include "ui/i18n/text_blocks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qo::ui {

// Shown by gtest when a case fails.
void PrintTo(const OwnedNoteLine& line, std::ostream* out) {
  *out << "{" << static_cast<int>(line.kind) << ", \"" << line.text << "\"";
  // Printed only when present, so a missing address and an empty one look different in a failure
  // message.
  if (line.address) *out << ", \"" << *line.address << "\"";
  *out << "}";
}

void PrintTo(const OwnedTextBlock& block, std::ostream* out) {
  *out << "{" << static_cast<int>(block.kind) << ", \"" << block.text << "\", " << block.level << "}";
}

namespace {

using Kind = NoteLineKind;
using Block = TextBlockKind;

// Leaving out the address means the line must carry no link at all, which does not compare equal
// to an empty address.
OwnedNoteLine note(Kind kind, std::string text, std::optional<std::string> address = std::nullopt) {
  return {kind, std::move(text), std::move(address)};
}

TEST(ReleaseNotes, ClassifiesEachLineInOrder) {
  struct Case {
    std::string notes;
    std::vector<OwnedNoteLine> lines;
  };
  const std::vector<Case> cases = {
      {"# Studio 2.1", {note(Kind::Heading, "Studio 2.1")}},
      {"## What's new", {note(Kind::Heading, "What's new")}},
      {"####   Deep  ", {note(Kind::Heading, "Deep")}},
      {"#NoSpace", {note(Kind::Heading, "NoSpace")}},
      {"- Faster start", {note(Kind::Bullet, "Faster start")}},
      {"* Faster start", {note(Kind::Bullet, "Faster start")}},
      {"-Faster start", {note(Kind::Plain, "-Faster start")}},
      {"- Fix crash by @ana in https://example.org/pull/42",
       {note(Kind::Bullet, "Fix crash by @ana", "https://example.org/pull/42")}},
      {"* Fix in https://example.org/pull/", {note(Kind::Bullet, "Fix", "https://example.org/pull/")}},
      // A space after the address: no link, the whole rest is the text.
      {"- Fix crash in https://example.org/pull/42 (thanks)",
       {note(Kind::Bullet, "Fix crash in https://example.org/pull/42 (thanks)")}},
      // Only the first " in https://" counts.
      {"- A in https://a.example/1 in https://b.example/2",
       {note(Kind::Bullet, "A in https://a.example/1 in https://b.example/2")}},
      {"- Fix in http://example.org/pull/42", {note(Kind::Bullet, "Fix in http://example.org/pull/42")}},
      {"**Full Changelog**: https://example.org/compare/v1...v2",
       {note(Kind::FullChangelog, "", "https://example.org/compare/v1...v2")}},
      {"  **Full Changelog**:   https://example.org/c  ", {note(Kind::FullChangelog, "", "https://example.org/c")}},
      {"**Full changelog**: https://example.org/compare/v1...v2",
       {note(Kind::Plain, "**Full changelog**: https://example.org/compare/v1...v2")}},
      {"**Full Changelog**:", {note(Kind::Plain, "**Full Changelog**:")}},
      {"Thanks to everyone.", {note(Kind::Plain, "Thanks to everyone.")}},
      {"# A\r\n\r\n- b\r\nc",
       {note(Kind::Heading, "A"), note(Kind::Space, ""), note(Kind::Bullet, "b"), note(Kind::Plain, "c")}},
      {"a\n \t\nb\n", {note(Kind::Plain, "a"), note(Kind::Space, ""), note(Kind::Plain, "b"), note(Kind::Space, "")}},
      {" \n\t\r\n  ", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notes);
    EXPECT_EQ(parse_release_notes(c.notes), c.lines);
    // The quick emptiness test must agree with the parser, including for notes that hold only
    // blanks and line breaks.
    EXPECT_EQ(release_notes_are_empty(c.notes), c.lines.empty());
  }
}

TEST(ReleaseNotes, IllFormedBytesReadAsReplacementCharacters) {
  // The literal is split after \xFF because the following b is a hex digit and would join the
  // escape. The cut-off sequence \xE2\x82 becomes one replacement character, not two, and does not
  // stop the address from being a link.
  EXPECT_EQ(parse_release_notes("- a\xFF"
                                "b in https://x.example/\xE2\x82\n# \xC3"),
            (std::vector<OwnedNoteLine>{note(Kind::Bullet, "a\uFFFDb", "https://x.example/\uFFFD"),
                                        note(Kind::Heading, "\uFFFD")}));
}

// The text is whatever follows the last slash. A trailing slash leaves just "#", and without a
// path the last slash is the one before the host.
TEST(ReleaseNotes, ChangeLinkTextIsTheLastSegment) {
  EXPECT_EQ(change_link_text("https://example.org/pull/42"), "#42");
  EXPECT_EQ(change_link_text("https://example.org/pull/"), "#");
  EXPECT_EQ(change_link_text("https://example.org"), "#example.org");
}

// Only # and ## followed by a space make headings, and only "-" makes a bullet; other markers stay
// paragraph text. Headings and bullets end a paragraph without a blank line, and a line after a
// bullet starts a new paragraph. Level is 1 or 2 for headings and 0 otherwise.
TEST(TextBlocks, ParsesParagraphsHeadingsAndBullets) {
  struct Case {
    std::string text;
    std::vector<OwnedTextBlock> blocks;
  };
  const std::vector<Case> cases = {
      {"one\n  two \nthree", {{Block::Paragraph, "one two three", 0}}},
      {"one\n\ntwo", {{Block::Paragraph, "one", 0}, {Block::Paragraph, "two", 0}}},
      {"one\n \t \n\n\ntwo", {{Block::Paragraph, "one", 0}, {Block::Paragraph, "two", 0}}},
      {"# Title", {{Block::Heading, "Title", 1}}},
      {"## Part  ", {{Block::Heading, "Part", 2}}},
      {"### Deep", {{Block::Paragraph, "### Deep", 0}}},
      {"#Title", {{Block::Paragraph, "#Title", 0}}},
      {"* star", {{Block::Paragraph, "* star", 0}}},
      {"-   item  ", {{Block::Bullet, "item", 0}}},
      {"intro\n# Head\nbody\n- a\n- b\nafter",
       {{Block::Paragraph, "intro", 0},
        {Block::Heading, "Head", 1},
        {Block::Paragraph, "body", 0},
        {Block::Bullet, "a", 0},
        {Block::Bullet, "b", 0},
        {Block::Paragraph, "after", 0}}},
      {"a\r\nb\r\n\r\n## c\r\n", {{Block::Paragraph, "a b", 0}, {Block::Heading, "c", 2}}},
      {"\u0645\u0631\u062D\u0628\u0627\n\u0628\u0643\u0645",
       {{Block::Paragraph, "\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645", 0}}},
      {"x\xF0\x9F\nx", {{Block::Paragraph, "x\uFFFD x", 0}}},
      {"\n \n", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_text_blocks(c.text), c.blocks);
  }
}

}  // namespace
}  // namespace qo::ui
