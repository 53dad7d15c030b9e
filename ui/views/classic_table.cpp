/*
 * Draws the sortable table on top of ImGui's table, which supplies scrolling, the fixed header and
 * the column places, while cells, frame and rules are painted here. `classic_table` works out the
 * sizes, reserves and paints the frame, opens the table inside it and fills the header and then
 * the rows in sight. Each cell takes its space from ImGui and gets a `Ui` of its own over the same
 * rectangle. Columns are named in one logical order, and `column_at` turns a place on the screen
 * into such a column, which is how Arabic is mirrored. A header click and the rules between rows
 * are collected on the way and dealt with after the table is closed.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <limits>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/brand_profile.h"
#include "core/qo_version.h"
#include "ui/design/imgui_style.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/status_texts.h"
#include "ui/i18n/translate.h"
#include "ui/shell/action_row.h"
#include "ui/shell/build_badge.h"
#include "ui/state/catalogue_order.h"
#include "ui/state/product_status.h"
#include "ui/state/window_catalogue.h"
#include "ui/text/bidi_layout.h"
#include "ui/text/interface_fonts.h"
#include "ui/views/classic_views.h"
#include "ui/views/view_pieces.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/choice_widgets.h"
#include "ui/widgets/hover.h"
#include "ui/widgets/spacing.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

constexpr float kHeaderHeight = 42;
constexpr float kRowHeight = 62;
constexpr float kFrameMargin = 16;  // left and right, between the frame and the table
constexpr float kMinAppWidth = 220;
constexpr float kHeaderTextSize = 13;
constexpr float kArrowGap = 8;  // from the title's end to the arrow's centre
constexpr float kIconSide = 38;
constexpr float kIconRadius = 8;
constexpr float kIconGap = 4;
constexpr float kNameSize = 16;
constexpr float kCategorySize = 12;
constexpr float kArrowRoom = 12;  // the title's end to the arrow's far side
constexpr std::string_view kDash = "\u2014";
constexpr std::string_view kTableId = "##classic-table";

// The logical order, the same in each language. The values index `kColumns`, so both must be kept
// in step, with the count last.
enum Column : int { kApp, kStatus, kInstalled, kLatest, kReleased, kActions, kColumnCount };

// Apart from the App column the widths add up to 694. The "##" in an id keeps ImGui from showing
// it as text.
struct ColumnSpec {
  const char* id;
  float width;  // 0: the App column's, worked out each frame
  SortKey key;
};
constexpr std::array<ColumnSpec, kColumnCount> kColumns = {{
    {"##app", 0, SortKey::Name},
    {"##status", 176, SortKey::Status},
    {"##installed", 84, SortKey::Installed},
    {"##latest", 84, SortKey::Latest},
    // Wide enough for a Japanese or Arabic date on one line, and for the
    // longest translated update button beside its "…".
    {"##released", 124, SortKey::Released},
    {"##actions", 226, SortKey::Suite},
}};

// The empty title of the actions column also tells `header_cell` to take no clicks there. The
// three titles with the context "column" can be translated apart from the same words used
// elsewhere.
std::string_view column_title(int column) {
  const Language& language = current_language();
  switch (column) {
    case kApp:
      return translate("App");
    case kStatus:
      return translate("Status");
    case kInstalled:
      return translate_in_context(language, "column", "Installed");
    case kLatest:
      return translate_in_context(language, "column", "Latest");
    case kReleased:
      return translate_in_context(language, "column", "Released");
    default:
      return {};
  }
}

bool arabic() { return current_language().code == "ar"; }

// The column shown at `place` from the left: Arabic reads them from the right.
int column_at(int place) { return arabic() ? kColumnCount - 1 - place : place; }

TextDirection reading_direction() { return arabic() ? TextDirection::RightToLeft : TextDirection::LeftToRight; }
LayoutDirection cell_direction() { return arabic() ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight; }
BidiAlign cell_align() { return arabic() ? BidiAlign::Right : BidiAlign::Left; }

// The current cell of the current table, `height` high from its top, and
// the space ImGui's own layout needs to see there.
Rect take_cell(float height) {
  // Read before the dummy item, which moves the cursor on.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(0.0F, ImGui::GetContentRegionAvail().x);
  ImGui::Dummy(ImVec2(width, height));
  return Rect::from_min_size({at.x, at.y}, {width, height});
}

// One header cell; a click leaves the column's key in `clicked`.
void header_cell(UiContext& context, int column, const Settings& settings, std::uint8_t& clicked) {
  // Taken even for the column without a title, so that its header cell has the full height too.
  const Rect cell = take_cell(kHeaderHeight);
  const std::string_view title = column_title(column);
  // The actions column has no title and takes no clicks.
  if (title.empty()) return;
  // The actions column has a key in the table as well, but never gets this far.
  const SortKey key = kColumns[static_cast<std::size_t>(column)].key;

  // The column's number is on the ID stack while the `Ui` is made, which sets apart header cells
  // that all carry the same name.
  ImGui::PushID(column);
  Ui ui(context, cell, cell_direction(), "header", CrossAlign::Center);
  ImGui::PopID();
  const ClipScope clip(cell);
  // The whole cell takes the click, not just the title.
  const Response response = ui.allocate_exact_size(cell.size(), Sense::Click);
  const bool hovered = response.hovered && response.enabled;
  const bool sorted = settings.sort == key;
  const Palette& palette = palette_in_force(ui);

  const Painter painter = ui.painter();
  // A title too wide for its column, with the arrow's room, ends in "…".
  auto galley = layout_display_text(context, title, kMonoFamily, kHeaderTextSize);
  // In a column 84 wide a title of 70 fits with its arrow. One of 75 would need 87 and is cut to
  // at most 72.
  if (galley->width + kArrowRoom > cell.width()) {
    galley = context.engine().elide(title, FontId{kHeaderTextSize, std::string(kMonoFamily)}, kPlaceholderColor,
                                    std::max(0.0F, cell.width() - kArrowRoom), reading_direction());
  }
  const float cy = cell.center().y;
  const float left = arabic() ? cell.max.x - galley->width : cell.min.x;
  painter.galley({left, cy - galley->height / 2}, *galley,
                 sorted || hovered ? palette.strong_text : palette.subtle_text);
  // The arrow follows the title in reading direction: a title 50 wide starting at 100 has its
  // arrow centred at 158, while in Arabic it stands to the left of the title.
  const Vec2 arrow{arabic() ? left - kArrowGap : left + galley->width + kArrowGap, cy};
  if (sorted) {
    // The flag means ascending, hence the negation.
    paint_sort_arrow(painter, arrow, !settings.sort_descending, palette.accent_hover);
  } else if (hovered) {
    // Where a click would take it.
    paint_sort_arrow(painter, arrow, !sorts_descending_first(key), palette.subtle_text);
  }
  // Only the sorted column reports a selected state; the others report none at all rather than
  // false.
  ui.describe(response, WidgetKind::ColumnHeader, title, response.enabled,
              sorted ? std::optional<bool>(true) : std::nullopt);
  if (hovered) {
    show_tooltip(ui, translate(sorted ? "Click to reverse the order" : "Click to sort by this column"), arabic());
    show_pointing_hand();
  }
  // 0 in `clicked` stands for no click, so no clickable column may have a key with that value.
  if (response.clicked) clicked = static_cast<std::uint8_t>(key);
}

void app_cell(Ui& cell, UiApp& app, const ProductRow& row, const Rect& rect) {
  const std::string id(row.id());
  if (window_catalogue().planned_product_note(id) != nullptr) {
    // Covers the whole cell and is registered before the icon and the name are added.
    const Response open = cell.interact(rect, "open", Sense::Click);
    cell.describe(open, WidgetKind::Button, details_label(row), open.enabled);
    if (open.hovered && open.enabled) show_pointing_hand();
    if (open.clicked) app.selected_product = id;
  }
  // Without an icon the slot is left out and the text moves to the cell's edge, with only the
  // small gap before it.
  if (core::product_icon(window_profile(), id)) {
    const Response icon = cell.allocate_exact_size({kIconSide, kIconSide}, Sense::Hover);
    paint_product_icon(cell, id, icon.rect, kIconRadius);
  }
  add_space(cell, kIconGap);

  const Palette& palette = palette_in_force(cell);
  const std::string_view category = translate_in_context(current_language(), id, row.product->category);
  UiContext& context = cell.context();
  // Measured with the fonts and sizes used below, so the cell can centre name and category as one
  // block: lines of 20 and 15 with a spacing of 4 make 39 in a row of 62.
  const float height = layout_text(context, row.product->name, kDisplayFamily, palette.strong_text, kNameSize)->height +
                       cell.style().spacing.item_spacing.y +
                       layout_text(context, category, kProportionalFamily, palette.muted_text, kCategorySize)->height;
  cell.add_column({cell.available_width(), height}, arabic() ? ColumnAlign::Right : ColumnAlign::Left, [&](Ui& block) {
    show_product_wordmark(block, *row.product, kNameSize);
    show_bidi_label(block, category, arabic(), FontId{kCategorySize, std::string(kProportionalFamily)},
                    palette.muted_text, cell_align());
  });
}

Response text_cell(Ui& cell, std::string_view text, Color32 colour) {
  return show_bidi_label(cell, text, arabic(), body_font(cell), colour, cell_align());
}

// `text` never wrapped: a date reads as one line.
Response line_cell(Ui& cell, std::string_view text, Color32 colour) {
  // An endless width keeps the layout on one line; what is wider than the column is cut by the
  // cell's clip.
  const BidiLayout& layout = cached_bidi_layout(cell.context().engine(), text, arabic(), body_font(cell),
                                                std::numeric_limits<float>::infinity());
  // Only the text's own area is reserved, so the date's tooltip appears over the text and not over
  // the empty rest of the cell.
  const Response response = cell.allocate_exact_size({layout.width, layout.height}, Sense::Hover);
  paint_bidi_layout(layout, cell.painter(), response.rect, cell_align(), colour);
  cell.describe(response, WidgetKind::Label, text, true);
  return response;
}

void body_cell(Ui& cell, int column, UiApp& app, FrameContext& frame, const ProductRow& row, core::ProductStatus status,
               const Rect& rect) {
  const Palette& palette = palette_in_force(cell);
  // Null both when nothing is known about a latest version and when what is known holds no
  // release; the columns below then show a dash.
  const core::Release* release = row.latest ? row.latest->release() : nullptr;
  switch (column) {
    case kApp:
      app_cell(cell, app, row, rect);
      return;
    case kStatus:
      status_badge(cell, row, product_status_label(row, status, app.local_state_supported), palette);
      build_status_badge(cell, row);
      return;
    case kInstalled:
      if (const std::optional<std::string> installed = installed_version_label(row)) {
        text_cell(cell, *installed, palette.text);
      } else {
        text_cell(cell, kDash, palette.subtle_text);
      }
      return;
    case kLatest:
      if (release == nullptr) {
        text_cell(cell, kDash, palette.subtle_text);
      } else {
        // The version stands out in the warning colour only while an update is on offer.
        const bool update = status == core::ProductStatus::UpdateAvailable;
        text_cell(cell, core::version_text(*release), update ? palette.warning : palette.text);
      }
      return;
    case kReleased:
      if (release != nullptr && release->published_at) {
        const std::int64_t date = *release->published_at;
        if (line_cell(cell, format_calendar_date(date), palette.muted_text).hovered) {
          const std::int64_t now = app.backend != nullptr ? app.backend->now_unix() : 0;
          show_tooltip(cell, format_relative_date(date, now), arabic());
        }
      } else {
        text_cell(cell, kDash, palette.muted_text);
      }
      return;
    case kActions:
      // The buttons are given the cell's real width to fit into, not the one asked for in
      // `kColumns`.
      action_row(cell, app, frame, row, status, true, rect.width());
      return;
    default:
      return;
  }
}

// The App column's width and the table's height, given the scroll bars the
// columns and rows call for.
struct TableGeometry {
  float app_width = kMinAppWidth;
  float height = 0;
};

TableGeometry table_geometry(float inner_width, float most_height, float content_height, Vec2 cell_padding) {
  // The width taken by everything but the App column's content. With a padding of 4 that is 694 +
  // 11 * 4 = 738, so the table needs 958 before it scrolls sideways.
  float fixed = 0;
  for (const ColumnSpec& c : kColumns) fixed += c.width;
  // Between columns ImGui leaves the padding on both sides; the last column
  // reaches one padding past its content.
  fixed += cell_padding.x * (2 * (kColumnCount - 1) + 1);
  const float scrollbar = ImGui::GetStyle().ScrollbarSize;
  bool vertical = false;
  bool sideways = false;
  // Each scroll bar takes room that may call for the other.
  for (int pass = 0; pass < 2; ++pass) {
    sideways = inner_width - (vertical ? scrollbar : 0) < fixed + kMinAppWidth;
    vertical = content_height + (sideways ? scrollbar : 0) > most_height;
  }
  TableGeometry out;
  // The App column takes all that is left: 1200 wide with a vertical bar of 14 leaves it 448.
  out.app_width = std::max(kMinAppWidth, inner_width - (vertical ? scrollbar : 0) - fixed);
  out.height = std::min(most_height, content_height + (sideways ? scrollbar : 0));
  return out;
}

void paint_rule(ImDrawList& list, UiContext& context, const Rect& clip, float y, Color32 colour) {
  if (clip.width() <= 0 || clip.height() <= 0) return;
  // `false` makes this clip replace the current one instead of being cut to it, so a rule can
  // reach into the margins. Callers must therefore limit `clip` to what may be seen.
  list.PushClipRect(ImVec2(clip.min.x, clip.min.y), ImVec2(clip.max.x, clip.max.y), false);
  Painter(list, context.engine(), context.textures(), clip)
      .line_segment({clip.min.x, y}, {clip.max.x, y}, Stroke{1, colour});
  list.PopClipRect();
}

Rect intersection(const Rect& a, const Rect& b) {
  // Areas that do not meet give an empty rectangle, not a negative one: 0 to 10 and 20 to 30 give
  // 20 to 20, which `paint_rule` skips.
  const Vec2 min{std::max(a.min.x, b.min.x), std::max(a.min.y, b.min.y)};
  return {min, {std::max(min.x, std::min(a.max.x, b.max.x)), std::max(min.y, std::min(a.max.y, b.max.y))}};
}

}  // namespace

void classic_table(Ui& ui, UiApp& app, FrameContext& frame, std::span<const std::size_t> rows,
                   std::span<const core::ProductStatus> statuses, float height) {
  UiContext& context = ui.context();
  const Style& style = context.style();
  const Palette& palette = palette_in_force(ui);
  // Rows stand the item spacing apart, half of it on each side of a cell.
  const Vec2 padding{style.spacing.item_spacing.x / 2, style.spacing.item_spacing.y / 2};
  const float header_row = kHeaderHeight + 2 * padding.y;
  const float body_row = kRowHeight + 2 * padding.y;
  const float width = ui.available_width();
  const float inner_width = std::max(0.0F, width - 2 * kFrameMargin);
  const TableGeometry geometry = table_geometry(inner_width, std::max(0.0F, height),
                                                header_row + static_cast<float>(rows.size()) * body_row, padding);

  const Response place = ui.allocate_exact_size({width, geometry.height}, Sense::Hover);
  const Rect frame_rect = place.rect;
  // Taken while the surrounding window is still current, before the table opens a window of its
  // own.
  const Rect outer_clip = ui.painter().clip_rect();
  ui.painter().rect(frame_rect, CornerRadius{}, palette.background, Stroke{1, palette.hairline});
  if (inner_width <= 0 || geometry.height <= 0) return;

  ImGui::SetCursorScreenPos(ImVec2(frame_rect.min.x + kFrameMargin, frame_rect.min.y));
  // ImGui reads the cell padding when the table begins, so it is set before that and taken back on
  // both ways out.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(padding.x, padding.y));
  const ImGuiTableFlags flags = ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY | ImGuiTableFlags_NoSavedSettings |
                                ImGuiTableFlags_SizingFixedFit;
  // When the table does not begin, `EndTable` must not be called; only the style is restored.
  if (!ImGui::BeginTable(kTableId.data(), kColumnCount, flags, ImVec2(inner_width, geometry.height))) {
    ImGui::PopStyleVar();
    return;
  }
  ImGuiTable* table = ImGui::GetCurrentTable();
  // A scrolling table draws into an inner window, which is current from here on. It is kept
  // because the rules are added to its draw list after the table has ended.
  ImGuiWindow* inner = ImGui::GetCurrentWindow();
  // ImGui's own resizing, reordering and sorting are off; the order comes from the settings and
  // the widths from `table_geometry`.
  const ImGuiTableColumnFlags column_flags = ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize |
                                             ImGuiTableColumnFlags_NoReorder | ImGuiTableColumnFlags_NoHide |
                                             ImGuiTableColumnFlags_NoSort;
  // ImGui knows the columns only by their place from the left, so they are set up in the order
  // shown.
  for (int place = 0; place < kColumnCount; ++place) {
    const ColumnSpec& c = kColumns[static_cast<std::size_t>(column_at(place))];
    ImGui::TableSetupColumn(c.id, column_flags, c.width > 0 ? c.width : geometry.app_width);
  }
  // A fixed column keeps the width it started with unless told again.
  const int app_place = column_at(kApp);
  // The comparison limits the call to frames in which the width has changed.
  if (table->Columns[app_place].WidthRequest != geometry.app_width) {
    ImGui::TableSetColumnWidth(app_place, geometry.app_width);
  }
  // Keeps the header row in place while the rows scroll; this has to be set before the first row.
  ImGui::TableSetupScrollFreeze(0, 1);

  std::uint8_t clicked = 0;
  ImGui::TableNextRow(ImGuiTableRowFlags_None, header_row);
  const float header_bottom = table->RowPosY1 + header_row;
  for (int place = 0; place < kColumnCount; ++place) {
    // False for a column scrolled out of sight, whose cell can be left undrawn.
    if (ImGui::TableSetColumnIndex(place)) header_cell(context, column_at(place), app.settings, clicked);
  }

  // ImGui blends the row fill as a straight colour, so the style's colour is converted first.
  const ImU32 hover_fill = to_straight_u32(style.visuals.widgets.hovered.bg_fill);
  const ImVec2 pointer = ImGui::GetIO().MousePos;
  const bool table_hovered = ImGui::IsWindowHovered();
  const float visible_left = inner->InnerClipRect.Min.x;
  const float visible_right = inner->InnerClipRect.Max.x;
  std::vector<float> rules;
  ImGuiListClipper clipper;
  // The clipper works out the rows in sight from one height for all, so each row must be exactly
  // this high: 62 from `take_cell` plus the padding above and below.
  clipper.Begin(static_cast<int>(rows.size()), body_row);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const std::size_t position = rows[static_cast<std::size_t>(i)];
      ImGui::TableNextRow(ImGuiTableRowFlags_None, body_row);
      const float top = table->RowPosY1;
      // Between rows only: ten rows have nine rules, and none follows the last.
      if (static_cast<std::size_t>(i) + 1 < rows.size()) rules.push_back(top + body_row);
      // The row has already begun, so it stays blank at full height and the clipper's count still
      // holds.
      if (position >= app.products.size()) continue;
      // A row partly scrolled under the header starts above `header_bottom`, and there the pointer
      // belongs to the header. The lower bound is included and the upper is not, so a pointer on
      // the border lies in one row only.
      const bool over = table_hovered && pointer.y >= std::max(top, header_bottom) && pointer.y < top + body_row &&
                        pointer.x >= visible_left && pointer.x < visible_right;
      if (over) ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, hover_fill);

      const ProductRow& row = app.products[position];
      const core::ProductStatus status =
          position < statuses.size() ? statuses[position] : core::ProductStatus::Checking;
      const std::string_view id = row.id();
      // The product's id, not the row number, so a widget's state stays with its product when the
      // table is sorted anew.
      ImGui::PushID(id.data(), id.data() + id.size());
      for (int place = 0; place < kColumnCount; ++place) {
        if (!ImGui::TableSetColumnIndex(place)) continue;
        const int c = column_at(place);
        // Must follow `TableSetColumnIndex`, which moves the cursor to the cell.
        const Rect cell_rect = take_cell(kRowHeight);
        ImGui::PushID(c);
        Ui cell(context, cell_rect, cell_direction(), "cell", CrossAlign::Center);
        ImGui::PopID();
        // Nothing of a cell reaches into its neighbours.
        const ClipScope clip(cell_rect);
        body_cell(cell, c, app, frame, row, status, cell_rect);
      }
      ImGui::PopID();
    }
  }
  const float visible_bottom = inner->InnerClipRect.Max.y;
  ImGui::EndTable();
  ImGui::PopStyleVar();

  // The rules run across the whole frame, margins too, and move with the rows.
  ImDrawList& list = *inner->DrawList;
  // The rules' clip replaces ImGui's, so the frame is first cut to what the surrounding area
  // shows.
  const Rect across = intersection(frame_rect, outer_clip);
  paint_rule(list, context, across, header_bottom, palette.hairline);
  // Starts below the header, so the rules of rows scrolled under it do not show through, and ends
  // where the rows' area does.
  const Rect body = intersection(across, {{frame_rect.min.x, header_bottom}, {frame_rect.max.x, visible_bottom}});
  for (const float y : rules) paint_rule(list, context, body, y, palette.hairline);

  // Applied after the last row, so the whole table is drawn with the order it started with.
  if (clicked != 0) apply_header_click(app.settings, static_cast<SortKey>(clicked));
}

}  // namespace qo::ui
