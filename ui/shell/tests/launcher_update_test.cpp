/*
 * Draws the launcher's own update offer and the notice of a failed update in headless frames,
 * clicks what they show, and checks the app's state and the commands that reach the backend. The
 * helpers below return closures that look up the offer or the record in the app on each frame, so
 * a test can change the state and draw again with the same closure. A click that empties that
 * state makes the next frame draw nothing. The later tests go further and follow a click through
 * the system's opener to a browser that records its arguments.
 */
#include "ui/shell/launcher_update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "native/backend/commands.h"
#include "native/backend/launcher_restart.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/i18n/translate.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/widgets/tests/keyed_frames.h"
#include "ui/widgets/tests/recording_browser.h"

namespace qo::ui {
namespace {

namespace command = native::backend::command;
namespace event = native::backend::event;
using testing::KeyedFrames;

// Inside the headless display, which clips what lies past it.
const Rect kArea{{10, 10}, {790, 400}};
// Serves both as the page of the default offer and as the argument the browser is expected to
// receive when a download falls back to that page.
constexpr std::string_view kPage = "https://example.com/releases/0.6.0";

// The single asset's name carries a system and an architecture, which the Linux download test
// needs to be matched with. The page is a parameter so that a test can offer an address that is
// not a web one.
core::Release launcher_release(std::string_view page = kPage) {
  core::Release offer =
      test::release("Qorvel Launcher", "0.6.0", {test::asset("qolauncher-0.6.0-linux-x86_64.AppImage")});
  offer.html_url = std::string(page);
  return offer;
}

// The page design's two rows over the offer in `app`, while there is one.
std::function<void(UiContext&)> page_rows(UiApp& app, bool right_to_left = false) {
  // The app is held by reference and must outlive the closure; the direction is copied, so a new
  // direction needs a new closure.
  return [&app, right_to_left](UiContext& context) {
    // Dismiss empties the offer, yet the frames of that click and later ones still run this
    // closure. Without the check they would dereference an empty optional.
    if (!app.launcher_offer) return;
    Ui column(context, kArea, right_to_left ? ColumnAlign::Right : ColumnAlign::Left, "rows");
    show_launcher_update_rows(column, app, *app.launcher_offer, right_to_left);
  };
}

// The classic strip over the offer in `app`, while there is one.
std::function<void(UiContext&)> classic_strip(UiApp& app) {
  return [&app](UiContext& context) {
    if (!app.launcher_offer) return;
    // The strip is 40 high and spans the full width of `kArea`, so its trailing end is x 790, the
    // edge the order test measures Dismiss against.
    Ui row(context, {{kArea.min.x, 10}, {kArea.max.x, 50}}, LayoutDirection::LeftToRight, "strip", CrossAlign::Center);
    launcher_update_offer(row, Color32::from_rgba(0xFFFFFFFF), Color32::from_rgba(0x999999FF),
                          Color32::from_rgba(0x0284C7FF), *app.launcher_offer, app);
  };
}

// The failure notice over the record in `app`, while there is one.
std::function<void(UiContext&)> failure_box(UiApp& app, bool left_to_right = true) {
  return [&app, left_to_right](UiContext& context) {
    // Both buttons of the notice empty the record, and frames drawn after the click must find
    // nothing to dereference.
    if (!app.self_update_failure) return;
    Ui column(context, kArea, left_to_right ? ColumnAlign::Left : ColumnAlign::Right, "failure");
    show_self_update_failure(column, app, *app.self_update_failure, left_to_right);
  };
}

// The package-managed flag is process-wide; put it back whatever happens.
struct PackageManagedCopy {
  // The destructor stores false rather than the value found here, because the other download tests
  // need the flag off to see the Download button.
  explicit PackageManagedCopy(bool value) { native::backend::package_managed_copy.store(value); }
  ~PackageManagedCopy() { native::backend::package_managed_copy.store(false); }
};

// Reads the log of frames already drawn, so it needs a `frame()` first. Labels come in the order
// recorded and duplicates stay, which lets a comparison with a one-entry list prove that exactly
// one such widget was drawn.
std::vector<std::string> labels_of(KeyedFrames& frames, WidgetKind kind) {
  std::vector<std::string> out;
  for (const WidgetRecord& r : frames.frames().widget_log().records()) {
    if (r.info.kind == kind) out.push_back(r.info.label);
  }
  return out;
}

// Each test gets a fresh app that already holds an offer. Progress and failure records are left
// for the tests to set.
class LauncherUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override { rig_.app.launcher_offer = launcher_release(); }
  test::StateRig rig_{test::small_profile(true)};
};

// Runs the idle rows in both reading directions: the horizontal order of the three controls flips,
// while the vertical order of the rows and the effect of the click stay the same.
TEST_F(LauncherUpdateTest, IdlePanelFollowsTheReadingDirectionAndUpdateAndRestartSendsUpdateLauncher) {
  // This flag puts Update and restart among the controls; the download tests leave it alone and
  // find Download there.
  rig_.app.can_self_update = true;
  for (const char* language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    const test::InterfaceLanguage speaking(language);
    const bool rtl = std::string_view(language) == "ar";
    // Built once the language is in force, since the rows and the lookups by `translate` below
    // must agree on the labels.
    KeyedFrames frames(page_rows(rig_.app, rtl));
    frames.frame();
    const float update = frames.rect_of(translate("Update and restart")).center().x;
    const float news = frames.rect_of(translate("What's new")).center().x;
    const float dismiss = frames.rect_of(translate("Dismiss")).center().x;
    if (rtl) {
      EXPECT_GT(update, news);
      EXPECT_GT(news, dismiss);
    } else {
      EXPECT_LT(update, news);
      EXPECT_LT(news, dismiss);
    }
    // The header row stands above the panel row, 30 high and 6 apart.
    const Rect title = frames.rect_of(translate("Qorvel Launcher update"));
    EXPECT_LT(title.max.y, frames.rect_of(translate("Dismiss")).min.y);
    const auto news_link = frames.widget(translate("What's new"));
    ASSERT_TRUE(news_link);
    EXPECT_EQ(news_link->info.kind, WidgetKind::Link);
    // With no progress set there must be no bar, even an empty one.
    EXPECT_TRUE(labels_of(frames, WidgetKind::ProgressIndicator).empty());

    // Drawing alone sends nothing. This also makes sure that the single command counted after the
    // click comes from that click.
    EXPECT_TRUE(rig_.backend->take_commands().empty());
    frames.click(testing::centre_of(frames.rect_of(translate("Update and restart"))));
    const std::vector<native::backend::BackendCommand> sent = rig_.backend->take_commands();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_TRUE(std::holds_alternative<command::UpdateLauncher>(sent[0]));
    // Starting the update keeps the offer, since the rows go on to show its progress. The second
    // language needs it too: without an offer the closure would draw no rows.
    EXPECT_TRUE(rig_.app.launcher_offer);
  }
}

// Crosses three stages of a running update with both designs. In each of them the idle controls
// are gone and one bar carries the caption; a way to cancel appears in the waiting stage alone.
TEST_F(LauncherUpdateTest, RunningUpdateShowsItsBarAndOnlyAWaitCanBeCancelled) {
  struct Case {
    native::InstallProgress progress;
    std::string caption;
    bool cancel;
  };
  // The caption counts a megabyte as 1,048,576 bytes: 20,971,520 is 20 of them and 41,943,040 is
  // 40.
  const std::vector<Case> cases = {
      {native::Downloading{20'971'520, 41'943'040}, "Downloading 20 MB of 40 MB", false},
      {native::Verifying{}, "Verifying…", false},
      {native::Waiting{}, "Waiting for other installs…", true},
  };
  for (const auto& draw : {page_rows(rig_.app), classic_strip(rig_.app)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.caption);
      rig_.app.self_update_progress = c.progress;
      KeyedFrames frames(draw);
      frames.frame();
      // Comparing the whole list checks the caption and also that no second bar is drawn.
      EXPECT_EQ(labels_of(frames, WidgetKind::ProgressIndicator), std::vector<std::string>{c.caption});
      EXPECT_FALSE(frames.widget("Dismiss"));
      EXPECT_FALSE(frames.widget("What's new"));
      EXPECT_FALSE(frames.widget("Update and restart"));
      // An assertion, because the click below needs the button's rectangle when one is expected.
      ASSERT_EQ(frames.widget("Cancel update").has_value(), c.cancel);
      if (!c.cancel) continue;
      frames.click(testing::centre_of(frames.rect_of("Cancel update")));
      const std::vector<native::backend::BackendCommand> sent = rig_.backend->take_commands();
      ASSERT_EQ(sent.size(), 1U);
      const auto* discard = std::get_if<command::DiscardDownload>(&sent[0]);
      ASSERT_NE(discard, nullptr);
      // Cancelling uses the command that discards a product's download, so the launcher has to
      // name itself as the product.
      EXPECT_EQ(discard->product, test::kLauncherId);
    }
  }
}

