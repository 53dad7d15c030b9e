#include "ui/shell/top_bar.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/i18n/tests/interface_language.h"
#include "ui/images/cache.h"
#include "ui/shell/tests/bar_frames.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/tests/keyed_frames.h"

namespace qo::ui {
namespace {

constexpr float kBarHeight = 48;

// The classic bar across a window `width_` wide, under a profile of the
// test's own whose community address the case sets.
class ClassicTopBar : public ::testing::Test, protected testing::KeyedFrames {
 protected:
  ClassicTopBar() : KeyedFrames([this](UiContext& context) { draw(context); }) {}

  void draw(UiContext& context) {
    rig.context.begin_frame(rig.input);
    Ui bar(context, {{0, 0}, {width_, kBarHeight}}, LayoutDirection::LeftToRight, "top-bar", CrossAlign::Center);
    const TopBarColors colors{{200, 200, 200, 255}, {120, 120, 120, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}};
    show_top_bar(bar, mode_, kBarHeight, colors, rig.app);
  }
  void click_on(std::string_view label) { click(testing::centre_of(rect_of(label))); }

  // Catalogues keep the profile they are given.
  static const core::BrandProfile& with_community() {
    static const core::BrandProfile profile = [] {
      core::BrandProfile p = test::small_profile(false);
      p.discord_url = "https://discord.example/qorvel";
      return p;
    }();
    return profile;
  }

  test::InterfaceLanguage language_{"en"};
  test::StateRig rig{test::small_profile(false)};
  float width_ = 800;  // the headless display's width
  std::uint8_t mode_ = kSystemWindowControls;
};

TEST_F(ClassicTopBar, TogglesSwitchTheLayoutAndTheButtonsOpenSettingsOrCheck) {
  rig.app.settings.view = ViewMode::Grid;
  frame();
  EXPECT_EQ(widget("Grid")->info.selected, std::optional<bool>(true));
  EXPECT_EQ(widget("Table")->info.selected, std::optional<bool>(false));
  EXPECT_FALSE(widget("Discord")) << "no community address, no button";

  click_on("Table");
  EXPECT_EQ(rig.app.settings.view, ViewMode::Table);
  EXPECT_EQ(widget("Table")->info.selected, std::optional<bool>(true));
  EXPECT_EQ(widget("Grid")->info.selected, std::optional<bool>(false));
  click_on("Grid");
  EXPECT_EQ(rig.app.settings.view, ViewMode::Grid);

  click_on("Settings");
  EXPECT_EQ(rig.app.modal, Modal{modal::Settings{}});
  rig.backend->commands.clear();
  click_on("Check for updates");
  ASSERT_FALSE(rig.backend->commands.empty());
  EXPECT_EQ(std::get_if<native::backend::command::CheckForUpdates>(&rig.backend->commands.front())->user_requested,
            true);

  // While a check runs the button spins and takes no click.
  rig.backend->commands.clear();
  rig.app.check_running = true;
  frame();
  click_on("Check for updates");
  EXPECT_TRUE(rig.backend->commands.empty());
}

TEST_F(ClassicTopBar, ButtonsStandFromTheRightWithTheWindowButtonsLast) {
  mode_ = kOwnWindowControls;
  frame();
  const Rect close = rect_of("Close");
  const Rect settings = rect_of("Settings");
  const Rect check = rect_of("Check for updates");
  const Rect table = rect_of("Table");
  const Rect grid = rect_of("Grid");
  EXPECT_GT(close.min.x, settings.max.x - 0.5f);
  EXPECT_GT(settings.min.x, check.max.x - 0.5f);
  // Two gaps of 6 and the separator's 1 where the community button would be,
  // then 6 before "Table".
  EXPECT_NEAR(check.min.x - table.max.x, 6 + 6 + 1 + 6, 0.5f);
  EXPECT_GT(table.min.x, grid.max.x - 0.5f);
}

TEST_F(ClassicTopBar, TheTitleDropsTheNameThenThePillAsTheBarNarrows) {
  frame();
  // The title's room: from the logo box to the separator left of "Grid"
  // (6 of space and 1 of hairline); the rest of the bar keeps its size.
  const float logo_end = 40 + 14;
  const float room = rect_of("Grid").min.x - 7 - logo_end;
  const float pill = rect_of("Launcher").width();
  const float name = rect_of("Qorvel Desktop").width();
  const float fixed = width_ - room;
  ASSERT_GT(pill, 16);
  ASSERT_GT(name + 12, pill + 17) << "the name is the wider of the two here";
  struct Case {
    const char* name;
    float room;
    bool pill;
    bool name_shown;
  };
  const Case cases[] = {
      {"both at the name's limit", pill + 17 + name + 12, true, true},
      {"the name goes first", pill + 17 + name + 12 - 1, true, false},
      {"the pill at its limit", pill + 17, true, false},
      // Here the name is too wide to stand alone where the pill did not fit.
      {"neither", pill + 17 - 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    width_ = fixed + c.room;
    frame();
    EXPECT_EQ(widget("Launcher").has_value(), c.pill);
    EXPECT_EQ(widget("Qorvel Desktop").has_value(), c.name_shown);
  }
}

TEST_F(ClassicTopBar, ACommunityAddressAddsItsButton) {
  const test::TestCatalogue community(with_community());
  frame();
  ASSERT_TRUE(widget("Discord"));
}

// Textures that are only counted; the cache needs no GL for them.
class CountedTextures final : public ImageUploader {
 public:
  ImTextureID create_texture(int, int, const std::uint8_t*) override {
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(7000 + next_++));
  }
  void destroy_texture(ImTextureID) override {}

 private:
  int next_ = 0;
};

TEST_F(ClassicTopBar, TheLogoIsTheProfilesIconOrTheBuiltInOneWhenItHasNone) {
  using namespace std::chrono_literals;
  static const core::BrandProfile without_icon = [] {
    core::BrandProfile p = test::small_profile(false);
    p.launcher_icon_uri = {};
    p.launcher_icon_svg = {};
    p.launcher_icon_scale = 3;  // an icon's scale, with no icon to scale
    return p;
  }();
  const core::BrandProfile& with_icon = test::small_profile(false);
  ASSERT_FALSE(with_icon.launcher_icon_uri.empty());
  struct Case {
    const char* name;
    const core::BrandProfile& profile;
    std::string_view shown;
    std::string_view not_shown;
    float box_width;
  };
  const Case cases[] = {
      {"the profile's icon", with_icon, with_icon.launcher_icon_uri, kBuiltinLogoUri,
       40 + 14 * with_icon.launcher_icon_scale},
      {"no icon in the profile", without_icon, kBuiltinLogoUri, with_icon.launcher_icon_uri, 40 + 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TestCatalogue catalogue(c.profile);
    ImageCache images(std::make_unique<CountedTextures>(), [] {});
    frames().context().set_images(&images);
    frame();
    ASSERT_TRUE(images.wait_until_idle(20s));
    images.upload();
    frame();
    EXPECT_EQ(images.find(c.shown).state, ImageState::Ready) << "registered, asked for at the logo's size, decoded";
    EXPECT_EQ(images.find(c.not_shown).state, ImageState::Unknown);
    EXPECT_NEAR(rect_of("Qorvel").width(), c.box_width, 0.01);
    frames().context().set_images(nullptr);
  }
}

}  // namespace
}  // namespace qo::ui
