#include "ui/widgets/social_links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/widgets/tests/widget_test_frame.h"

namespace qo::ui {
namespace {

using testing::WidgetFrames;

const Rect kRow{{100, 100}, {700, 140}};

// The names of the links `links` draws in a row of `direction`, from left
// to right on screen, and the space they took.
struct Shown {
  std::vector<std::string> names;
  std::vector<WidgetKind> kinds;
  float taken = 0;
};

Shown show(WidgetFrames& frames, std::span<const core::SocialLink> links, LayoutDirection direction) {
  Shown shown;
  frames.frame({}, [&](UiContext& context) {
    Ui ui(context, kRow, direction);
    ui.set_item_spacing(0);
    show_social_links(ui, links, 16);
    shown.taken = ui.min_rect().width();
  });
  const auto logged = frames.widget_log().records();
  std::vector<WidgetRecord> records(logged.begin(), logged.end());
  std::sort(records.begin(), records.end(),
            [](const WidgetRecord& a, const WidgetRecord& b) { return a.rect.min.x < b.rect.min.x; });
  for (const auto& r : records) {
    shown.names.push_back(r.info.label);
    shown.kinds.push_back(r.info.kind);
    EXPECT_EQ(r.rect.size(), (Vec2{24, 24}));
  }
  return shown;
}

TEST(SocialLinks, ReadTheSameOnScreenInBothDirections) {
  WidgetFrames frames;
  const core::SocialLink links[] = {{"YouTube", "https://video.example/@qorvel"},
                                    {"X", "https://x.example/qorvel"},
                                    {"LinkedIn", "https://work.example/company/qorvel"}};
  for (const LayoutDirection direction : {LayoutDirection::LeftToRight, LayoutDirection::RightToLeft}) {
    SCOPED_TRACE(static_cast<int>(direction));
    const Shown shown = show(frames, links, direction);
    EXPECT_EQ(shown.names, (std::vector<std::string>{"YouTube", "X", "LinkedIn"}));
    EXPECT_EQ(shown.kinds, std::vector<WidgetKind>(3, WidgetKind::Link));
    EXPECT_FLOAT_EQ(shown.taken, 72);
  }
}

TEST(SocialLinks, UnknownNetworksTakeNoSpaceAndRefusedAddressesAreNoLinks) {
  WidgetFrames frames;
  const core::SocialLink unknown[] = {{"youtube", "https://video.example/@qorvel"},
                                      {"Mastodon", "https://social.example/@qorvel"},
                                      {"INSTAGRAM", "https://pictures.example/qorvel"}};
  const Shown none = show(frames, unknown, LayoutDirection::LeftToRight);
  EXPECT_TRUE(none.names.empty());
  EXPECT_FLOAT_EQ(none.taken, 0);

  const core::SocialLink mixed[] = {{"TikTok", "javascript:alert(1)"}, {"Instagram", "https://pictures.example/q"}};
  const Shown shown = show(frames, mixed, LayoutDirection::LeftToRight);
  EXPECT_EQ(shown.names, (std::vector<std::string>{"TikTok", "Instagram"}));
  EXPECT_EQ(shown.kinds, (std::vector<WidgetKind>{WidgetKind::Label, WidgetKind::Link}));
}

TEST(SocialLinks, TheBuiltInProfileHasNone) {
  WidgetFrames frames;
  frames.frame({}, [&](UiContext& context) {
    Ui ui(context, kRow, LayoutDirection::LeftToRight);
    show_social_links(ui, 16);
    EXPECT_FLOAT_EQ(ui.min_rect().width(), 0);
  });
  EXPECT_TRUE(frames.widget_log().records().empty());
}

TEST(SocialNetworks, EachLogoIsWhiteInItsViewBox) {
  const std::vector<std::string> names = {"X", "TikTok", "YouTube", "LinkedIn", "Instagram"};
  ASSERT_EQ(social_networks().size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const SocialNetwork& n = social_networks()[i];
    SCOPED_TRACE(n.name);
    EXPECT_EQ(n.name, names[i]);
    EXPECT_EQ(find_social_network(names[i]), &n);
    EXPECT_TRUE(n.uri.starts_with("bytes://../../../assets/social/"));
    EXPECT_TRUE(n.svg.find(names[i] == "LinkedIn" ? "viewBox=\"-32 0 512 512\"" : "viewBox=\"0 0 24 24\"") !=
                std::string_view::npos);
    // Every shape filled white, nothing else.
    std::size_t fills = 0;
    for (std::size_t at = n.svg.find("fill=\""); at != std::string_view::npos; at = n.svg.find("fill=\"", at + 1)) {
      EXPECT_EQ(n.svg.substr(at, 14), "fill=\"#ffffff\"");
      ++fills;
    }
    EXPECT_GT(fills, 0U);
  }
  EXPECT_EQ(find_social_network("x"), nullptr);
}

}  // namespace
}  // namespace qo::ui
