// A product's action row as the catalogue views and the details drawer draw
// it: the progress bar with its pause and cancel buttons while a job runs,
// else the main button or status label and the "…" button whose popup holds
// the product's context menu; and the open-app notice under a running app.
// What each piece shows is decided in ui/state/action_row.h; this draws it
// and runs the clicks through the window's command path.
//
// Immediate mode: main thread, inside a frame. Between frames only the
// toolkit keeps the menu's open state, under the "…" button's identity.
#pragma once

#include <imgui.h>

#include <string_view>

#include "core/status.h"
#include "ui/state/frame_context.h"
#include "ui/state/ui_app.h"
#include "ui/widgets/menus.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// The row of `row` with `status` in `ui` (a row), `width` points being the
// room it has. `compact` (the catalogue views; clear in the details drawer)
// adds the product's pages to the context menu.
void action_row(Ui& ui, UiApp& app, FrameContext& frame, const ProductRow& row, core::ProductStatus status,
                bool compact, float width);

// The "…" button and, while it is open, its menu.
void action_buttons(Ui& ui, UiApp& app, const ProductRow& row, core::ProductStatus status, bool compact);

// The popup of the product's menu in the current ImGui window, which its
// "…" button opens.
ImGuiID product_menu_id(std::string_view product);

// The popup `id` hung from `anchor` while it is open, at least 200 wide,
// holding the product's context menu.
void product_context_opener(UiContext& context, ImGuiID id, const Rect& anchor, UiApp& app, const ProductRow& row,
                            core::ProductStatus status, bool with_links);

// The entries of the product's context menu in `menu`, drawn in the style
// of `context`; a chosen one acts.
void product_context_menu(Menu& menu, UiContext& context, UiApp& app, const ProductRow& row, core::ProductStatus status, bool with_links);

// An entry that opens `address` in the browser when chosen; an address the
// window does not open leaves it dimmed.
bool link_menu_item(Menu& menu, std::string_view label, std::string_view address);

// The notice under a running app's row in `ui` (a column), with "Switch to
// it" and "Download update" while the app holds its update back.
void open_app_notice(Ui& ui, UiApp& app, FrameContext& frame, const ProductRow& row);

// Shows `text` under the pointer over the control of `response`: over an
// enabled control, or with `over_disabled` over a disabled one. Read from
// the right in Arabic. Gives `response` back.
Response hover_hint(Ui& ui, const Response& response, std::string_view text, bool over_disabled);

}  // namespace qo::ui