TEST_F(LauncherUpdateTest, ClassicStripStopsAWaitWithTheCrossBesideTheBar) {
  rig_.app.self_update_progress = native::Waiting{};
  KeyedFrames frames(classic_strip(rig_.app));
  frames.frame();
  const Rect bar = frames.rect_of("Waiting for other installs…");
  const Rect cancel = frames.rect_of("Cancel update");
  EXPECT_GE(cancel.min.x, bar.max.x) << "the cross stands at the trailing end, right of the bar";
  // The bar has a set width in the strip and does not stretch over the space the hidden controls
  // leave.
  EXPECT_FLOAT_EQ(bar.width(), 220);
}

TEST_F(LauncherUpdateTest, DismissDropsTheOfferInBothDesigns) {
  rig_.app.can_self_update = true;
  for (const auto& draw : {page_rows(rig_.app), classic_strip(rig_.app)}) {
    // The previous design's Dismiss emptied the offer, so each pass has to put it back before
    // drawing.
    rig_.app.launcher_offer = launcher_release();
    KeyedFrames frames(draw);
    frames.frame();
    frames.click(testing::centre_of(frames.rect_of("Dismiss")));
    // Dismiss changes the app's state directly: the offer goes at once and the backend hears
    // nothing of it.
    EXPECT_FALSE(rig_.app.launcher_offer);
    EXPECT_FALSE(frames.widget("Update and restart"));
    EXPECT_TRUE(rig_.backend->take_commands().empty());
  }
}

