/*
 * Runs `show_modal` frame by frame with scripted keys, clicks and times, and checks which dialog
 * shows, what closes it and what it sends. A test puts a dialog into `rig.app.modal` or a notice
 * into `feed_notices_extra`, lets a few frames pass, then acts on a widget by its label. The
 * results are read from the widgets on show, the placed ImGui window, the app state, the commands
 * the backend received and the recorded browser calls. Closing a dialog empties `modal`, and a
 * waiting feed notice can then take its place. The same fixture runs in both designs, chosen by
 * the profile.
 */
#include "ui/shell/dialogs.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/i18n/product_texts.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/shell/dialog_frame.h"
#include "ui/state/dialog_choice.h"
#include "ui/state/hand_over.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/widgets/tests/keyed_frames.h"
#include "ui/widgets/tests/recording_browser.h"

namespace qo::ui {
namespace {

namespace command = native::backend::command;
using ui::testing::centre_of;

// The window most tests use. Widths and backdrop clicks below are worked out from its 800 by 600.
constexpr Rect kScreen{{0, 0}, {800, 600}};

// `show_modal` over a state of the test's own, each frame with the rig's
// input; `after` draws more dialogs above it, as the window frame does.
class ModalFrames : public ::testing::Test, protected ui::testing::KeyedFrames {
 public:
  // The base is constructed before `rig`, `screen` and `after`, so the callback may hold `this`
  // but no frame can be run until the constructor is done.
  explicit ModalFrames(bool publishable = true)
      : KeyedFrames([this](UiContext& context) { draw(context); }), rig(test::small_profile(publishable)) {}

  // Everything is read again each frame, so a test changes the time, the window size or the state
  // simply by writing the field before its next `frame()`.
  void draw(UiContext& context) {
    rig.context.begin_frame(rig.input);
    show_modal(rig.app, rig.context, context, rig.platform, screen);
    if (after) after(context);
  }

  // Frames until a dialog that just opened stands where it stays.
  void settle() {
    // One frame is not enough for a newly opened dialog: its size has to be known before it can be
    // centred, and a click aimed too early would miss.
    frame();
    frame();
    frame();
  }
  // Finds the widget by its visible text, so tests that use translated labels fix the language to
  // English first.
  void click_on(std::string_view label) { click(centre_of(rect_of(label))); }
  bool shows(std::string_view label) const { return widget(label).has_value(); }
  // Holds all commands since the test began, so later checks expect running totals or compare with
  // a count taken before.
  std::vector<native::backend::BackendCommand> commands() const { return rig.backend->commands; }
  // The card of the dialog `id` as ImGui last placed it.
  Rect card(std::string_view id) const {
    // ImGui keeps a window after it stops being drawn, so finding one does not prove that the
    // dialog is open. Use `shows` for that.
    const ImGuiWindow* window = ImGui::FindWindowByName(dialog_window_name(id).c_str());
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a `Rect`. A missing window gives an empty rectangle and a failed test.
    EXPECT_NE(window, nullptr) << id;
    if (window == nullptr) return {};
    return Rect::from_min_size({window->Pos.x, window->Pos.y}, {window->Size.x, window->Size.y});
  }

