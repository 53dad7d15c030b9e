/*
 * Draws the About dialog and the settings row that opens it. The modal takes its animation record
 * from the frame store, or starts one at the current input time, lays out a scrolling page and
 * stores the record again. The record's flag chooses between the main page, with the animated
 * logo, and the licence page; the buttons at the foot of each page flip that flag or set the
 * caller's close flag. The logo is a function of the time since the record's start, so it keeps no
 * state of its own.
 */
#include "ui/shell/about.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/qo_version.h"
#include "ui/design/imgui_style.h"
#include "ui/i18n/languages.h"
#include "ui/i18n/product_texts.h"
#include "ui/i18n/translate.h"
#include "ui/shell/open_source_notices.h"
#include "ui/state/about_logo.h"
#include "ui/state/open_dialogs.h"
#include "ui/state/window_catalogue.h"
#include "ui/widgets/bidi_widgets.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/scroll_area.h"
#include "ui/widgets/spacing.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

constexpr float kMaxWidth = 580;
constexpr float kScreenMargin = 80;
// About 60 frames a second while the logo moves.
constexpr double kFrameSeconds = 0.016;
constexpr float kButtonHeight = 28;
constexpr float kRowSize = 14;
constexpr float kNameSize = 30;
constexpr float kTaglineSize = 16;
constexpr float kTrademarkSize = 13;
constexpr float kNoticesTitleSize = 24;
constexpr float kNoticesReserve = 260;  // the notices page's title and buttons
constexpr float kLeastNoticesHeight = 100;
constexpr float kNoticeGap = 16;
constexpr float kParagraphGap = 6;
constexpr float kStarStroke = 0.7F;
constexpr float kOutlineStroke = 1.5F;
constexpr float kSweepStroke = 1.2F;
constexpr int kSweepSegments = 30;
constexpr float kSweepSegmentLength = 3;
constexpr float kSweepLead = 180;  // the sweep starts this far left of the area
constexpr float kUnboundedHeight = 1e6F;
constexpr const char* kNoticesScrollId = "##about-notices";
constexpr std::string_view kPageScrollId = "about-page";
constexpr std::string_view kLauncherCatalogueId = "qolauncher";

// Alpha is scaled along with the colour channels because the colours are premultiplied. Rounding
// and clamping keep a factor above 1 from wrapping a byte: 200 at 0.16 becomes 32, and 200 at 2
// stops at 255.
Color32 scaled(Color32 c, float factor) {
  const auto channel = [&](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(static_cast<float>(v) * factor), 0L, 255L));
  };
  return {channel(c.r), channel(c.g), channel(c.b), channel(c.a)};
}

Vec2 vec(LogoPoint p) { return {p.x, p.y}; }

std::vector<Vec2> vecs(std::span<const LogoPoint> points) {
  std::vector<Vec2> out;
  out.reserve(points.size());
  for (const LogoPoint& p : points) out.push_back(vec(p));
  return out;
}

FontId proportional(float size) { return FontId{size, std::string(kProportionalFamily)}; }

// Arabic is the one language treated as right to left on these pages.
bool arabic() { return current_language().code == "ar"; }

BidiAlign reading_align() { return arabic() ? BidiAlign::Right : BidiAlign::Left; }

// A label of the About rows: 14 points, weak, in the interface's direction.
void row_label(Ui& row, std::string_view text) {
  const Painter painter = row.painter();
  // The huge width keeps the text on one line. The layout's measured size is then what the row
  // allocates, so the next label follows directly.
  const BidiLayout& layout = cached_bidi_layout(painter.engine(), text, arabic(), proportional(kRowSize), 1e6F);
  const Response r = row.allocate_exact_size({layout.width, layout.height}, Sense::Hover);
  paint_bidi_layout(layout, painter, r.rect, BidiAlign::Left, row.style().visuals.weak_text_color);
  row.describe(r, WidgetKind::Label, text, true);
}

void about_version_row(Ui& ui) {
  ui.add_row({0, 0}, CrossAlign::Center, [](Ui& row) {
    row_label(row, core::display_build_version(core::LAUNCHER_VERSION, core::LAUNCHER_BUILD_VERSION));
    row_label(row, "·");
    row_label(row, translate("Alpha"));
  });
}

void about_release_row(Ui& ui) {
  ui.add_row({0, 0}, CrossAlign::Center, [](Ui& row) {
    row_label(row, translate("Released"));
    row_label(row, core::LAUNCHER_RELEASE_DATE);
  });
}

