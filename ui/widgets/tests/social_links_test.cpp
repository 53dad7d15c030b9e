/*
 * Tests the row and column of social network logos: their order on screen, the space they take,
 * their tints, the addresses they open and the built-in logo table. Most tests draw the links into
 * a fixed area and read the widget log, where each link is a square of 24 points. The logo test
 * needs several steps in order, because a logo is first requested by a frame, then decoded on a
 * worker and uploaded before a later frame can draw it. The click test follows the address through
 * to a recording browser.
 */
#include "ui/widgets/social_links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ui/design/imgui_style.h"
#include "ui/images/cache.h"
#include "ui/images/tests/image_fixtures.h"
#include "ui/widgets/tests/recording_browser.h"
#include "ui/widgets/tests/widget_test_frame.h"

namespace qo::ui {
namespace {

using testing::WidgetFrames;

const Rect kRow{{100, 100}, {700, 140}};

// The names of the links `links` draws in a row of `direction`, from left
// to right on screen, and the space they took.
struct Shown {
  std::vector<std::string> names;
  // Runs parallel to `names`: the same index means the same link.
  std::vector<WidgetKind> kinds;
  float taken = 0;
};

// Draws one frame and sorts the records by their left edge, because the log holds them in drawing
// order, which differs from the order on screen in a right-to-left row.
Shown show(WidgetFrames& frames, std::span<const core::SocialLink> links, LayoutDirection direction) {
  Shown shown;
  frames.frame({}, [&](UiContext& context) {
    Ui ui(context, kRow, direction);
    // Without spacing the width taken is simply the number of links times 24, since a 16 point
    // logo has 4 points of margin on each side.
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
    // Three squares of 24 points.
    EXPECT_FLOAT_EQ(shown.taken, 72);
  }
}

// The vertical form: one link under the other against the column's edge;
// a column aligned right prefers right to left, so it takes them last first.
TEST(SocialLinks, StandInAColumnAgainstItsEdgeLastFirstWhenAlignedRight) {
  WidgetFrames frames;
  const core::SocialLink links[] = {{"YouTube", "https://video.example/@qorvel"},
                                    {"X", "https://x.example/qorvel"},
                                    {"LinkedIn", "https://work.example/company/qorvel"}};
  struct Case {
    ColumnAlign align;
    std::vector<std::string> top_to_bottom;
    float left;
  };
  // The right-aligned column ends at 700, so its squares start at 700 - 24 = 676.
  const Case cases[] = {
      {ColumnAlign::Left, {"YouTube", "X", "LinkedIn"}, 100},
      {ColumnAlign::Right, {"LinkedIn", "X", "YouTube"}, 676},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.align == ColumnAlign::Right ? "aligned right" : "aligned left");
    Rect taken;
    frames.frame({}, [&](UiContext& context) {
      Ui ui(context, {{100, 100}, {700, 400}}, c.align);
      ui.set_item_spacing(0);
      show_social_links(ui, links, 16);
      taken = ui.min_rect();
    });
    std::vector<std::string> names;
    float top = 100;
    // The records are not sorted here. Each square must sit exactly 24 points below the previous
    // one, at 100, 124 and 148, so the log order is also the order from top to bottom.
    for (const WidgetRecord& r : frames.widget_log().records()) {
      names.push_back(r.info.label);
      EXPECT_EQ(r.rect, Rect::from_min_size({c.left, top}, {24, 24})) << r.info.label;
      EXPECT_EQ(r.info.kind, WidgetKind::Link);
      top += 24;
    }
    EXPECT_EQ(names, c.top_to_bottom);
    // The column takes only the 24 points its links need, not the 600 it was offered.
    EXPECT_EQ(taken, (Rect::from_min_size({c.left, 100}, {24, 72})));
  }
}

TEST(SocialLinks, UnknownNetworksTakeNoSpaceAndRefusedAddressesAreNoLinks) {
  WidgetFrames frames;
  // Names are matched by case: "youtube" and "INSTAGRAM" are as unknown as a network that is not
  // in the table.
  const core::SocialLink unknown[] = {{"youtube", "https://video.example/@qorvel"},
                                      {"Mastodon", "https://social.example/@qorvel"},
                                      {"INSTAGRAM", "https://pictures.example/qorvel"}};
  const Shown none = show(frames, unknown, LayoutDirection::LeftToRight);
  EXPECT_TRUE(none.names.empty());
  EXPECT_FLOAT_EQ(none.taken, 0);

  // An address with a refused scheme keeps its logo and its place in the row but is logged as a
  // plain label, so there is nothing to open.
  const core::SocialLink mixed[] = {{"TikTok", "javascript:alert(1)"}, {"Instagram", "https://pictures.example/q"}};
  const Shown shown = show(frames, mixed, LayoutDirection::LeftToRight);
  EXPECT_EQ(shown.names, (std::vector<std::string>{"TikTok", "Instagram"}));
  EXPECT_EQ(shown.kinds, (std::vector<WidgetKind>{WidgetKind::Label, WidgetKind::Link}));
}

TEST(SocialLinks, TheBuiltInProfileHasNone) {
  WidgetFrames frames;
  frames.frame({}, [&](UiContext& context) {
    Ui ui(context, kRow, LayoutDirection::LeftToRight);
    // This overload takes no list; the links come from the profile in use, and the test sets up
    // none of its own.
    show_social_links(ui, 16);
    EXPECT_FLOAT_EQ(ui.min_rect().width(), 0);
  });
  EXPECT_TRUE(frames.widget_log().records().empty());
}

// The logos come from the window's images, which decode on a worker thread.
TEST(SocialLinkLogosThreads, AreTintedSubtleAndStrongUnderThePointer) {
  WidgetFrames frames;
  testing::RecordingUploader::Record textures;
  textures.created = 100;  // clear of the numbers the frames' own textures take
  ImageCache images(std::make_unique<testing::RecordingUploader>(textures), [] {});
  // The context is given only an address, so `images` has to live through all the frames below.
  frames.context().set_images(&images);
  const core::SocialLink links[] = {{"LinkedIn", "https://work.example/company/qorvel"}};
  auto draw = [&](UiContext& context) {
    Ui ui(context, kRow, LayoutDirection::LeftToRight);
    show_social_links(ui, links, 16);
  };
  // The first frame asks for the logo at its size; nothing is drawn yet.
  frames.frame({}, draw);
  // The order matters: the worker has to finish decoding before `upload` can create the texture,
  // and only then does `find` report the logo as ready.
  ASSERT_TRUE(images.wait_until_idle(std::chrono::seconds(20)));
  images.upload();
  const std::string_view uri = find_social_network("LinkedIn")->uri;
  // Asks for the same 16 by 16 size that the row draws. The texture found here is what identifies
  // the logo's draw commands below.
  const ImageLookup logo = images.find(uri, 16, 16);
  ASSERT_EQ(logo.state, ImageState::Ready);
  EXPECT_EQ(logo.width, 16);
  EXPECT_EQ(logo.height, 16);

  // The textured quad of the logo: the square less 4 on each side.
  auto logo_quad = [&](const ImDrawList& list) {
    std::optional<std::pair<Rect, ImU32>> found;
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.TextureId != logo.texture || cmd.ElemCount == 0) continue;
      // Starts inside out, so the first vertex sets both corners.
      Rect r{{1e9F, 1e9F}, {-1e9F, -1e9F}};
      ImU32 colour = 0;
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        // Indices are relative to the command's vertex offset, so both offsets are needed to reach
        // the right vertex when a list holds several commands.
        const ImDrawVert& v =
            list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])];
        r.min = {std::min(r.min.x, v.pos.x), std::min(r.min.y, v.pos.y)};
        r.max = {std::max(r.max.x, v.pos.x), std::max(r.max.y, v.pos.y)};
        colour = v.col;
      }
      found = std::pair{r, colour};
    }
    return found;
  };
  const auto rest = logo_quad(frames.frame({}, draw));
  ASSERT_TRUE(rest);
  // The square starts at the row's corner, 100, and is 24 wide. Less the margin, the logo runs
  // from 104 to 120.
  EXPECT_EQ(rest->first, (Rect{{104, 104}, {120, 120}}));
  EXPECT_EQ(rest->second, to_straight_u32(frames.palette().subtle_text));
  // 112 is the middle of the square from 100 to 124.
  const auto hovered = logo_quad(frames.settled_frame({ImVec2(112, 112), false}, draw));
  ASSERT_TRUE(hovered);
  EXPECT_EQ(hovered->second, to_straight_u32(frames.palette().strong_text));
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
}

