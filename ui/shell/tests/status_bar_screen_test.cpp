// The status bar and the notice banners as the window shows them. The bars:
// a wide one of the newer design with the platform, the links and the long
// request-limit note; a narrower one that drops the platform and shows the
// short note; one of the classic design naming its sources. The banners: a
// notice with a title, a body over two rows and "Learn more", and one with a
// body only, each in the frame the catalogue draws around it. Arabic reads
// from the right. Compared pixel for pixel with reviewed pictures.
#include <gtest/gtest.h>
#include <imgui.h>

#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// Before the widget rigs, whose testing namespace would hide the backend's.
#include "ui/state/tests/state_fixtures.h"

#include "testing/scoped_env.h"
#include "testing/ui_screens.h"
#include "ui/design/palette.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/shell/notice_banner.h"
#include "ui/shell/status_bar.h"
#include "ui/widgets/tests/screen_sheet.h"
#include "ui/widgets/text_widgets.h"
#include "ui/widgets/ui.h"

namespace qo::ui {
namespace {

using qo::testing::SheetCase;

constexpr int kWidth = 1040;
constexpr float kBarHeight = 40;
constexpr float kGap = 12;
// The clock of both rigs, fixed so that the times in the pictures stay the same from run to run.
// The other times are set relative to it.
constexpr std::int64_t kNow = 1'800'000'000;

// Clock times read in UTC while it lives.
class UtcClock {
 public:
  UtcClock() {
    // The C library takes up a changed TZ for local times through tzset(), so each change is
    // followed by a call. The optional lets the destructor end the setting before that call; left
    // to member destruction, env_ would go only after the destructor's body, and tzset() would
    // still read UTC.
    env_.emplace();
    env_->set("TZ", "UTC");
    ::tzset();
  }
  ~UtcClock() {
    env_.reset();
    ::tzset();
  }
  UtcClock(const UtcClock&) = delete;
  UtcClock& operator=(const UtcClock&) = delete;

