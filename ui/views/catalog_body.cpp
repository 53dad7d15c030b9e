/*
 * Stacks the body's parts from top to bottom each frame and gives the product list the height that
 * remains. The launcher's and the feed's messages share `strip`, which draws a callback's
 * contents, measures them and only then reserves the place, so what follows starts below their
 * true height. The callbacks can change the application's state while they run. For that reason
 * the records they show are copied first, and the catalogue list is fetched again after the
 * controls above it.
 */
#include "ui/views/catalog_body.h"

#include <imgui.h>

#include <algorithm>
#include <functional>
#include <string>

#include "ui/design/palette.h"
#include "ui/i18n/languages.h"
#include "ui/shell/launcher_update.h"
#include "ui/shell/notice_banner.h"
#include "ui/state/catalogue_list.h"
#include "ui/state/window_catalogue.h"
#include "ui/views/card_grid.h"
#include "ui/views/classic_views.h"
#include "ui/widgets/scroll_area.h"
#include "ui/widgets/spacing.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

struct StripLook {
  Color32 fill;
  Color32 stroke;
  Margin margin;
  float space_after = 0;
};

// One base colour gives both parts. Its own alpha is dropped first, so only the opacities here
// count: the fill is stronger in a dark palette, 26 against 18, while the outline has 153 in both.
StripLook tinted_strip(Color32 base, bool dark, float space_after) {
  const Color32 opaque{base.r, base.g, base.b, 255};
  return {with_opacity(opaque, dark ? 26 : 18), with_opacity(opaque, 153), {16, 16, 10, 10}, space_after};
}

// `contents` in a column inside the strip's margins, then the strip's fill
// and outline under it, as tall as what was drawn.
void strip(Ui& ui, const StripLook& look, bool rtl, const std::function<void(Ui&)>& contents) {
  ImDrawList& list = *ImGui::GetWindowDrawList();
  // The background can be sized only after the contents are drawn, yet must lie under them. The
  // contents therefore go to channel 1 and the background later to channel 0, which the merge puts
  // first.
  ImDrawListSplitter splitter;
  splitter.Split(&list, 2);
  splitter.SetCurrentChannel(&list, 1);
  const float width = ui.available_width();
  const float top = ui.min_rect().height() > 0 ? ui.min_rect().max.y + ui.item_spacing() : ui.max_rect().min.y;
  // The right edge never falls left of the left one: with margins of 16 and a width of 20 the room
  // is 0 wide, not negative.
  const Rect room{{ui.max_rect().min.x + look.margin.left, top + look.margin.top},
                  {ui.max_rect().min.x + std::max(look.margin.left, width - look.margin.right), top + 1e6F}};
  Ui inner = ui.child(room, rtl ? ColumnAlign::Right : ColumnAlign::Left);
  contents(inner);
  const float height = inner.min_rect().height() + look.margin.top + look.margin.bottom;
  splitter.SetCurrentChannel(&list, 0);
  // Reserves the strip in the outer column, which the child column left where it was; margins of
  // 10 around contents of 40 make it 60 high.
  const Response place = ui.allocate_exact_size({width, height}, Sense::Hover);
  ui.painter().rect(place.rect, {}, look.fill, Stroke{1, look.stroke});
  splitter.Merge(&list);
  add_space(ui, look.space_after);
}