// The two buttons of either page: the first switches page, "Close" closes.
void page_buttons(Ui& ui, std::string_view switch_label, bool switch_to, AboutAnimation& record, bool& close) {
  ui.add_row({0, kButtonHeight}, CrossAlign::Center, [&](Ui& row) {
    if (show_bidi_button(row, switch_label, arabic(), BidiButtonKind::Standard, 0, kButtonHeight).clicked) {
      // The page for this frame has already been chosen, so the other one appears with the next
      // frame.
      record.notices = switch_to;
    }
    if (show_bidi_button(row, translate("Close"), arabic(), BidiButtonKind::Standard, 0, kButtonHeight).clicked) {
      // The flag is only ever raised here. Clearing it is up to its owner.
      close = true;
    }
  });
}

// No width is claimed, so a gap cannot widen the column.
void space(Ui& ui, float height) { ui.allocate_exact_size({0, height}, Sense::Hover); }

void open_source_notices(Ui& column) {
  const FontId heading = text_style_font(column, TextStyle::Heading);
  const FontId body = text_style_font(column, TextStyle::Body);
  const float gap = column.item_spacing();
  for (const OpenSourceNotice& notice : open_source_notice_list()) {
    const std::string title = notice.translate_title ? std::string(translate(notice.title)) : notice.title;
    // A title that is not translated stays left to right and on the left, even when the interface
    // is Arabic.
    show_bidi_label(column, title, arabic() && notice.translate_title, heading, LabelTone::Strong,
                    notice.translate_title ? reading_align() : BidiAlign::Left);
    // Licence texts are English and read from the left in every language.
    // One label a paragraph, so those scrolled out of sight are not painted.
    std::string_view rest = notice.text;
    // Each pass cuts the text at the next blank line: "A", blank line, "B" gives "A" and then "B".
    // Without another blank line the paragraph is the whole rest and the loop ends. Longer runs of
    // line breaks yield empty paragraphs, which draw no label but still add their gap.
    while (!rest.empty()) {
      const std::size_t end = rest.find("\n\n");
      const std::string_view paragraph = rest.substr(0, end);
      if (!paragraph.empty()) show_bidi_label(column, paragraph, false, body, LabelTone::Normal, BidiAlign::Left);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
      if (!rest.empty()) space(column, kParagraphGap);
    }
    // The column's own item spacing counts towards the gap between notices: with a spacing of 6,
    // this adds 10 to reach 16. A larger spacing adds nothing.
    space(column, std::max(0.0F, kNoticeGap - gap));
  }
}

void notices_scroll(Ui& ui, float height) {
  const float width = std::max(1.0F, ui.available_width());
  const Response place = ui.allocate_exact_size({width, height}, Sense::Hover);
  // The space is first claimed in the outer layout, then ImGui's cursor is moved there so that its
  // child window covers the same rectangle.
  ImGui::SetCursorScreenPos(ImVec2(place.rect.min.x, place.rect.min.y));
  // ImGui reads a child size of 0 as "fill what is left", so both sides are held to at least 1.
  if (ImGui::BeginChild(kNoticesScrollId, ImVec2(width, std::max(1.0F, height)), false,
                        ImGuiWindowFlags_NoBackground)) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float inner = ImGui::GetContentRegionAvail().x;
    // The list is laid out at its full length in a column with practically no height limit, and
    // the child window scrolls over it. Its width is what ImGui has left after a visible scroll
    // bar.
    Ui list = ui.child(Rect::from_min_size({origin.x, origin.y}, {inner, kUnboundedHeight}), ColumnAlign::Left);
    open_source_notices(list);
    // The scroll area's content height; no width, so it never scrolls sideways.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(0, std::max(0.0F, list.min_rect().max.y - origin.y)));
  }
  // ImGui requires this call even when BeginChild returned false, so it stands outside the
  // condition.
  ImGui::EndChild();
}