// Checks the strip from left to right by edges, not centres: each piece must end before the next
// begins, so an overlap fails as well as a swap.
TEST_F(LauncherUpdateTest, ClassicStripPutsDismissAtTheTrailingEndThenTheControlThenWhatsNew) {
  rig_.app.can_self_update = true;
  KeyedFrames frames(classic_strip(rig_.app));
  frames.frame();
  const Rect pill = frames.rect_of("Update");
  const Rect sentence = frames.rect_of("Qorvel Launcher 0.6.0 is available.");
  const Rect news = frames.rect_of("What's new");
  const Rect update = frames.rect_of("Update and restart");
  const Rect dismiss = frames.rect_of("Dismiss");
  EXPECT_LT(pill.max.x, sentence.min.x);
  EXPECT_LT(sentence.max.x, news.min.x);
  EXPECT_LT(news.max.x, update.min.x);
  EXPECT_LT(update.max.x, dismiss.min.x);
  // Dismiss is placed from the far end and touches the strip's edge at 790, whatever the width of
  // the sentence before it.
  EXPECT_NEAR(dismiss.max.x, kArea.max.x, 0.5F);
  frames.click(testing::centre_of(update));
  const std::vector<native::backend::BackendCommand> sent = rig_.backend->take_commands();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<command::UpdateLauncher>(sent[0]));
}

