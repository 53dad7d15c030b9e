// Where a menu's popup stands inside the window. A popup hangs from an
// anchor (the title or button that opened it, the pointer of a context
// menu, the entry of a submenu); when it does not fit on its usual side it
// goes to the other side of the anchor, and what still sticks out is moved
// back inside. Right to left mirrors every side.
//
// Plain arithmetic over rectangles in screen points; no toolkit state.
#pragma once

#include <cstdint>

#include "ui/widgets/rect.h"

namespace qo::ui {

enum class MenuSide : std::uint8_t {
  // Under the anchor, its reading edge (left, or right when mirrored) in
  // line with the anchor's; above it, or in line with the other edge, when
  // that does not fit.
  Below,
  // Past the anchor's far side (right, or left when mirrored), its top level
  // with the anchor's; on the near side, or its bottom level with the
  // anchor's, when that does not fit.
  Beside,
};

// The rectangle of a popup of `size` hung from `anchor` on `side` and kept
// inside `bounds`. Of the two places on an axis the usual one wins when it
// fits or the other does not; when neither fits, the one that leaves more of
// the popup inside. A popup larger than `bounds` keeps its top and its
// reading edge inside.
Rect place_menu(const Rect& anchor, Vec2 size, const Rect& bounds, MenuSide side, bool rtl);

}  // namespace qo::ui