// A click opens the link under the pointer through the real xdg-open, which
// hands it to the stand-in browser; in both directions, so the reversed
// order of a right-to-left row still opens what is shown.
TEST(SocialLinkClicksThreads, APrimaryClickOpensTheLinkUnderThePointerAndHoveringOpensNothing) {
  // Made before the frames, so the environment already points to the recording script when
  // anything is opened.
  testing::RecordingBrowser browser;
  WidgetFrames frames;
  const core::SocialLink links[] = {{"YouTube", "https://video.example/@qorvel"},
                                    {"X", "https://x.example/qorvel"},
                                    {"LinkedIn", "https://work.example/company/qorvel"}};
  struct Case {
    LayoutDirection direction;
    std::size_t clicked;
  };
  // The right-to-left cases click the two outer links. If the squares and their addresses were
  // paired in opposite orders, these two would open each other's page, while the middle one would
  // hide the mistake.
  const Case cases[] = {{LayoutDirection::LeftToRight, 1}, {LayoutDirection::RightToLeft, 0},
                        {LayoutDirection::RightToLeft, 2}};
  std::string expected;
  int calls = 0;
  for (const Case& c : cases) {
    const core::SocialLink& link = links[c.clicked];
    SCOPED_TRACE(std::string(link.name) +
                 (c.direction == LayoutDirection::RightToLeft ? " right to left" : " left to right"));
    auto draw = [&](UiContext& context) {
      Ui ui(context, kRow, c.direction, "social");
      ui.set_item_spacing(0);
      show_social_links(ui, links, 16);
    };
    frames.advance_time(1);
    frames.frame({}, draw);
    std::optional<Rect> square;
    // The square is looked up by its label, so the click goes to the link as shown, whatever order
    // it was drawn in.
    for (const WidgetRecord& r : frames.widget_log().records()) {
      if (r.info.label == link.name) square = r.rect;
    }
    ASSERT_TRUE(square);
    const ImVec2 on(square->center().x, square->center().y);
    frames.settled_frame({on, false}, draw);
    frames.frame({on, true}, draw);
    // Read between press and release, as the link may open only on the release.
    EXPECT_EQ(browser.record(), expected) << "hovering or a press opened something";
    frames.frame({on, false}, draw);
    ++calls;
    expected += "call 1\narg " + std::string(link.url) + "\n";
    // Waits until that many calls are recorded, then compares the whole record, including the
    // calls of earlier cases.
    EXPECT_EQ(browser.recorded(calls), expected);
  }
  // `recorded` returns as soon as the expected number is reached, so a surplus call after the last
  // click could be missed without this pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(browser.record(), expected) << "something opened late";
}

