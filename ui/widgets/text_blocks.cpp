/*
 * Draws release notes and longer texts by handing each parsed piece to a label, a row or a link
 * button, in the order the text has them. Notes come through `for_each_note_line` and longer texts
 * through `for_each_text_block`; the callback draws a piece as it arrives, so nothing is stored.
 * Two directions are kept apart: the one the column is laid out in, which picks the edge to align
 * to, and the one a text itself reads in, which for plain lines and bullet items of the notes is
 * asked for each text.
 */
#include "ui/widgets/spacing.h"
#include "ui/widgets/text_blocks.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/design/palette.h"
#include "ui/i18n/product_texts.h"
#include "ui/i18n/text_blocks.h"
#include "ui/i18n/translate.h"
#include "ui/text/font_definitions.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/product_texts.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

constexpr std::string_view kBulletMark = "\u2022";
constexpr float kBlankLineSpace = 2;
constexpr float kHeadingSpace = 6;
constexpr float kNotesHeadingSize = 16;
constexpr float kLevelOneHeadingSize = 20;
constexpr float kLevelTwoHeadingSize = 17;
constexpr float kBulletRowSpacing = 4;
// A label never wraps narrower than this (as `show_bidi_label` does).
constexpr float kLeastWrapWidth = 10;

BidiAlign start_edge(bool right_to_left) { return right_to_left ? BidiAlign::Right : BidiAlign::Left; }

// The allocated area has no width, so a gap moves the next widget down without asking the column
// for more room across.
void add_gap(Ui& ui, float height) { ui.allocate_exact_size({0, height}, Sense::Hover); }

// NaN needs its own test: `std::max(NaN, 10)` compares false and would hand the NaN on as the wrap
// width. A room of 4 gives 10, a room of 300 stays 300.
float wrap_width(const Ui& ui) {
  const float available = ui.available_width();
  return std::isnan(available) ? kLeastWrapWidth : std::max(available, kLeastWrapWidth);
}

}  // namespace

// Only a text of no length counts as not fetched. Blank notes go on to `release_notes_view`, which
// has its own sentence for them.
void release_notes_body(Ui& ui, std::string_view notes) {
  if (!notes.empty()) {
    release_notes_view(ui, notes);
    return;
  }
  // The sentence is the program's own, so it reads in the interface's direction, while its edge
  // comes from the layout of the column.
  const bool rtl = interface_reads_right_to_left();
  show_bidi_label(ui,
                  translate("These notes weren't fetched (GitHub's request limit was reached). They're on the release "
                            "page."),
                  rtl, body_font(ui), LabelTone::Normal, start_edge(ui.prefers_right_to_left()));
}

void release_notes_text(Ui& ui, const core::Release& release) { show_text_block(ui, pick_localized_text(release)); }

void release_notes_view(Ui& ui, std::string_view notes) {
  const Palette& palette = palette_in_force(ui);
  const bool area_rtl = ui.prefers_right_to_left();
  const BidiAlign align = start_edge(area_rtl);
  const FontId body = body_font(ui);
  if (release_notes_are_empty(notes)) {
    show_bidi_label(ui, translate("No notes were published with this release."), interface_reads_right_to_left(), body,
                    palette.muted_text, align);
    return;
  }
  for_each_note_line(notes, [&](const NoteLine& line) {
    switch (line.kind) {
      case NoteLineKind::Space:
        add_gap(ui, kBlankLineSpace);
        break;
      case NoteLineKind::Heading: {
        add_gap(ui, kHeadingSpace);
        LayoutJob job = show_display_heading(line.text, palette.strong_text, kNotesHeadingSize);
        job.wrap_width = wrap_width(ui);
        show_job_label(ui, job);
        break;
      }
      case NoteLineKind::Bullet:
        // Top alignment keeps the bullet beside the first line when the item's text wraps.
        ui.add_row({ui.available_width(), 0}, CrossAlign::Top, [&](Ui& row) {
          release_note_link(palette.subtle_text, palette.text, line.text, line.address, row);
        });
        break;
      case NoteLineKind::FullChangelog:
        add_gap(ui, kHeadingSpace);
        show_link_button(ui, translate("Full changelog"), line.address.value_or(std::string_view{}));
        break;
      case NoteLineKind::Plain:
        // Downloaded lines read in the direction of their own first letter.
        show_bidi_label(ui, line.text, paragraph_reads_right_to_left(line.text, area_rtl), body, palette.muted_text,
                        align);
        break;
    }
  });
}

