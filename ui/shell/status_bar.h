// The status bar at the bottom of the window: from the right edge the
// platform that downloads are for (when the bar is wide enough), the maker's
// social links, the community and site links, and then the check line: when
// the last update check ran (and, in the classic design, from which
// sources), with the note while the code host's request limit is hit. Every
// text is cut with "…" to the room it gets (`elided_label`).
//
// Immediate mode: main thread, inside a frame; nothing is kept.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/state/status_bar_texts.h"
#include "ui/state/ui_app.h"
#include "ui/text/color.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// What `status_bar_pieces` draws; the texts are drawn as given.
struct StatusBarInput {
  // The text at the right edge (the platform), shown only when the flag is set.
  bool show_status = false;
  std::string status_text;
  Color32 status_color;
  float icon_size = 16;  // of the social links
  // The links: each label opens its address, which is its hover text.
  std::vector<StatusLink> labels;
  Color32 label_color;
  float label_spacing = 0;
  // The check line: in the first colour when `use_first_color`, else the second.
  std::string leading_label;
  Color32 leading_first_color;
  Color32 leading_second_color;
  bool use_first_color = true;
  // The request-limit note after it: long and short form.
  std::optional<std::pair<std::string, std::string>> notice;
  Color32 notice_color;
  float notice_gap = 0;  // the space that follows the note
};

// Fills the bar's area from the window state: the texts of
// `status_bar_texts.h`, the room test over the area's width, and the
// palette's text (classic check line), muted (newer check line), subtle
// (platform), accent-hover (links) and warning (note) colours.
void show_status_bar(Ui& ui, UiApp& app);

// Draws `input` over the whole of `ui`'s rectangle, from its right edge,
// items centred on its middle line.
void status_bar_pieces(Ui& ui, const StatusBarInput& input);

// A tooltip's text wrapped at the tooltip width, read from the right and
// aligned right exactly when `left_to_right` is clear.
void wrapped_bidi_tooltip_body(Ui& tooltip, std::string_view text, bool left_to_right);

}  // namespace qo::ui
