// The whole window frame drawn over a window state on a recording backend,
// compared with reviewed pictures: the newer design with its File menu
// clicked open, an Arabic query in the search field, the side bar with its
// categories, a hidden app and the counts, two notices and the test-channel
// banner, in English, Arabic and Japanese, light and dark; and the classic
// design's top bar over a test profile.
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <optional>
#include <string>

#include "testing/scoped_env.h"
#include "testing/ui_screens.h"
#include "ui/app.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/i18n/translate.h"
#include "ui/images/cache.h"
#include "ui/images/textures.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/widgets/tests/screen_sheet.h"

namespace qo::ui {
namespace {

using namespace std::chrono_literals;

using test::asset;
using test::installed_copy;
using test::offered;
using test::release;
using test::repository_product;
using test::small_profile;
using test::StateRig;

constexpr int kWidth = 960;
constexpr int kHeight = 700;

// The window's state with something in every panel: foo installed with an
// update, bar hidden, two catalogue products in two categories.
void fill(StateRig& rig, std::string_view language) {
  const core::RepositoryProduct products[] = {repository_product("foo", "Foo"), repository_product("baz", "Baz")};
  ASSERT_FALSE(rig.catalogue.state().publish_catalogue(products));
  rig.app.settings.language = std::string(language);
  rig.app.local_state_supported = true;
  ProductRow& foo = rig.row("foo");
  foo.local_state_known = true;
  foo.installed = installed_copy("1.0.0");
  foo.latest = LatestRelease{release("Foo", "1.1.0", {asset("foo-1.1.0-linux-x86_64.AppImage")})};
  rig.app.settings.hidden.insert("bar");
  rig.app.settings.last_check = 1'700'000'000;
  rig.app.checked_once = true;
  rig.app.allow_unsigned = true;
  rig.app.platform_os = 2;
  rig.app.platform_arch = 0;
}

// The window as the launcher draws it, with its pictures: the rig's GL
// context must outlive it.
struct WindowSheet {
  WindowSheet(StateRig& rig, const char* language, bool dark)
      : rig(rig), stack(language, dark), images(make_gl_image_uploader(), [] {}) {
    stack.context.set_images(&images);
  }

  qo::testing::Sheet sheet(std::optional<ImVec2> press_at = std::nullopt) {
    return {.prepare =
                [this, press_at] {
                  images.upload();
                  stack.prepare();
                  ++frame;
                  ImGuiIO& io = ImGui::GetIO();
                  io.MouseDown[0] = press_at.has_value() && frame == 3;
                },
            .draw =
                [this] {
                  rig.input.time += 1.0 / 60;
                  rig.context.begin_frame(rig.input);
                  stack.context.begin_frame(stack.styles.style());
                  draw_window(rig.app, rig.context, stack.context, rig.platform,
                              Rect{{0, 0}, {static_cast<float>(kWidth), static_cast<float>(kHeight)}});
                },
            .after_render = [this] { stack.after_render(); }};
  }
  std::optional<Rect> widget(std::string_view label) const {
    for (const WidgetRecord& r : stack.context.widget_log().records()) {
      if (r.info.label == label) return r.rect;
    }
    return std::nullopt;
  }

  StateRig& rig;
  testing::SheetStack stack;
  ImageCache images;
  int frame = 0;
};

class WindowFrameSheet : public ::testing::TestWithParam<qo::testing::SheetCase> {};

TEST_P(WindowFrameSheet, MatchesItsReviewedPicture) {
  const qo::testing::SheetCase c = GetParam();
  const test::InterfaceLanguage language(c.language);
  const qo::testing::UtcClock utc;
  StateRig rig(small_profile(true));
  fill(rig, c.language);
  rig.app.search_query = "\u0623\u062F\u0648\u0627\u062A";  // "tools" in Arabic
  rig.app.notices.push_back({.message = "Foo updated to 1.1.0", .expires_at = 1e9, .is_error = false});
  rig.app.notices.push_back({.message = "Download cancelled", .expires_at = 1e9, .is_error = true});
  qo::testing::ScreenRig screen_rig(kWidth, kHeight);
  WindowSheet window(rig, c.language, c.dark);

  // Laid out first, with its pictures decoded, then File is pressed and let go.
  screen_rig.render(window.sheet(), 3, window.stack.background());
  ASSERT_TRUE(window.images.wait_until_idle(20s));
  const std::optional<Rect> file = window.widget(translate("File"));
  ASSERT_TRUE(file);
  window.frame = 0;
  const qo::testing::Screen shot = screen_rig.render(window.sheet(ImVec2(file->center().x, file->center().y)), 6,
                                                     window.stack.background(),
                                                     ImVec2(file->center().x, file->center().y));
  EXPECT_TRUE(window.widget(translate("Refresh catalog"))) << "the File menu is open";
  qo::testing::expect_screen("window-" + qo::testing::sheet_case_name(c), shot);
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, WindowFrameSheet, ::testing::ValuesIn(qo::testing::kSheetCases),
                         qo::testing::SheetCaseTestName());

class ClassicWindowSheet : public ::testing::TestWithParam<const char*> {};

TEST_P(ClassicWindowSheet, MatchesItsReviewedPicture) {
  const char* code = GetParam();
  const test::InterfaceLanguage language(code);
  const qo::testing::UtcClock utc;
  StateRig rig(small_profile(false));
  fill(rig, code);
  qo::testing::ScreenRig screen_rig(kWidth, 200);
  WindowSheet window(rig, code, false);
  // Laid out, its logo decoded, then drawn.
  screen_rig.render(window.sheet(), 2, window.stack.background());
  ASSERT_TRUE(window.images.wait_until_idle(20s));
  const qo::testing::Screen shot = screen_rig.render(window.sheet(), 4, window.stack.background());
  EXPECT_FALSE(window.widget(translate("File"))) << "the classic design has no menu bar";
  // The header and the banner are what differ; the picture keeps the top.
  qo::testing::expect_screen(std::string("window-classic-") + code + "-light", shot);
}

INSTANTIATE_TEST_SUITE_P(Languages, ClassicWindowSheet, ::testing::Values("en", "ar"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace qo::ui
