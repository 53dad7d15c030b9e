/*
 * Draws a notice banner through a frame harness and checks the labels it records, where they lie,
 * and what a click on each button changes. A test hands a notice to the fixture's show(), which
 * stores it and runs two frames; the draw callback reads the stored notice and the dismissed set
 * each time it runs. Clicks go through the same harness, so their effects are read back from that
 * set or from the recording browser.
 */
#include "ui/shell/notice_banner.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ui/shell/tests/shell_frames.h"
#include "ui/widgets/tests/recording_browser.h"

namespace qo::ui {
namespace {

constexpr Color32 kStrong = Color32::from_rgba(0x000000FF);
constexpr Color32 kMuted = Color32::from_rgba(0x4B5260FF);

core::FeedNotice notice(std::string key, std::string title, std::string body, std::optional<std::string> link) {
  core::FeedNotice n;
  n.key = std::move(key);
  n.title = std::move(title);
  n.body = std::move(body);
  n.link = std::move(link);
  return n;
}

class NoticeBannerTest : public ::testing::Test {
 protected:
  void show(core::FeedNotice n) {
    notice_ = std::move(n);
    frames_.frame();
    frames_.frame();
  }
  // Labels come back in the order the widgets were recorded, so comparing the whole list also
  // checks that order.
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const WidgetRecord& r : frames_.frames().widget_log().records()) out.push_back(r.info.label);
    return out;
  }

  core::FeedNotice notice_;
  std::set<std::string> dismissed_;
  // The callback uses the notice and the set through this, so the harness is declared after them:
  // they are built before it and destroyed after it. The column runs from x 20 to 620, the edges
  // the layout checks expect.
  testing::KeyedFrames frames_{[this](UiContext& context) {
    Ui column(context, {{20, 20}, {620, 400}}, ColumnAlign::Left, "banners");
    notice_banner(column, notice_, dismissed_, kStrong, kMuted);
  }};
};

TEST_F(NoticeBannerTest, ShowsWhatTheNoticeHasAndItsTextsAsWritten) {
  const struct {
    const char* name;
    core::FeedNotice notice;
    // A field that is empty or absent leaves no label at all, not an empty one. The title with %
    // and ## would change if it were taken as a format string or as a Dear ImGui label with an ID
    // part.
    std::vector<std::string> labels;
  } cases[] = {
      {"all", notice("a", "%s ##x", "Body %d text", "https://example.org/n"),
       {"Dismiss", "Learn more", "%s ##x", "Body %d text"}},
      {"no title", notice("b", "", "Only the body", std::nullopt), {"Dismiss", "Only the body"}},
      {"nothing", notice("c", "", "", std::nullopt), {"Dismiss"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.notice);
    EXPECT_EQ(labels(), c.labels);
  }
  // The buttons sit at the right, the text at the left under the title.
  show(cases[0].notice);
  // The loop above ended on the notice without texts, so these rectangles depend on the full
  // notice having been shown again.
  const Rect dismiss = frames_.rect_of("Dismiss");
  const Rect more = frames_.rect_of("Learn more");
  const Rect title = frames_.rect_of("%s ##x");
  const Rect body = frames_.rect_of("Body %d text");
  EXPECT_NEAR(dismiss.max.x, 620, 0.5F);
  EXPECT_LT(more.max.x, dismiss.min.x);
  EXPECT_NEAR(title.min.x, 20, 0.5F);
  EXPECT_GE(body.min.y, title.max.y);
  EXPECT_LT(title.max.x, more.min.x);
}

TEST_F(NoticeBannerTest, DismissPutsTheKeyInTheSet) {
  // A key that is already present shows that dismissing adds to the set and does not replace it.
  dismissed_ = {"older"};
  show(notice("spring-sale", "Title", "Body", std::nullopt));
  frames_.click(testing::centre_of(frames_.rect_of("Dismiss")));
  EXPECT_EQ(dismissed_, (std::set<std::string>{"older", "spring-sale"}));
}

TEST_F(NoticeBannerTest, LearnMoreOpensOnlyAPlainWebAddress) {
  const testing::RecordingBrowser browser;
  // One address has a scheme other than the web's, the other starts like a command-line option.
  for (const char* refused : {"file:///etc/passwd", "-x"}) {
    SCOPED_TRACE(refused);
    show(notice("k", "Title", "Body", std::string(refused)));
    EXPECT_FALSE(frames_.widget("Learn more", WidgetKind::Link));
    // The refused address still leaves a plain label, which gives the click below something to
    // hit.
    ASSERT_TRUE(frames_.widget("Learn more", WidgetKind::Label));
    frames_.click(testing::centre_of(frames_.rect_of("Learn more")));
  }
  show(notice("k", "Title", "Body", std::string("https://example.org/news")));
  ASSERT_TRUE(frames_.widget("Learn more", WidgetKind::Link));
  frames_.click(testing::centre_of(frames_.rect_of("Learn more")));
  // The expected text holds a single call, so the clicks on the refused addresses opened nothing.
  EXPECT_EQ(browser.recorded(1), "call 1\narg https://example.org/news\n");
  // Following the link does not dismiss the notice.
  EXPECT_TRUE(dismissed_.empty());
}

}  // namespace
}  // namespace qo::ui