void launcher_strips(Ui& ui, UiApp& app, const Palette& palette, bool newer, bool rtl) {
  const bool dark = palette.dark != 0;
  if (newer && app.self_update_failure) {
    // A copy: its buttons drop the record.
    const auto failure = *app.self_update_failure;
    strip(ui, tinted_strip(palette.danger, dark, 10), rtl,
          [&](Ui& inner) { show_self_update_failure(inner, app, failure, !rtl); });
  }
  if (!app.launcher_offer) return;
  // The rows below are handed `app` as well, so the copy keeps the offer whole whatever they
  // change there.
  const core::Release offer = *app.launcher_offer;
  strip(ui, tinted_strip(palette.accent, dark, 14), rtl, [&](Ui& inner) {
    if (newer) {
      show_launcher_update_rows(inner, app, offer, rtl);
      return;
    }
    inner.add_row({inner.available_width(), inner.style().spacing.interact_size.y}, CrossAlign::Center, [&](Ui& row) {
      Ui line = row.child(row.max_rect(), rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight,
                          CrossAlign::Center);
      launcher_update_offer(line, palette.strong_text, palette.muted_text, palette.accent, offer, app);
    });
  });
}

void feed_notices(Ui& ui, UiApp& app, const Palette& palette, bool rtl) {
  const StripLook look{palette.raised_surface, palette.hairline, {14, 14, 10, 10}, 8};
  // Copies: "Dismiss" changes the set the notices are chosen by.
  std::vector<core::FeedNotice> shown;
  // The pointers are followed only here, before the first banner can change the dismissed set.
  for (const core::FeedNotice* notice : notices_to_show(app)) shown.push_back(*notice);
  for (const core::FeedNotice& notice : shown) {
    strip(ui, look, rtl, [&](Ui& inner) {
      notice_banner(inner, notice, app.settings.dismissed_notices, palette.strong_text, palette.muted_text);
    });
  }
}

void view_title(Ui& ui, const UiApp& app, std::span<const NavigationEntry> entries, bool rtl) {
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const NavigationEntry& e) {
    return e.id == app.settings.qorvel.selected_navigation;
  });
  // Without a matching entry neither the title nor its space is added.
  if (found == entries.end()) return;
  show_heading_label(ui, found->label, !rtl);
  add_space(ui, 8);
}

}  // namespace

void catalog_body(Ui& ui, UiApp& app, FrameContext& frame, std::span<const NavigationEntry> entries) {
  // Comes before the settings are read below, so that whatever it changes there already counts in
  // this frame.
  fall_back_from_empty_hidden(app.settings);
  const Palette& palette = palette_in_force(ui);
  const bool rtl = current_language().code == "ar";
  const bool newer = window_profile().publishable;

  launcher_strips(ui, app, palette, newer, rtl);
  feed_notices(ui, app, palette, rtl);
  // Meant for the filter row only; past it, use `shown`.
  const CatalogueList& list = frame_catalogue_list(frame, app);
  if (newer) {
    view_title(ui, app, entries, rtl);
  } else {
    ui.add_row({ui.available_width(), ui.style().spacing.interact_size.y}, CrossAlign::Center, [&](Ui& row) {
      Ui line = row.child(row.max_rect(), rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight,
                          CrossAlign::Center);
      filter_row(line, app, frame, list.statuses);
    });
  }
  add_space(ui, 18);

  // The list may change under the controls drawn above; it is taken again.
  const CatalogueList& shown = frame_catalogue_list(frame, app);
  const float top = ui.min_rect().height() > 0 ? ui.min_rect().max.y + ui.item_spacing() : ui.max_rect().min.y;
  // With the body ending at 700 and the list starting at 180 it gets 520. Starting at 680 it gets
  // 64 rather than 20 and reaches past the body's end.
  const float height = std::max(64.0F, ui.max_rect().max.y - top);
  // The classic table scrolls by itself, so no second scroll area goes around it. In the newer
  // design the same setting leads to the framed list, which does need one.
  if (!newer && app.settings.view == ViewMode::Table) {
    card_grid(ui, app, frame, shown.rows, shown.statuses, palette.muted_text, height);
    return;
  }
  show_scroll_area(ui, "catalogue", height, rtl ? ColumnAlign::Right : ColumnAlign::Left, [&](Ui& inside) {
    card_grid(inside, app, frame, shown.rows, shown.statuses, palette.muted_text, height);
  });
}

}  // namespace qo::ui