// Goes along the row in three steps: the mark, the text, then the link if there is an address. The
// mark's response is kept because the link is centred on its height.
void release_note_link(Color32 bullet_color, Color32 text_color, std::string_view text,
                       std::optional<std::string_view> address, Ui& ui) {
  const bool rtl = ui.prefers_right_to_left();
  const BidiAlign align = start_edge(rtl);
  const FontId body = body_font(ui);
  ui.set_item_spacing(kBulletRowSpacing);
  const Response mark = show_bidi_label(ui, kBulletMark, rtl, body, bullet_color, align);
  if (!address) {
    show_bidi_label(ui, text, paragraph_reads_right_to_left(text, rtl), body, text_color, align);
    return;
  }
  // The text wraps short of the link, so the link stays inside the row.
  const std::string link = change_link_text(*address);
  // With 300 left, a link 50 wide and a spacing of 4, the text gets 246. In a very narrow row the
  // result can be negative, and the least wrap width takes its place.
  const float room = ui.available_width() - measure_link_button_width(ui.context(), link, *address) - kBulletRowSpacing;
  ui.add_row({std::max(room, kLeastWrapWidth), 0}, CrossAlign::Top, [&](Ui& item) {
    show_bidi_label(item, text, paragraph_reads_right_to_left(text, rtl), body, text_color, align);
  });
  // Its smaller text stands on the middle of the item's first line.
  ui.add_row({0, mark.rect.height()}, CrossAlign::Center, [&](Ui& row) { show_link_button(row, link, *address); });
}

void show_text_block(Ui& ui, std::string_view text) {
  // One answer sets both the column's alignment and the direction passed on, so paragraphs and
  // headings agree with the column they stand in.
  const bool rtl = interface_reads_right_to_left();
  ui.add_column({ui.available_width(), 0}, rtl ? ColumnAlign::Right : ColumnAlign::Left,
                [&](Ui& column) { paragraph_block(text, rtl, column); });
}

void paragraph_block(std::string_view text, bool right_to_left, Ui& ui) {
  const BidiAlign align = start_edge(right_to_left);
  const FontId body = body_font(ui);
  for_each_text_block(text, [&](const TextBlock& block) {
    switch (block.kind) {
      case TextBlockKind::Heading:
        add_gap(ui, kHeadingSpace);
        show_bidi_label(
            ui, block.text, right_to_left,
            FontId{block.level == 1 ? kLevelOneHeadingSize : kLevelTwoHeadingSize, std::string(kProportionalFamily)},
            LabelTone::Strong, align);
        break;
      case TextBlockKind::Bullet:
        ui.add_row({ui.available_width(), ui.style().spacing.interact_size.y}, CrossAlign::Top,
                   [&](Ui& row) { bullet_line(block.text, row); });
        break;
      case TextBlockKind::Paragraph:
        show_bidi_label(ui, block.text, right_to_left, body, LabelTone::Normal, align);
        break;
    }
  });
}

// Asks for the interface's direction itself instead of taking the `right_to_left` of
// `paragraph_block`. The two agree when that argument is the interface's direction, as
// `show_text_block` passes it.
void bullet_line(std::string_view text, Ui& ui) {
  const bool rtl = interface_reads_right_to_left();
  const BidiAlign align = start_edge(rtl);
  const FontId body = body_font(ui);
  show_bidi_label(ui, kBulletMark, rtl, body, LabelTone::Normal, align);
  show_bidi_label(ui, text, rtl, body, LabelTone::Normal, align);
}

}  // namespace qo::ui