 private:
  std::optional<qo::testing::ScopedEnv> env_;
};

// True gives the profile of the newer design, false that of the classic one. Both are built once
// and live until the program ends, so a rig may keep the reference it is given.
const core::BrandProfile& linked_profile(bool publishable) {
  static const auto make = [](bool flag) {
    core::BrandProfile p = test::small_profile(flag);
    p.discord_url = "https://discord.example/q";
    p.github_url = "https://github.example/q";
    return p;
  };
  static const core::BrandProfile page = make(true);
  static const core::BrandProfile classic = make(false);
  return publishable ? page : classic;
}

// Has to run before the bar's widgets: shapes in a draw list are painted in the order they are
// added, and a later fill would cover the text.
void paint_bar_background(Ui& ui, const Rect& r, const Palette& palette) {
  ui.painter().rect(r, CornerRadius{}, palette.raised_surface, Stroke{1, palette.hairline});
}

class StatusBarSheet : public ::testing::TestWithParam<SheetCase> {};

TEST_P(StatusBarSheet, MatchesItsReviewedPicture) {
  const SheetCase& c = GetParam();
  // The language and the time zone are set before anything is built and stay in force through the
  // render, because labels and clock times are made while the bars are drawn.
  const test::InterfaceLanguage language(c.language);
  const UtcClock utc;
  test::StateRig page(linked_profile(true));
  page.backend->now = kNow;
  page.app.platform_os = 2;
  page.app.platform_arch = 0;
  // The last check was ten minutes ago. last_check_summary lies 150 seconds ahead and brings up
  // the request-limit note, which counts whole minutes: 150 / 60 gives 2.
  page.app.settings.last_check = kNow - 600;
  page.app.last_check_summary = kNow + 150;
  // The classic design names the sources its rows were answered from.
  test::StateRig classic(linked_profile(false));
  classic.backend->now = kNow;
  classic.app.platform_os = 1;
  classic.app.platform_arch = 2;
  classic.app.settings.last_check = kNow - 7200;
  // Two rows get an answer, with release_detail 0 for the first and 1 for the second, so their
  // sources differ. at() throws should the profile have fewer than two products.
  for (std::size_t i = 0; i < 2; ++i) {
    ProductRow& row = classic.app.products.at(i);
    row.latest = LatestRelease{test::release(row.product->name, "1.0.0")};
    row.release_detail = static_cast<std::uint8_t>(i);
  }

  // Three bars of 40 with a gap of 12 above, between and below them: 3 * 40 + 4 * 12 = 168 high.
  // The window begun in draw has to use the same size.
  qo::testing::ScreenRig rig(kWidth, 3 * kBarHeight + 4 * kGap);
  testing::SheetStack stack(c.language, c.dark);
  const Palette& palette = palette_for(c.dark);
  const auto bar = [&](float top, float width, UiApp& app) {
    const Rect r{{0, top}, {width, top + kBarHeight}};
    // The top edge doubles as the area's key. The tops are 12, 64 and 116, so the bars' keys
    // differ although they share one window.
    Ui area(stack.context, r, LayoutDirection::LeftToRight, "bar" + std::to_string(static_cast<int>(top)));
    paint_bar_background(area, r, palette);
    show_status_bar(area, app);
  };
  const qo::testing::Sheet sheet{
      .prepare = [&] { stack.prepare(); },
      .draw =
          [&] {
            stack.begin_window(static_cast<float>(kWidth), 3 * kBarHeight + 4 * kGap);
            bar(kGap, kWidth, page.app);
            // The same state as the bar above, so any difference between the two comes from the
            // width alone.
            bar(2 * kGap + kBarHeight, 640, page.app);
            bar(3 * kGap + 2 * kBarHeight, kWidth, classic.app);
            // Closes the window that begin_window opened; ImGui needs the two paired in every
            // frame.
            ImGui::End();
          },
      .after_render = [&] { stack.after_render(); }};
  const qo::testing::Screen screen = rig.render(sheet, 3, stack.background());
  // The case's name is part of the picture's name, so each language and theme is compared with a
  // picture of its own.
  qo::testing::expect_screen("status-bar-" + qo::testing::sheet_case_name(c), screen);
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, StatusBarSheet, ::testing::ValuesIn(qo::testing::kSheetCases),
                         qo::testing::SheetCaseTestName());

// Points at string literals, which last as long as the program, so the struct can be returned and
// copied without owning anything.
struct BannerTexts {
  const char* title;
  const char* body;
  const char* body_only;
};

// Any language other than Arabic and Japanese gets the English texts. They stand for a notice's
// own words and so are not looked up with translate().
BannerTexts banner_texts(std::string_view language) {
  if (language == "ar") {
    return {"\u062A\u0648\u0642\u0641 \u0645\u062C\u062F\u0648\u0644 \u0644\u0644\u062E\u0648\u0627\u062F\u0645",
            "\u0633\u062A\u062A\u0648\u0642\u0641 \u0627\u0644\u062A\u0646\u0632\u064A\u0644\u0627\u062A "
            "\u064A\u0648\u0645 \u0627\u0644\u0633\u0628\u062A \u0645\u0646 \u0627\u0644\u0633\u0627\u0639\u0629 "
            "2 \u062D\u062A\u0649 4 \u0635\u0628\u0627\u062D\u064B\u0627 \u0628\u062A\u0648\u0642\u064A\u062A "
            "UTC. \u0633\u062A\u0639\u0645\u0644 \u0627\u0644\u062A\u0637\u0628\u064A\u0642\u0627\u062A "
            "\u0627\u0644\u0645\u062B\u0628\u062A\u0629 \u0643\u0627\u0644\u0645\u0639\u062A\u0627\u062F "
            "\u062E\u0644\u0627\u0644 \u0647\u0630\u0647 \u0627\u0644\u0641\u062A\u0631\u0629.",
            "\u0623\u0635\u0628\u062D Qorvel Studio 3 \u0645\u062A\u0627\u062D\u064B\u0627 "
            "\u0627\u0644\u0622\u0646."};
  }
  if (language == "ja") {
    return {"\u30B5\u30FC\u30D0\u30FC\u306E\u8A08\u753B\u30E1\u30F3\u30C6\u30CA\u30F3\u30B9",
            "\u571F\u66DC\u65E5\u306E\u5348\u524D2\u6642\u304B\u30894\u6642\uFF08UTC\uFF09\u307E\u3067\u3001"
            "\u30C0\u30A6\u30F3\u30ED\u30FC\u30C9\u304C\u4E00\u6642\u505C\u6B62\u3057\u307E\u3059\u3002"
            "\u30A4\u30F3\u30B9\u30C8\u30FC\u30EB\u6E08\u307F\u306E\u30A2\u30D7\u30EA\u306F\u305D\u306E"
            "\u9593\u3082\u901A\u5E38\u3069\u304A\u308A\u4F7F\u3048\u307E\u3059\u3002",
            "Qorvel Studio 3 \u304C\u516C\u958B\u3055\u308C\u307E\u3057\u305F\u3002"};
  }
  return {"Planned server maintenance",
          "Downloads pause on Saturday from 02:00 to 04:00 UTC. Installed apps keep working as usual "
          "during that time, and updates resume on their own afterwards.",
          "Qorvel Studio 3 is out now."};
}

class NoticeBannerSheet : public ::testing::TestWithParam<SheetCase> {};

TEST_P(NoticeBannerSheet, MatchesItsReviewedPicture) {
  const SheetCase& c = GetParam();
  const test::InterfaceLanguage language(c.language);
  const bool rtl = interface_reads_right_to_left();
  constexpr int kBannerWidth = 560;
  constexpr int kHeight = 230;
  constexpr float kMargin = 16;
  const BannerTexts texts = banner_texts(c.language);
  core::FeedNotice first;
  // Each key also names its banner's area in the draw callback, so the two have to differ.
  first.key = "maintenance";
  first.title = texts.title;
  first.body = texts.body;
  first.link = "https://example.org/status";
  core::FeedNotice second;
  second.key = "studio-3";
  second.body = texts.body_only;
  // Starts empty, so neither notice counts as dismissed.
  std::set<std::string> dismissed;

  qo::testing::ScreenRig rig(kBannerWidth, kHeight);
  testing::SheetStack stack(c.language, c.dark);
  const Palette& palette = palette_for(c.dark);
  const qo::testing::Sheet sheet{
      .prepare = [&] { stack.prepare(); },
      .draw =
          [&] {
            stack.begin_window(static_cast<float>(kBannerWidth), static_cast<float>(kHeight));
            float y = kMargin;
            ImDrawList* list = ImGui::GetWindowDrawList();
            for (const core::FeedNotice* n : {&first, &second}) {
              // The catalogue's frame: raised fill, hairline outline, 14 by 10 inside.
              Ui box(stack.context, {{kMargin + 14, y + 10}, {kBannerWidth - kMargin - 14, static_cast<float>(kHeight)}},
                     rtl ? ColumnAlign::Right : ColumnAlign::Left, n->key);
              // The frame's height is known only once the banner is laid out, yet the frame must
              // lie beneath the text. So the banner goes into channel 1 first and the frame into
              // channel 0 afterwards; the merge puts channel 0 in front in drawing order, and it
              // is painted first. This works only while box paints into this same window's draw
              // list.
              list->ChannelsSplit(2);
              list->ChannelsSetCurrent(1);
              notice_banner(box, *n, dismissed, palette.strong_text, palette.muted_text);
              list->ChannelsSetCurrent(0);
              // Adds back the 10 below the content that the box left above it. For the first
              // banner y is 16 and the content starts at 26; were it 50 high, it would end at 76,
              // the frame at 86, and the next banner would start at 98.
              const Rect frame{{kMargin, y}, {kBannerWidth - kMargin, box.min_rect().max.y + 10}};
              box.painter().rect(frame, CornerRadius{}, palette.raised_surface, Stroke{1, palette.hairline});
              list->ChannelsMerge();
              y = frame.max.y + kGap;
            }
            ImGui::End();
          },
      .after_render = [&] { stack.after_render(); }};
  const qo::testing::Screen screen = rig.render(sheet, 3, stack.background());
  qo::testing::expect_screen("notice-banner-" + qo::testing::sheet_case_name(c), screen);
}

// A case added to kSheetCases runs here too and needs a reviewed picture for the banners as well
// as for the bars.
INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, NoticeBannerSheet, ::testing::ValuesIn(qo::testing::kSheetCases),
                         qo::testing::SheetCaseTestName());

}  // namespace
}  // namespace qo::ui