// Both buttons clear the record; they differ in whether a command follows.
TEST_F(LauncherUpdateTest, InstallManuallySendsTheKeptInstallerAndDismissSendsNothing) {
  struct Case {
    // Empty when no installer was kept. Install manually still sends its command then, and its
    // `url` must be empty too.
    std::optional<std::string> path;
    const char* button;
    bool sends;
  };
  const std::vector<Case> cases = {
      {"/home/user/.cache/qolauncher/installer.AppImage", "Install manually", true},
      {std::nullopt, "Install manually", true},
      {"/home/user/.cache/qolauncher/installer.AppImage", "Dismiss", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    // Set anew for each case, because the click of the case before cleared it.
    rig_.app.self_update_failure = event::SelfUpdateFailedEarlier{"Broken / معطل", "0.6.0", c.path, std::nullopt};
    KeyedFrames frames(failure_box(rig_.app));
    frames.frame();
    frames.click(testing::centre_of(frames.rect_of(c.button)));
    EXPECT_FALSE(rig_.app.self_update_failure);
    EXPECT_FALSE(frames.widget("Install manually")) << "the row goes with the record";
    const std::vector<native::backend::BackendCommand> sent = rig_.backend->take_commands();
    ASSERT_EQ(sent.size(), c.sends ? 1U : 0U);
    if (!c.sends) continue;
    const auto* manual = std::get_if<command::InstallLauncherManually>(&sent[0]);
    ASSERT_NE(manual, nullptr);
    // Compares optionals, so one check covers both the kept path and its absence.
    EXPECT_EQ(manual->url, c.path);
  }
}

// The notice holds an English and an Arabic half around " / ". The English interface must show the
// text before the slash and the Arabic one the text after it, each without the slash or the spaces
// next to it.
TEST_F(LauncherUpdateTest, FailureNoticeShowsItsTitleAndTheInterfacesHalfOfTheNotice) {
  struct Case {
    const char* language;
    // Without a code the title has no parentheses. The code is signed, and -1 must appear as it is
    // and not as a large unsigned number.
    std::optional<std::int32_t> code;
    std::string title;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"en", std::nullopt, "Update to 0.6.0 failed", "The installer stopped"},
      {"en", -1, "Update to 0.6.0 failed (Windows Installer code -1)", "The installer stopped"},
      {"ar", 1603, "فشل التحديث إلى 0.6.0 (رمز Windows Installer: 1603)", "توقف المثبّت"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const test::InterfaceLanguage speaking(c.language);
    const bool ltr = std::string_view(c.language) != "ar";
    rig_.app.self_update_failure =
        event::SelfUpdateFailedEarlier{"The installer stopped / توقف المثبّت", "0.6.0", std::nullopt, c.code};
    KeyedFrames frames(failure_box(rig_.app, ltr));
    frames.frame();
    const Rect title = frames.rect_of(c.title);
    const Rect notice = frames.rect_of(c.notice);
    const Rect install = frames.rect_of(translate("Install manually"));
    // From top to bottom: title, notice, buttons, none of them overlapping.
    EXPECT_LT(title.max.y, notice.min.y);
    EXPECT_LT(notice.max.y, install.min.y);
    // The whole column moves to the reading side. In Arabic the right edges line up at 790 and
    // Dismiss goes to the left of Install manually.
    if (ltr) {
      EXPECT_NEAR(title.min.x, kArea.min.x, 0.5F);
      EXPECT_NEAR(install.min.x, kArea.min.x, 0.5F);
    } else {
      EXPECT_NEAR(title.max.x, kArea.max.x, 0.5F);
      EXPECT_NEAR(install.max.x, kArea.max.x, 0.5F);
      EXPECT_LT(frames.rect_of(translate("Dismiss")).max.x, install.min.x);
    }
  }
}

// The column is left-aligned in both passes, so the move to the right edge has to come from
// `show_heading_label` itself.
TEST(HeadingLabel, StandsAgainstTheReadingSide) {
  for (const bool ltr : {true, false}) {
    KeyedFrames frames([ltr](UiContext& context) {
      Ui column(context, kArea, ColumnAlign::Left, "heading");
      show_heading_label(column, "Apps", ltr);
    });
    frames.frame();
    const Rect heading = frames.rect_of("Apps");
    if (ltr) {
      EXPECT_NEAR(heading.min.x, kArea.min.x, 0.5F);
    } else {
      EXPECT_NEAR(heading.max.x, kArea.max.x, 0.5F);
    }
    EXPECT_GT(heading.height(), 28) << "28-point text";
  }
}

// The idle controls that open addresses, through the real xdg-open and a
// browser that records what it is given.
class LauncherDownloadTest : public LauncherUpdateTest {
 protected:
  // What the browser got from a click on `label`: waits for one call, or,
  // when none is expected, long enough for a wrong one to arrive.
  std::string opened_after_click(std::string_view label, bool expect_call = true) {
    // Builds its own frames on every call, so the rows reflect whatever the test has set in the
    // app up to then.
    KeyedFrames frames(page_rows(rig_.app));
    frames.frame();
    frames.click(testing::centre_of(frames.rect_of(label)));
    // Opening an address is done without the backend, so no command may appear.
    EXPECT_TRUE(rig_.backend->take_commands().empty());
    if (expect_call) return browser_.recorded(1);
    // The absence of a call cannot be waited for, so the opener gets half a second to make a wrong
    // one.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return browser_.record();
  }
  // New for each test, which is why the expected records start at "call 1".
  testing::RecordingBrowser browser_;
};

// When no asset fits the system, the button still works and leads to the offer's page instead of a
// file.
TEST_F(LauncherDownloadTest, DownloadOnAnUnknownSystemOpensTheReleasePage) {
  rig_.app.platform_os = 255;
  EXPECT_EQ(opened_after_click("Download"), "call 1\narg " + std::string(kPage) + "\n");
}

// With a system and architecture that fit the asset, the file's own address is opened and the page
// address is not used.
TEST_F(LauncherDownloadTest, DownloadOnLinuxOpensTheAppImage) {
  rig_.app.platform_os = 2;
  rig_.app.platform_arch = 0;
  EXPECT_EQ(opened_after_click("Download"), "call 1\narg https://example.com/qolauncher-0.6.0-linux-x86_64.AppImage\n");
}

// A page address that is not a web one must not reach the browser by either route: What's new
// turns into a plain label, and Download, with no asset to fall back on, does nothing.
TEST_F(LauncherDownloadTest, APageAddressThatIsNotPlainWebOpensNothingAndShowsAsText) {
  rig_.app.platform_os = 255;
  rig_.app.launcher_offer = launcher_release("javascript:alert(1)");
  {
    // The block ends these frames before `opened_after_click` builds its own.
    KeyedFrames frames(page_rows(rig_.app));
    frames.frame();
    const auto news = frames.widget("What's new");
    ASSERT_TRUE(news);
    EXPECT_EQ(news->info.kind, WidgetKind::Label);
    frames.click(testing::centre_of(news->rect));
  }
  // The record covers the whole test, so this also proves that the click on What's new above
  // opened nothing.
  EXPECT_EQ(opened_after_click("Download", false), "");
}

// When a package manager owns the copy, the AppImage is not offered. The button leads to the
// product page, which is a different address from the offer's release page.
TEST_F(LauncherDownloadTest, PackageManagedCopyOpensTheLaunchersProductPageWithTheNoteBeside) {
  // Must be in place before any frame is drawn, and lasts until the test ends, so both sets of
  // frames below see it.
  const PackageManagedCopy managed(true);
  {
    KeyedFrames frames(page_rows(rig_.app));
    frames.frame();
    EXPECT_FALSE(frames.widget("Download"));
    const Rect button = frames.rect_of("Open download page");
    const Rect note =
        frames.rect_of("This copy is managed by your package manager; download the new .deb/.rpm from qorvel.com");
    EXPECT_LT(button.max.x, note.min.x);
  }
  EXPECT_EQ(opened_after_click("Open download page"), "call 1\narg https://qorvel.com/products/qolauncher/\n");
}

}  // namespace
}  // namespace qo::ui
