// The updates strip of the page design: the toolbar row with the search
// field, and under it one line on where updates stand once a check has
// finished (a failed check with "Retry", the count with "Update all", or the
// all-clear with the time of the last check). What the line says is decided
// in ui/state/updates_strip.h; this draws it and runs its button.
//
// Immediate mode: main thread, inside a frame; nothing is kept between frames
// except the search field's caret and focus, under its one fixed id.
#pragma once

#include <string>
#include <string_view>

#include "ui/state/frame_context.h"
#include "ui/state/ui_app.h"
#include "ui/state/updates_strip.h"
#include "ui/text/color.h"
#include "ui/widgets/text_field.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// The whole strip in `ui`, top to bottom, against the interface's start
// edge. Takes Ctrl+F itself: that frame the search field takes the keyboard.
void show_updates_strip(Ui& ui, UiApp& app, FrameContext& frame);

// The strip's button for `button` (nothing for None), read from the right in
// Arabic. "Retry" marks a check running and starts a user-requested one;
// "Update all" leaves a review request for every product that can be
// updated now, which opens the review of updates.
void show_strip_button(Ui& ui, StripMessage::Button button, UiApp& app, FrameContext& frame);

// The toolbar's search field over `text`: a rounded single-line field
// `width` wide and at least 36 high, with room for the magnifier on the
// leading side (the right when `rtl`). Escape clears the text. With
// `request_focus` it takes the keyboard in this frame.
TextFieldResponse show_search_field(Ui& ui, std::string& text, std::string_view hint, Color32 background,
                                    Color32 text_color, Color32 focus, bool rtl, float width,
                                    bool request_focus = false);

}  // namespace qo::ui
