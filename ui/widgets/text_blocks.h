// Release notes and text blocks as widgets: the notes of a release line by
// line (headings, bullet items with their change links, the full changelog
// link, blank-line spacing, or a sentence saying there are none), and a
// longer text as paragraphs, two heading levels and bullet items, read from
// the right in Arabic. Texts are parsed again every frame (text_blocks.h of
// ui/i18n); nothing is kept between frames.
//
// The notes are downloaded text: their links open only through
// `show_link_button`, and an address the window does not open is shown as
// plain text. Main thread, inside a frame.
#pragma once

#include <optional>
#include <string_view>

#include "core/install_types.h"
#include "ui/text/color.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// The notes of a release, drawn into the column `ui` one line after the
// other, in the layout of that column (a column aligned right reads from
// the right). Empty or blank notes show "No notes were published with this
// release.".
void release_notes_view(Ui& ui, std::string_view notes);

// The notes text of a release in the release-notes dialog of the classic
// design: `release_notes_view` of it, or, when it is empty, the sentence
// that the notes were not fetched and are on the release page.
void release_notes_body(Ui& ui, std::string_view notes);

// The notes of `release` in the interface language (`pick_localized_text`)
// as a text block, in the release-notes dialog of the newer design.
void release_notes_text(Ui& ui, const core::Release& release);

// One bullet row of the notes, drawn into the row `ui`: a "•" in
// `bullet_color`, the item's text in `text_color` and, when the item has a
// change address, its link "#" + the address's last segment.
void release_note_link(Color32 bullet_color, Color32 text_color, std::string_view text,
                       std::optional<std::string_view> address, Ui& ui);

// A longer text in a column of its own, as wide as the room in `ui`: from
// the right and against the right edge exactly when the interface language
// is Arabic.
void show_text_block(Ui& ui, std::string_view text);

// The blocks of `text` drawn into the column `ui`, which `show_text_block`
// opens: paragraphs, headings of 20 and 17 points and bullet items.
void paragraph_block(std::string_view text, bool right_to_left, Ui& ui);

// One bullet item of a text block, drawn into the row `ui`: a "•", then the
// item's text, in the body font and the text colour, from the right and
// aligned right when the interface language is Arabic.
void bullet_line(std::string_view text, Ui& ui);

}  // namespace qo::ui