void main_page(Ui& ui, AboutAnimation& record, bool& close, UiApp& app, FrameContext& frame) {
  // Either the user's setting or the application's flag is enough to stop the motion.
  const bool reduced = app.settings.qorvel.reduce_motion || app.reduced_motion;
  about_logo(ui, about_elapsed(frame.input_time(), record.start), reduced);
  // Each frame of this page asks for the next one. The requests therefore stop by themselves when
  // the dialog closes, the licence page is shown or motion is reduced.
  if (!reduced) frame.requests().request_repaint_after(kFrameSeconds);

  const core::BrandProfile& profile = window_profile();
  space(ui, 16);
  // A profile without a launcher product gives an empty name instead of a null dereference.
  const std::string_view name = profile.launcher_product != nullptr ? profile.launcher_product->name : "";
  show_bidi_label(ui, name, false, proportional(kNameSize), LabelTone::Strong, reading_align());
  about_version_row(ui);
  about_release_row(ui);
  space(ui, 12);
  show_bidi_label(ui, translate("Download, install and update every Qorvel Desktop app"), arabic(),
                  proportional(kTaglineSize), LabelTone::Normal, reading_align());
  space(ui, 8);
  // The link leads to the product page for the current language, while its label shows just the
  // host of the site.
  const std::string url = build_product_page_url(kLauncherCatalogueId, current_language().code);
  ui.add_row({0, kButtonHeight}, CrossAlign::Center,
             [&](Ui& row) { show_link_button(row, site_host(profile.site_url), url); });
  space(ui, 20);
  // The trademark line is English: left to right, against the reading side.
  show_bidi_label(ui, profile.trademark_line, false, proportional(kTrademarkSize), LabelTone::Weak, reading_align());
  space(ui, 16);
  page_buttons(ui, translate("Open-source licences"), true, record, close);
}

void notices_page(Ui& ui, AboutAnimation& record, bool& close, float content_height) {
  show_bidi_label(ui, translate("Open-source licences"), arabic(), proportional(kNoticesTitleSize), LabelTone::Strong,
                  reading_align());
  space(ui, 10);
  // A content height of 900 leaves 640 for the list. At 300 the difference is 40, so the least
  // height of 100 applies and the page's outer scroll area takes up the excess.
  notices_scroll(ui, std::max(content_height - kNoticesReserve, kLeastNoticesHeight));
  space(ui, 12);
  page_buttons(ui, translate("Back to About"), false, record, close);
}

}  // namespace

// Cuts out what lies between "://" and the next slash, so a port would stay. Without a slash the
// rest is taken whole, and text without a scheme is returned unchanged.
std::string_view site_host(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return url;
  std::string_view rest = url.substr(scheme + 3);
  return rest.substr(0, rest.find('/'));
}

void about_logo(Ui& ui, double elapsed, bool reduced_motion) {
  const LogoAnimation a = about_logo_animation(elapsed, reduced_motion);
  const float width = std::max(0.0F, ui.available_width());
  const Rect area = ui.allocate_exact_size({width, kLogoAreaHeight}, Sense::Hover).rect;
  const bool dark = ui.style().visuals.dark_mode;
  ImDrawList& list = ui.painter().draw_list();
  // Stars near the edge and the ends of the sweep reach past the area. The clip is intersected
  // with the one in force and must be popped at the end, so an early return in between would leave
  // it on the list.
  list.PushClipRect(ImVec2(area.min.x, area.min.y), ImVec2(area.max.x, area.max.y), true);
  const Painter painter = ui.painter();
  // At full fade an opaque weak colour gets an alpha of 41 in dark mode and 31 in light mode. At
  // fade 0 it is 0, and the whole lattice is skipped.
  const Color32 pattern = scaled(ui.style().visuals.weak_text_color, (dark ? 0.16F : 0.12F) * a.fade);
  const LogoPoint centre{area.center().x, area.center().y};

  if (pattern.a > 0) {
    const int n = lattice_reach(area.width(), area.height());
    const float c = std::cos(a.rotation);
    const float s = std::sin(a.rotation);
    // The grid runs from -n to n both ways, so a reach of 3 means 49 stars. The cost grows with
    // the square of the reach.
    for (int i = -n; i <= n; ++i) {
      for (int j = -n; j <= n; ++j) {
        const float dx = kLatticeSpacing * static_cast<float>(i);
        const float dy = kLatticeSpacing * static_cast<float>(j);
        // The grid offset is turned by the same angle as the star itself, so the pattern rotates
        // about the centre as one piece.
        const auto star = lattice_star({centre.x + dx * c - dy * s, centre.y + dx * s + dy * c}, a.rotation);
        std::vector<Vec2> closed = vecs(star);
        // The painter draws an open line, so the first point is repeated to close the star.
        closed.push_back(closed.front());
        painter.line(closed, Stroke{kStarStroke, pattern});
      }
    }
  }
  for (std::size_t k = 0; k < kLogoSquares.size(); ++k) {
    const LogoSquare& square = kLogoSquares[k];
    const auto outline = logo_square_outline(square, centre);
    const Color32 colour = Color32::from_rgba(square.rgba);
    if (a.fill[k] > 0) {
      // The fill goes straight into the draw list and not through the painter, so the painter's
      // tint has to be applied here and the colour made straight for ImGui.
      const Color32 fill = painter.tint(scaled(colour, a.fill[k] * (dark ? 0.86F : 0.94F)));
      if (fill.a > 0) {
        std::vector<ImVec2> points;
        // A filled polygon closes itself, so the outline's last point is left out. Writing the
        // test as i + 1 keeps an empty outline from wrapping the unsigned size.
        for (std::size_t i = 0; i + 1 < outline.size(); ++i) points.emplace_back(outline[i].x, outline[i].y);
        list.AddConvexPolyFilled(points.data(), static_cast<int>(points.size()), to_straight_u32(fill));
      }
    }
    if (a.outline[k] > 0) {
      // The animation value sets how much of the outline is stroked, so the square appears to be
      // drawn from its first point onwards.
      const std::vector<LogoPoint> drawn = line_prefix(outline, a.outline[k]);
      painter.line(vecs(drawn), Stroke{kOutlineStroke, scaled(colour, dark ? 0.95F : 0.9F)});
    }
  }
  const float base = area.max.y - 1;
  painter.line_segment({area.min.x, base}, {area.max.x, base}, Stroke{kStarStroke, pattern});
  // In an area 580 wide the sweep starts 180 left of it at phase 0 and exactly at its right edge
  // at phase 1. The streak is 90 long, so it is outside the clip at both ends and the phase can
  // restart without a visible jump.
  const float start = area.min.x - kSweepLead + a.sweep_phase * (area.width() + kSweepLead);
  const Color32 sweep = Color32::from_rgba(0x4F46E5FF);
  for (int i = 0; i < kSweepSegments; ++i) {
    // Squaring makes the tail fade out: the first segment is invisible, the middle one has a
    // quarter of the strength and the last, at the right, about 0.93.
    const float u = static_cast<float>(i) / kSweepSegments;
    const float x = start + kSweepSegmentLength * static_cast<float>(i);
    painter.line_segment({x, base}, {x + kSweepSegmentLength, base},
                         Stroke{kSweepStroke, scaled(sweep, u * u * a.fade * (dark ? 0.8F : 0.6F))});
  }
  list.PopClipRect();
}