  test::StateRig rig;
  Rect screen = kScreen;
  std::function<void(UiContext&)> after;
};

class ClassicModalFrames : public ModalFrames {
 public:
  ClassicModalFrames() : ModalFrames(false) {}
};

// Counts the commands that hold the type `T`, whatever their contents.
template <class T>
int count_commands(const std::vector<native::backend::BackendCommand>& commands) {
  int n = 0;
  for (const auto& c : commands) n += std::holds_alternative<T>(c) ? 1 : 0;
  return n;
}

// The tag differs from the version on show: the dialog's id is built from the tag, as in
// "launcher-update:qolauncher-v0.6.0", while its text says 0.6.0.
core::Release launcher_offer() {
  core::Release offer = test::release("Qorvel Launcher", "0.6.0");
  offer.tag = "qolauncher-v0.6.0";
  offer.html_url = "https://example.com/releases/qolauncher-v0.6.0";
  return offer;
}

TEST_F(ModalFrames, EscapeAndABackdropClickCloseADialog) {
  const test::InterfaceLanguage language("en");
  rig.app.modal = modal::Settings{};
  settle();
  ASSERT_TRUE(shows("Done"));
  press(ImGuiKey_Escape);
  EXPECT_FALSE(rig.app.modal.has_value());

  rig.app.modal = modal::Uninstall{"foo"};
  settle();
  ASSERT_TRUE(shows("Cancel"));
  // A click on the card itself keeps it.
  click({card("uninstall:foo").min.x + 4, card("uninstall:foo").min.y + 4});
  EXPECT_TRUE(rig.app.modal.has_value());
  // The card is 468 wide, so centred on 800 it starts at about x = 166, and (5, 5) lies on the
  // backdrop.
  click({5, 5});
  EXPECT_FALSE(rig.app.modal.has_value());
  // Leaving by the backdrop counts as a refusal: the dialog closes and nothing is uninstalled.
  EXPECT_EQ(count_commands<command::Uninstall>(commands()), 0);
}

TEST_F(ModalFrames, TheFeedNoticeStaysThroughEscapeAndTheBackdrop) {
  const test::InterfaceLanguage language("en");
  rig.app.feed_notices_extra = {test::feed_alert("maintenance", "Maintenance tonight", "The channel pauses.")};
  settle();
  ASSERT_TRUE(shows("Maintenance tonight"));
  press(ImGuiKey_Escape);
  click({5, 5});
  frame();
  EXPECT_TRUE(shows("Maintenance tonight"));
  EXPECT_TRUE(shows("OK"));
  // Neither Escape nor the backdrop may record the notice as read, or it would not come back.
  EXPECT_TRUE(rig.app.settings.dismissed_notices.empty());
  // No link, no "Open link".
  EXPECT_FALSE(shows("Open link"));
}

TEST_F(ModalFrames, OneEscapeClosesOnlyTheTopMostDialog) {
  const test::InterfaceLanguage language("en");
  rig.app.modal = modal::Settings{};
  bool above_open = true;
  // A dialog drawn after show_modal's, as the add-repository dialog is.
  after = [&](UiContext& context) {
    // Once closed, the upper dialog must no longer be drawn, or it would take the second Escape
    // too.
    if (!above_open) return;
    // `show_dialog` returns true in the frame that asks for closing, and the caller has to drop
    // its own state. The lower dialog is drawn earlier in the frame, yet it must leave the key to
    // this one.
    if (show_dialog(context, rig.context, "above", screen, dialog_frame(LIGHT_PALETTE), 200, true, [](Ui& ui) {
          ui.allocate_exact_size({200, 50}, Sense::Hover);
        })) {
      above_open = false;
    }
  };
  // Both dialogs have to be open before the key is pressed, so that there is a top one to choose.
  settle();
  press(ImGuiKey_Escape);
  EXPECT_FALSE(above_open);
  EXPECT_TRUE(rig.app.modal.has_value());
  press(ImGuiKey_Escape);
  EXPECT_FALSE(rig.app.modal.has_value());
}

TEST_F(ModalFrames, OkAcknowledgesTheFirstNoticeNotDismissedEarlier) {
  const test::InterfaceLanguage language("en");
  rig.app.feed_notices_extra = {test::feed_alert("first", "First notice"), test::feed_alert("second", "Second notice")};
  // With "first" already in the set, the search passes over it and stops at "second".
  rig.app.settings.dismissed_notices = {"first"};
  settle();
  EXPECT_FALSE(shows("First notice"));
  ASSERT_TRUE(shows("Second notice"));
  click_on("OK");
  // OK adds the id to the set and keeps the earlier ones, so "first" stays dismissed as well.
  EXPECT_EQ(rig.app.settings.dismissed_notices, (std::set<std::string>{"first", "second"}));
  frame();
  EXPECT_FALSE(shows("OK"));
  EXPECT_FALSE(shows("Second notice"));
}

TEST_F(ModalFrames, ANoticeThatArrivesWhileADialogIsOpenShowsAfterIt) {
  const test::InterfaceLanguage language("en");
  rig.app.modal = modal::Uninstall{"foo"};
  // The notice is there from the first frame, but an open modal goes before it.
  rig.app.feed_notices_extra = {test::feed_alert("a", "Alert")};
  settle();
  EXPECT_FALSE(shows("Alert"));
  click_on("Cancel");
  EXPECT_FALSE(rig.app.modal.has_value());
  settle();
  EXPECT_TRUE(shows("Alert"));
}

// No language is set, because "Alert" comes from the notice itself and is not translated.
TEST_F(ModalFrames, ABodysCloseFlagClosesAtTheEndOfTheSameFrame) {
  // The uninstall dialog of a product that is not in the catalogue closes
  // in its first frame.
  rig.app.modal = modal::Uninstall{"gone"};
  // One frame and no `settle`, since the point is that the modal is already empty when this frame
  // ends.
  frame();
  EXPECT_FALSE(rig.app.modal.has_value());
  // And the next frame shows the next unacknowledged notice.
  rig.app.feed_notices_extra = {test::feed_alert("a", "Alert")};
  rig.app.modal = modal::Uninstall{"gone"};
  frame();
  EXPECT_FALSE(rig.app.modal.has_value());
  // The notice is a new dialog and gets frames of its own before it is looked for.
  frame();
  frame();
  EXPECT_TRUE(shows("Alert"));
}

TEST_F(ModalFrames, UninstallSendsExactlyOneCommandAndCancelNone) {
  const test::InterfaceLanguage language("en");
  rig.row("foo").installed = test::installed_copy("1.0.0");
  rig.app.modal = modal::Uninstall{"foo"};
  settle();
  EXPECT_TRUE(shows("Uninstall Foo?"));
  EXPECT_TRUE(shows("The app will be removed. Your documents and settings stay."));
  click_on("Cancel");
  EXPECT_FALSE(rig.app.modal.has_value());
  EXPECT_EQ(count_commands<command::Uninstall>(commands()), 0);

  rig.app.modal = modal::Uninstall{"foo"};
  settle();
  click_on("Uninstall");
  EXPECT_FALSE(rig.app.modal.has_value());
  // The total covers the whole test, so 1 also confirms that the earlier Cancel sent nothing.
  ASSERT_EQ(count_commands<command::Uninstall>(commands()), 1);
  for (const auto& c : commands()) {
    if (const auto* u = std::get_if<command::Uninstall>(&c)) {
      EXPECT_EQ(u->product, "foo");
    }
  }
}

TEST_F(ModalFrames, OpeningAboutReplacesUninstall) {
  const test::InterfaceLanguage language("en");
  rig.app.modal = modal::Uninstall{"foo"};
  settle();
  ASSERT_TRUE(shows("Cancel"));
  // Writes over the open dialog without closing it first. The new one has to take its place and
  // must not be closed by what the old one leaves behind.
  rig.app.modal = modal::About{};
  settle();
  ASSERT_TRUE(rig.app.modal.has_value());
  EXPECT_TRUE(std::holds_alternative<modal::About>(*rig.app.modal));
  EXPECT_FALSE(shows("Cancel"));
  // The card is 48 wider than its body, so a body of 580 gives 628.
  EXPECT_EQ(card("qorvel-about:").width(), 580 + 48);
}

// A body takes the window's width less 80, up to a limit of its own. A window of 500 gives 420 and
// one of 560 gives 480. The notice gets 320 in a window of 400, but at 800 it stops at 440 and not
// 720.
TEST_F(ModalFrames, TheBodiesWidthsFollowTheWindow) {
  const test::InterfaceLanguage language("en");
  rig.app.modal = modal::LauncherUpdate{launcher_offer()};
  screen = {{0, 0}, {500, 600}};
  settle();
  EXPECT_EQ(card("launcher-update:qolauncher-v0.6.0").width(), 420 + 48);
  screen = {{0, 0}, {560, 600}};
  settle();
  EXPECT_EQ(card("launcher-update:qolauncher-v0.6.0").width(), 480 + 48);
  // Centred on the window.
  const Rect c = card("launcher-update:qolauncher-v0.6.0");
  // Half of 560 and half of 600. The tolerance of 1 leaves room for rounding to whole pixels.
  EXPECT_NEAR(c.center().x, 280, 1);
  EXPECT_NEAR(c.center().y, 300, 1);

  // The launcher dialog has to go first, since a notice waits behind any open modal.
  rig.app.modal.reset();
  rig.app.feed_notices_extra = {test::feed_alert("a", "Alert")};
  screen = {{0, 0}, {400, 600}};
  settle();
  EXPECT_EQ(card("notice:a").width(), 320 + 48);
  screen = kScreen;
  settle();
  EXPECT_EQ(card("notice:a").width(), 440 + 48);

  rig.app.feed_notices_extra.clear();
  rig.app.modal = modal::Uninstall{"foo"};
  settle();
  EXPECT_EQ(card("uninstall:foo").width(), 420 + 48);
}

TEST_F(ModalFrames, LaterClosesAndSendsNothingUpdateAndRestartSendsUpdateLauncher) {
  const test::InterfaceLanguage language("en");
  rig.app.can_self_update = true;
  rig.app.modal = modal::LauncherUpdate{launcher_offer()};
  settle();
  EXPECT_TRUE(shows("Qorvel Launcher 0.6.0 is available."));
  EXPECT_TRUE(shows("Current version"));
  EXPECT_TRUE(shows("0.5.0 r3"));
  // Counts what was sent before the click, so that only a command caused by "Later" would fail the
  // check.
  const std::size_t before = commands().size();
  click_on("Later");
  EXPECT_FALSE(rig.app.modal.has_value());
  EXPECT_EQ(commands().size(), before);

  // "Later" emptied `modal`, so the offer is put up again for the second answer.
  rig.app.modal = modal::LauncherUpdate{launcher_offer()};
  settle();
  click_on("Update and restart");
  EXPECT_FALSE(rig.app.modal.has_value());
  EXPECT_EQ(count_commands<command::UpdateLauncher>(commands()), 1);
  // The offer stays for the strip.
}

// The same offer as in the publishable design above, but without the "Current version" row.
TEST_F(ClassicModalFrames, TheClassicLauncherUpdateHasNoVersionLine) {
  const test::InterfaceLanguage language("en");
  rig.app.modal = modal::LauncherUpdate{launcher_offer()};
  settle();
  EXPECT_TRUE(shows("Qorvel Launcher 0.6.0 is available."));
  EXPECT_FALSE(shows("Current version"));
  EXPECT_TRUE(shows("Download"));
}

TEST_F(ModalFrames, SettingsAsksForTheCacheReportAtMostOnceEveryFiveSeconds) {
  const test::InterfaceLanguage language("en");
  // Other cache commands are left out of the count, so only requests for a report are measured.
  const auto requests = [&] {
    int n = 0;
    for (const auto& c : commands()) {
      const auto* m = std::get_if<command::ManageDownloadCache>(&c);
      n += m != nullptr && m->action == native::backend::DownloadCacheAction::Inspect ? 1 : 0;
    }
    return n;
  };
  rig.app.modal = modal::Settings{};
  // Three frames pass at the same time of 1000, and only the first of them may ask.
  rig.input.time = 1000;
  settle();
  EXPECT_EQ(requests(), 1);
  rig.input.time = 1004.5;
  frame();
  // Exactly 5 seconds after the request at 1000 is still too early: the wait must be longer than
  // 5, not equal to it.
  rig.input.time = 1005;
  frame();
  EXPECT_EQ(requests(), 1);
  // 5.5 seconds have passed, so the first frame asks. The second frame has the same time and must
  // not ask again.
  rig.input.time = 1005.5;
  frame();
  frame();
  EXPECT_EQ(requests(), 2);
  // A report that arrives is the newest: the next request waits 5 s from it.
  rig.input.time = 1008;
  rig.apply(test::event::DownloadCacheInfo{"/cache/downloads", std::nullopt, 4096, true});
  // 5 seconds after the report at 1008, so nothing is sent. Counted from the request at 1005.5 it
  // would be 7.5 seconds and a third request would go out, which shows that the report restarts
  // the wait.
  rig.input.time = 1013;
  frame();
  EXPECT_EQ(requests(), 2);
  rig.input.time = 1013.5;
  frame();
  EXPECT_EQ(requests(), 3);
}

TEST_F(ModalFrames, OpenLinkOpensTheBrowserAndLeavesTheNoticeOpen) {
  const test::InterfaceLanguage language("en");
  ui::testing::RecordingBrowser browser;
  rig.app.feed_notices_extra = {test::feed_alert("a", "Alert", "Body", "https://example.com/status")};
  settle();
  click_on("Open link");
  // One call with the address as its single argument.
  EXPECT_EQ(browser.recorded(1), "call 1\narg https://example.com/status\n");
  frame();
  EXPECT_TRUE(shows("Alert"));
  EXPECT_TRUE(rig.app.settings.dismissed_notices.empty());
}

TEST_F(ModalFrames, AFileLinkOpensNothing) {
  const test::InterfaceLanguage language("en");
  ui::testing::RecordingBrowser browser;
  rig.app.feed_notices_extra = {test::feed_alert("a", "Alert", "Body", "file:///etc/passwd")};
  settle();
  // The button is on show for this link too. The address is turned down when it is clicked, not
  // when the dialog is drawn.
  click_on("Open link");
  settle();
  EXPECT_EQ(browser.record(), "");
  EXPECT_TRUE(shows("Alert"));
}

// With no `latest` release there is nothing to link to, so "Product page" is left out. The classic
// design closes the dialog instead, as the next test checks.
TEST_F(ModalFrames, NotesForAProductWithNoReleaseShowOnlyClose) {
  const test::InterfaceLanguage language("en");
  rig.app.modal = modal::Notes{"foo"};
  settle();
  EXPECT_TRUE(shows("Close"));
  EXPECT_FALSE(shows("Product page"));
  click_on("Close");
  EXPECT_FALSE(rig.app.modal.has_value());
}

TEST_F(ClassicModalFrames, ClassicNotesWithoutAReleaseCloseAtOnce) {
  rig.app.modal = modal::Notes{"foo"};
  frame();
  EXPECT_FALSE(rig.app.modal.has_value());
}

TEST_F(ModalFrames, ProductPageOpensTheBrowserAndLeavesTheNotesOpen) {
  const test::InterfaceLanguage language("en");
  ui::testing::RecordingBrowser browser;
  rig.row("foo").latest = LatestRelease{test::release("Foo", "2.0.0")};
  rig.app.modal = modal::Notes{"foo"};
  settle();
  click_on("Product page");
  // The address depends on the interface language, so "en" here has to match the language set at
  // the top of the test.
  EXPECT_EQ(browser.recorded(1), "call 1\narg " + build_product_page_url("foo", "en") + "\n");
  EXPECT_TRUE(rig.app.modal.has_value());
}

// The release is known but its text is not, so the dialog stays open with an explanation and a
// button to the release page, unlike the case with no release at all.
TEST_F(ClassicModalFrames, ClassicNotesWithoutTheirTextSayWhereTheyAre) {
  const test::InterfaceLanguage language("en");
  core::Release r = test::release("Foo", "2.0.0");
  r.html_url = "https://example.com/foo/releases/2.0.0";
  rig.row("foo").latest = LatestRelease{r};
  rig.app.modal = modal::Notes{"foo"};
  settle();
  EXPECT_TRUE(shows("Foo 2.0.0"));
  EXPECT_TRUE(shows("These notes weren't fetched (GitHub's request limit was reached). They're on the release page."));
  EXPECT_TRUE(shows("Open on GitHub"));
  click_on("Close");
  EXPECT_FALSE(rig.app.modal.has_value());
}

TEST_F(ModalFrames, NotesOfTwoProductsAreTwoDialogs) {
  const test::InterfaceLanguage language("en");
  rig.row("foo").latest = LatestRelease{test::release("Foo", "2.0.0")};
  rig.row("bar").latest = LatestRelease{test::release("Bar", "3.0.0")};
  rig.app.modal = modal::Notes{"foo"};
  settle();
  rig.app.modal = modal::Notes{"bar"};
  settle();
  // The product is part of the id. With one shared name, ImGui would carry the position and scroll
  // of one product's notes over to the other's.
  EXPECT_NE(dialog_window_name("notes:foo"), dialog_window_name("notes:bar"));
  // ImGui still has the first window after the switch. Two null results would be equal, so this
  // also fails if neither dialog was made.
  EXPECT_NE(ImGui::FindWindowByName(dialog_window_name("notes:foo").c_str()),
            ImGui::FindWindowByName(dialog_window_name("notes:bar").c_str()));
}

}  // namespace
}  // namespace qo::ui