// The logos are tinted by multiplying the texture with the vertex colour. Only white shapes come
// out in exactly the tint, so any other fill would distort the subtle and strong colours.
TEST(SocialNetworks, EachLogoIsWhiteInItsViewBox) {
  const std::vector<std::string> names = {"X", "TikTok", "YouTube", "LinkedIn", "Instagram"};
  ASSERT_EQ(social_networks().size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const SocialNetwork& n = social_networks()[i];
    SCOPED_TRACE(n.name);
    EXPECT_EQ(n.name, names[i]);
    // Compares addresses: the lookup must return the entry of the table itself, not a copy.
    EXPECT_EQ(find_social_network(names[i]), &n);
    EXPECT_TRUE(n.uri.starts_with("bytes://../../../assets/social/"));
    EXPECT_TRUE(n.svg.find(names[i] == "LinkedIn" ? "viewBox=\"-32 0 512 512\"" : "viewBox=\"0 0 24 24\"") !=
                std::string_view::npos);
    // Every shape filled white, nothing else.
    std::size_t fills = 0;
    for (std::size_t at = n.svg.find("fill=\""); at != std::string_view::npos; at = n.svg.find("fill=\"", at + 1)) {
      // 14 characters cover the whole attribute: 6 for the name, equals sign and opening quote, 7
      // for the colour and 1 for the closing quote.
      EXPECT_EQ(n.svg.substr(at, 14), "fill=\"#ffffff\"");
      ++fills;
    }
    // Without at least one fill the loop above would have checked nothing and still passed.
    EXPECT_GT(fills, 0U);
  }
  EXPECT_EQ(find_social_network("x"), nullptr);
}

}  // namespace
}  // namespace qo::ui
