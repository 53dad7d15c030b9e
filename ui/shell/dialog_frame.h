// The window's dialog cards: our own ImGui windows with no title bar, each
// over a backdrop of its own that dims the whole window (black, alpha 100)
// and takes its clicks, centred on the window. Dialogs drawn in one frame
// stack in drawing order; the one drawn last in the previous frame is the
// top-most, the only one Escape closes.
//
// A card is centred by the height its body took in the last frame it was
// drawn (kept in the hand-over store under the dialog's id). In the first
// frame of a dialog never drawn before, the body is laid out unseen and
// untouchable, and the next frame is asked for, as ImGui does for its own
// windows that size themselves.
//
// Immediate mode: main thread, inside a frame, outside or inside another
// ImGui window.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "ui/design/palette.h"
#include "ui/design/style.h"
#include "ui/state/frame_context.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// How a card looks.
struct DialogFrame {
  Color32 fill;
  Stroke stroke;
  Margin inner_margin;
  float corner_radius = 0;
  Shadow shadow;
  friend constexpr bool operator==(const DialogFrame&, const DialogFrame&) = default;
};

// The dialogs' card: fill palette entry 0, stroke 1 in entry 7, margin 24,
// square corners, shadow (0, 8) blurred over 24 in black at alpha 36 (light
// palette) or 140 (dark).
DialogFrame dialog_frame(const Palette& palette);

// The style's own popup frame: the window fill and stroke, the window
// margin, the menus' corner radius and the popup shadow.
DialogFrame popup_frame(const Style& style);

// The backdrop's colour over the whole window.
inline constexpr Color32 kDialogBackdrop{0, 0, 0, 100};

// Draws the dialog `id` (any text; different texts make different
// dialogs): the backdrop over `screen`, then the card centred on it, whose
// body is a column `width` wide (inside the frame's margins) against its
// left edge; the body sets how tall it is. Returns whether the dialog was
// dismissed this frame: a primary click on the backdrop, or Escape while it
// is the top-most dialog and no popup is open (the press is then taken, so
// one Escape closes one dialog). Never when `dismissable` is clear: such a
// dialog closes only through its body's buttons.
bool show_dialog(UiContext& context, FrameContext& frame, std::string_view id, const Rect& screen,
                 const DialogFrame& style, float width, bool dismissable, const std::function<void(Ui&)>& body);

// The name of the ImGui window that holds the card of the dialog `id`.
std::string dialog_window_name(std::string_view id);

// The dialogs' bookkeeping between frames, in the hand-over store.
struct DialogBook {
  int frame = -1;                            // the ImGui frame of the last dialog drawn
  std::string drawn_last;                    // the id drawn last in that frame
  std::string top_most;                      // the id drawn last in the frame before it, if that was the frame before
  std::set<std::string, std::less<>> drawn;  // the ids drawn in that frame
  std::map<std::string, float, std::less<>> heights;  // the height of each body drawn in that frame
};
inline constexpr HandOverKey<DialogBook> kDialogBookKey{"qorvel-dialog-book"};

}  // namespace qo::ui