void about_page(Ui& ui, AboutAnimation& record, bool& close, float content_height, bool left_to_right, UiApp& app,
                FrameContext& frame) {
  (void)left_to_right;  // its rows read the interface language themselves
  if (record.notices) {
    notices_page(ui, record, close, content_height);
  } else {
    main_page(ui, record, close, app, frame);
  }
}

// Width and height are both bounded by the screen less 80: a screen 500 wide gives at most 420, a
// wide one stops at 580. The outer limits of 0 keep a tiny window from producing negative sizes.
void about_modal(Ui& ui, bool& close, UiApp& app, FrameContext& frame) {
  const ScreenRect& screen = frame.screen_rect();
  // Never wider than the card it is given.
  const float width =
      std::max(0.0F, std::min({kMaxWidth, screen.width() - kScreenMargin, ui.available_width()}));
  const bool rtl = arabic();
  AboutAnimation record{frame.input_time(), false};
  // Keeping the start time between frames is what lets the animation advance. Without a kept
  // record the dialog begins on the main page with the logo at its start.
  if (const AboutAnimation* kept = frame.store().find(kAboutAnimationKey)) record = *kept;
  // As with the width, the body stays 80 short of the screen's height, so
  // the card with its margins stays inside the window; the rest scrolls.
  const float height_limit = std::max(0.0F, screen.height() - kScreenMargin);
  const ColumnAlign align = rtl ? ColumnAlign::Right : ColumnAlign::Left;
  ui.add_column({width, 0}, align, [&](Ui& column) {
    show_scroll_area(column, kPageScrollId, height_limit, align,
                     [&](Ui& page) { about_page(page, record, close, screen.height(), !rtl, app, frame); });
  });
  // The buttons change the record while the column is drawn, so it is stored after that. Storing
  // it earlier would lose a page switch.
  frame.store().put(kAboutAnimationKey, record);
}

void about_section(Ui& ui, UiApp& app, FrameContext& frame) {
  space(ui, 14);
  show_bidi_label(ui, translate("About"), arabic(), text_style_font(ui, TextStyle::Body), LabelTone::Strong,
                  reading_align());
  ui.add_row({0, kButtonHeight}, CrossAlign::Center, [&](Ui& row) {
    if (show_bidi_button(row, translate("About Qorvel Launcher"), arabic(), BidiButtonKind::Standard, 0, kButtonHeight)
            .clicked) {
      open_about_modal(app, frame);
    }
  });
}

}  // namespace qo::ui
