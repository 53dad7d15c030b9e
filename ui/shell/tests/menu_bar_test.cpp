/*
 * Opens the menus of the menu bar in headless frames, picks entries by their labels and checks
 * what changed: a setting, the open dialog, the clipboard, the platform's quit count or the
 * commands the backend received. The shared fixture draws frames, clicks and looks widgets up, and
 * the class below adds walking down a path of submenus. The table tests reuse one rig for all
 * their cases, so each case first clears what the one before may have left. The last tests compare
 * the order of titles and entries, once per reading direction where that matters.
 */
#include "ui/shell/menu_bar.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "qorvel-machine/profile.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/i18n/translate.h"
#include "ui/shell/tests/bar_frames.h"
#include "ui/state/hand_over.h"

namespace qo::ui {
namespace {

using test::ShellFrames;
namespace command = native::backend::command;

// Label of the Language entry that sets "ar". The test finds it by this spelling while the
// interface is in English, so the entry is not translated.
const std::string kArabic = "\u0627\u0644\u0639\u0631\u0628\u064A\u0629";

// The members are public because the table's effects receive a `MenuBar&`. A test body is a
// derived class, and C++ does not let it reach protected members through a reference to the base.
class MenuBar : public ShellFrames {
 public:
  // Opens the menu `title`, then each submenu of `path` but the last, and
  // chooses the last.
  void choose(std::string_view title, const std::vector<std::string>& path) {
    // A click needs the rectangle of a drawn widget, and the case's setup has just changed the
    // state the bar is drawn from.
    frame();
    click_on(title);
    for (const std::string& entry : path) {
      // A missing entry ends this helper but not the test, so the case's own checks still run
      // after it.
      ASSERT_TRUE(widget(entry, WidgetKind::MenuItem)) << entry;
      click_on(entry);
    }
  }
  // Looks through everything sent so far and removes nothing. A test with several cases must clear
  // the list before each, or an earlier command would match.
  bool sent_command(const std::function<bool(const native::backend::BackendCommand&)>& match) const {
    for (const auto& c : rig.backend->commands) {
      if (match(c)) return true;
    }
    return false;
  }
};

// Walks the table below: prepare, choose, then check the effect and that no menu stays open.
TEST_F(MenuBar, EachEntryHasItsEffectAndClosesTheMenu) {
  const test::InterfaceLanguage language("en");
  using StateRig = test::StateRig;
  // `setup` puts the state at something other than the expected result, so an entry that does
  // nothing fails. Theme > Light, for instance, starts from Dark.
  struct Case {
    const char* title;
    std::vector<std::string> path;
    std::function<void(StateRig&)> setup;
    std::function<bool(MenuBar&)> effect;
  };
  // Navigation pane is listed twice because it toggles: once from shown to hidden, once from
  // hidden to shown. The entry named List stands for `ViewMode::Table`.
  const Case cases[] = {
      {"View", {"Language", "English"}, [](StateRig& r) { r.app.settings.language = "auto"; },
       [](MenuBar& t) { return t.rig.app.settings.language == "en"; }},
      {"View", {"Language", kArabic}, [](StateRig& r) { r.app.settings.language = "auto"; },
       [](MenuBar& t) { return t.rig.app.settings.language == "ar"; }},
      {"View", {"Theme", "System"}, [](StateRig& r) { r.app.settings.theme = ThemeChoice::Dark; },
       [](MenuBar& t) { return t.rig.app.settings.theme == ThemeChoice::System; }},
      {"View", {"Theme", "Light"}, [](StateRig& r) { r.app.settings.theme = ThemeChoice::Dark; },
       [](MenuBar& t) { return t.rig.app.settings.theme == ThemeChoice::Light; }},
      {"View", {"Theme", "Dark"}, [](StateRig& r) { r.app.settings.theme = ThemeChoice::Light; },
       [](MenuBar& t) { return t.rig.app.settings.theme == ThemeChoice::Dark; }},
      {"View", {"Layout", "Grid"}, [](StateRig& r) { r.app.settings.view = ViewMode::Table; },
       [](MenuBar& t) { return t.rig.app.settings.view == ViewMode::Grid; }},
      {"View", {"Layout", "List"}, [](StateRig& r) { r.app.settings.view = ViewMode::Grid; },
       [](MenuBar& t) { return t.rig.app.settings.view == ViewMode::Table; }},
      {"View", {"Navigation pane"}, [](StateRig& r) { r.app.settings.qorvel.navigation_visible = true; },
       [](MenuBar& t) { return !t.rig.app.settings.qorvel.navigation_visible; }},
      {"View", {"Navigation pane"}, [](StateRig& r) { r.app.settings.qorvel.navigation_visible = false; },
       [](MenuBar& t) { return t.rig.app.settings.qorvel.navigation_visible; }},
      {"File", {"Refresh catalog"}, [](StateRig&) {}, [](MenuBar& t) { return t.sent_user_check(); }},
      {"Help", {"Check for Qorvel Launcher updates"}, [](StateRig&) {},
       [](MenuBar& t) { return t.sent_user_check(); }},
      {"File", {"Open downloads folder"}, [](StateRig&) {},
       [](MenuBar& t) {
         // The command's type is not enough, since it also carries an action; the entry must ask
         // for `Open`.
         return t.sent_command([](const auto& c) {
           const auto* m = std::get_if<command::ManageDownloadCache>(&c);
           return m != nullptr && m->action == native::backend::DownloadCacheAction::Open;
         });
       }},
      {"File", {"Quit"}, [](StateRig&) {}, [](MenuBar& t) { return t.rig.platform.quits == 1; }},
      {"Tools", {"This computer…"}, [](StateRig&) {},
       [](MenuBar& t) { return t.rig.app.modal == Modal{modal::Settings{}}; }},
      {"Help", {"About Qorvel Launcher"},
       [](StateRig& r) {
         // Leaves another dialog open and an old animation on its notices page, started at -1. The
         // entry has to replace both, not just open the dialog.
         r.app.modal = modal::Notes{"foo"};
         r.context.store().put(kAboutAnimationKey, AboutAnimation{-1, true});
       },
       [](MenuBar& t) {
         // Opened on its main page, its animation from this frame's time.
         const AboutAnimation* about = t.rig.context.store().find(kAboutAnimationKey);
         // The start must equal the time of the current input, so neither the old -1 nor a start
         // that was left unset passes.
         return t.rig.app.modal == Modal{modal::About{}} && about != nullptr && !about->notices &&
                about->start == t.rig.context.input_time();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " > " + c.path.back());
    // Commands and quits add up over the cases. The reset of the dialog has to come before
    // `setup`, because the About case opens one of its own there.
    rig.backend->commands.clear();
    rig.platform.quits = 0;
    rig.app.modal.reset();
    c.setup(rig);
    choose(c.title, c.path);
    EXPECT_TRUE(c.effect(*this));
    EXPECT_TRUE(menu_entries().empty()) << "the choice closes the menu";
  }
}

// The entry needs three things at once: a selection, a product with that id in the catalogue, and
// an answer that holds a release. Each case but the last takes one of them away.
TEST_F(MenuBar, ReleaseNotesNeedASelectedProductWhoseLatestReleaseIsKnown) {
  const test::InterfaceLanguage language("en");
  struct Case {
    const char* name;
    std::optional<std::string> selected;
    std::optional<LatestRelease> latest;
    bool enabled;
  };
  // The first two cases keep a known release on "foo", so the selection alone disables the entry.
  // The next three keep the selection and vary the answer: none yet, no release, a failure.
  const Case cases[] = {
      {"nothing selected", std::nullopt, LatestRelease{test::release("Foo", "2.0.0")}, false},
      {"a product no longer in the catalogue", "gone", LatestRelease{test::release("Foo", "2.0.0")}, false},
      {"no answer yet", "foo", std::nullopt, false},
      {"no release", "foo", LatestRelease{LatestRelease::NoRelease{}}, false},
      {"a failed check", "foo", LatestRelease{LatestRelease::Failed{"offline"}}, false},
      {"a known release", "foo", LatestRelease{test::release("Foo", "2.0.0")}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.app.modal.reset();
    rig.app.selected_product = c.selected;
    // Always set on "foo", even when something else or nothing is selected.
    rig.row("foo").latest = c.latest;
    frame();
    click_on("Help");
    const auto entry = widget("Release notes of the selected app", WidgetKind::MenuItem);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->info.enabled, c.enabled);
    // Clicked even when disabled, to prove that it then does nothing and is not merely drawn grey.
    click_on("Release notes of the selected app");
    if (c.enabled) {
      EXPECT_EQ(rig.app.modal, Modal{modal::Notes{"foo"}});
    } else {
      EXPECT_FALSE(rig.app.modal);
      // A click on a disabled entry leaves the menu open. Escape closes it, so that the next
      // case's click on Help opens the menu rather than meeting an open one.
      press(ImGuiKey_Escape);
    }
    frame();
    EXPECT_TRUE(menu_entries().empty());
  }
}

// The same entry is tried before and after a report arrives, with the clipboard as the witness.
TEST_F(MenuBar, CopyMachineReportIsDisabledUntilAReportArrivesThenCopiesItIndented) {
  const test::InterfaceLanguage language("en");
  // A known text, so that the disabled click can be shown to leave the clipboard untouched.
  ImGui::SetClipboardText("before");
  frame();
  click_on("Tools");
  ASSERT_TRUE(widget("Copy machine report", WidgetKind::MenuItem));
  EXPECT_FALSE(widget("Copy machine report")->info.enabled);
  click_on("Copy machine report");
  EXPECT_STREQ(ImGui::GetClipboardText(), "before");
  // The disabled entry did not close the menu; the click on Tools further down needs it closed.
  press(ImGuiKey_Escape);

  machine::Profile report;
  report.os_name = "Debian GNU/Linux";
  report.os_version = "12";
  rig.app.machine_report = report;
  frame();
  click_on("Tools");
  EXPECT_TRUE(widget("Copy machine report")->info.enabled);
  click_on("Copy machine report");
  const std::string copied = ImGui::GetClipboardText();
  EXPECT_EQ(copied, machine::write_machine_report(report, 2));
  // `rfind` from position 0 tests the start of the text: a brace, a new line and two spaces before
  // the first key, the indent of 2 asked for above.
  EXPECT_EQ(copied.rfind("{\n  \"", 0), 0U) << copied;
  EXPECT_NE(copied.find("\"Debian GNU/Linux\""), std::string::npos);
  EXPECT_TRUE(menu_entries().empty());
}

// Compares the centres of the four titles: rising in English, falling in Arabic.
TEST_F(MenuBar, ReadsFromTheRightInArabicWithTranslatedTitles) {
  for (const char* code : {"en", "ar"}) {
    SCOPED_TRACE(code);
    const test::InterfaceLanguage language(code);
    // The first frame lays the bar out with the new titles; the second is the one measured.
    frame();
    frame();
    std::vector<float> x;
    for (std::string_view title : {"File", "View", "Tools", "Help"}) {
      const auto found = widget(translate(title));
      ASSERT_TRUE(found) << title;
      x.push_back(found->rect.center().x);
    }
    if (std::string_view(code) == "ar") {
      // Without this an untranslated bar could still pass, since the order checks look titles up
      // through the same `translate`.
      EXPECT_NE(translate("File"), "File");
      EXPECT_GT(x[0], x[1]);
      EXPECT_GT(x[1], x[2]);
      EXPECT_GT(x[2], x[3]);
      // A reversed order alone would also hold for titles packed at the left, so File must lie
      // beyond the middle of the bar.
      EXPECT_GT(x[0], test::kMenuBarRect.center().x) << "File stands at the right";
    } else {
      EXPECT_LT(x[0], x[1]);
      EXPECT_LT(x[1], x[2]);
      EXPECT_LT(x[2], x[3]);
    }
  }
}

// Compares whole lists, so an added, missing or moved entry fails.
TEST_F(MenuBar, MenusListTheirEntriesInOrderTranslated) {
  const test::InterfaceLanguage language("ar");
  frame();
  click_on(translate("File"));
  EXPECT_EQ(menu_entries(), (std::vector<std::string>{std::string(translate("Refresh catalog")),
                                                      std::string(translate("Open downloads folder")),
                                                      std::string(translate("Quit"))}));
  // Shows that the Arabic texts are in force; the comparison above would hold with English on both
  // sides.
  EXPECT_NE(menu_entries()[0], "Refresh catalog");
  // `menu_entries` reports what is open, so File has to close before Help is read.
  press(ImGuiKey_Escape);
  click_on(translate("Help"));
  EXPECT_EQ(menu_entries(), (std::vector<std::string>{std::string(translate("Qorvel Launcher product page")),
                                                      std::string(translate("Release notes of the selected app")),
                                                      std::string(translate("Check for Qorvel Launcher updates")),
                                                      std::string(translate("About Qorvel Launcher"))}));
}

}  // namespace
}  // namespace qo::ui
