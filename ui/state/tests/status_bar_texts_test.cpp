/*
 * Checks the texts of the status bar and the arithmetic that decides what fits in it. The current
 * time is passed in as a fixed number, so ages and remaining minutes come out the same on each
 * run. Texts that depend on the app are read from a StateRig whose fields the test sets directly,
 * while the platform text, the links and the widths come from plain arguments. Time zone and
 * interface language are process-wide, so tests that change them hold a guard object for their
 * scope.
 */
#include "ui/state/status_bar_texts.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "testing/scoped_env.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {
namespace {

using test::StateRig;
using test::small_profile;

// Clock times read in UTC while it lives.
class UtcClock {
 public:
  // Setting TZ alone is not enough: tzset() makes the C library read the variable again.
  UtcClock() {
    env_.emplace();
    env_->set("TZ", "UTC");
    ::tzset();
  }
  // The order matters: the environment goes back first, then tzset() loads the restored zone.
  ~UtcClock() {
    env_.reset();
    ::tzset();
  }
  UtcClock(const UtcClock&) = delete;
  UtcClock& operator=(const UtcClock&) = delete;

 private:
  // Optional so that the destructor can release it before calling tzset(). A plain member would be
  // destroyed only after the destructor's body, leaving UTC loaded.
  std::optional<qo::testing::ScopedEnv> env_;
};

// Divided by 86400 this leaves 28800 seconds, which is 08:00:00 UTC. 3599 seconds later it is
// 08:59:59, shown as 08:59 because seconds are dropped.
constexpr std::int64_t kNow = 1'800'000'000;

TEST(StatusCheckText, NewerDesignSaysCheckingOrTheClockTimeOfTheLastCheck) {
  const UtcClock utc;
  const struct {
    bool running;
    std::optional<std::int64_t> last_check;
    const char* text;
  } cases[] = {
      {true, kNow - 60, "Checking…"},
      {false, 1'800'000'000, "Last check 08:00"},
      {false, 1'800'003'599, "Last check 08:59"},
      {false, std::nullopt, "Not checked yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    StateRig rig(small_profile(true));
    // A running check wins over a recorded time: the first case has both and expects the checking
    // text.
    rig.app.check_running = c.running;
    rig.app.settings.last_check = c.last_check;
    EXPECT_EQ(status_check_text(rig.app, kNow), c.text);
  }
}

TEST(StatusCheckText, ClassicDesignNamesTheSourcesOfTheRowsThatGotAnAnswer) {
  // Each row: none = no answer yet, else (failed, source byte).
  struct RowAnswer {
    bool failed;
    // 0 names the Qorvel API and 1 names GitHub; 2 names neither.
    std::uint8_t source;
  };
  const struct {
    const char* name;
    std::vector<std::optional<RowAnswer>> rows;  // foo, bar, baz
    const char* text;
  } cases[] = {
      {"both", {RowAnswer{false, 0}, RowAnswer{false, 1}, std::nullopt},
       "Checked 2 h ago · using Qorvel API and GitHub"},
      {"maker only", {RowAnswer{false, 0}, RowAnswer{true, 1}, std::nullopt}, "Checked 2 h ago · using Qorvel API"},
      {"code host only", {std::nullopt, RowAnswer{false, 1}, RowAnswer{false, 2}}, "Checked 2 h ago · using GitHub"},
      // A failed check and a row without a source byte say nothing of sources.
      {"none", {RowAnswer{true, 0}, RowAnswer{false, 2}, std::nullopt}, "Checked 2 h ago"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateRig rig(small_profile(false));
    // 7200 seconds are the "2 h ago" of the expected texts.
    rig.app.settings.last_check = kNow - 7200;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      ProductRow& row = rig.app.products.at(i);
      if (!c.rows[i]) continue;
      row.latest = c.rows[i]->failed ? LatestRelease{LatestRelease::Failed{"no answer"}}
                                     : LatestRelease{test::release(row.product->name, "1.2.0")};
      // Set on failed rows too. In "maker only" bar carries byte 1 but failed, so GitHub must be
      // left out because of the failure.
      row.release_detail = c.rows[i]->source;
    }
    EXPECT_EQ(status_check_text(rig.app, kNow), c.text);
  }
}

TEST(StatusCheckText, ClassicDesignWithoutAnAnswerOrWhileChecking) {
  StateRig rig(small_profile(false));
  EXPECT_EQ(status_check_text(rig.app, kNow), "Not checked yet");
  rig.app.check_running = true;
  // A recorded time is present as well, to show that the running check hides it.
  rig.app.settings.last_check = kNow - 10;
  EXPECT_EQ(status_check_text(rig.app, kNow), "Checking for updates…");
}

TEST(StatusCheckText, IsTranslatedWithTheSourceNamesKept) {
  const test::InterfaceLanguage arabic("ar");
  StateRig rig(small_profile(false));
  rig.app.settings.last_check = kNow - 7200;
  rig.app.products.at(0).latest = LatestRelease{test::release("Foo", "1.0.0")};
  rig.app.products.at(0).release_detail = 0;
  rig.app.products.at(1).latest = LatestRelease{test::release("Bar", "1.0.0")};
  rig.app.products.at(1).release_detail = 1;
  const std::string text = status_check_text(rig.app, kNow);
  // The Arabic word for "and" is written joined to the word after it, hence no space before
  // GitHub.
  EXPECT_NE(text.find("Qorvel API وGitHub"), std::string::npos) << text;
  EXPECT_EQ(text.find("Checked"), std::string::npos) << text;
}

TEST(RequestLimitNote, CountsWholeMinutesLeftAndIsGoneOnceTheResetPassed) {
  // Minutes are rounded down but never below 1 while time is left: 150 seconds give 2, and 1
  // second gives 1. At the reset itself the note is gone.
  const struct {
    std::optional<std::int64_t> reset;
    std::optional<const char*> minutes;
  } cases[] = {
      {kNow + 59, "1"}, {kNow + 1, "1"}, {kNow + 60, "1"}, {kNow + 150, "2"}, {kNow + 3600, "60"},
      {kNow, std::nullopt}, {kNow - 30, std::nullopt}, {std::nullopt, std::nullopt},
  };
  StateRig rig(small_profile(true));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reset.value_or(-1) - kNow);
    rig.app.last_check_summary = c.reset;
    const auto note = request_limit_note(rig.app, kNow);
    // Once both sides agree, a missing note also means missing minutes, so reading c.minutes after
    // the check below is sound.
    ASSERT_EQ(note.has_value(), c.minutes.has_value());
    if (!note) continue;
    const std::string m = *c.minutes;
    EXPECT_EQ(note->first, "· GitHub's hourly limit was reached; full details return in " + m + " min");
    EXPECT_EQ(note->second, "· GitHub limit hit; back in " + m + " min");
  }
}

TEST(PlatformText, NamesSystemAndProcessor) {
  // macOS leaves the processor out even when it is known, Linux leaves it out when it is not, and
  // an unknown system wins over a known processor.
  const struct {
    std::uint8_t os;
    std::uint8_t arch;
    const char* text;
  } cases[] = {
      {0, 0, "Installing for Windows x64"},  {2, 1, "Installing for Linux x86"},
      {2, 2, "Installing for Linux ARM64"},  {3, 3, "Installing for FreeBSD RISC-V"},
      {1, 2, "Installing for macOS"},        {1, 255, "Installing for macOS"},
      {2, 255, "Installing for Linux"},      {255, 0, "No downloads for this system"},
      {9, 0, "No downloads for this system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform_text(c.os, c.arch), c.text);
  }
  // Taken after the loop, so the cases above are still read in English.
  const test::InterfaceLanguage japanese("ja");
  EXPECT_EQ(platform_text(2, 0), "インストール先: Linux x64");
}

TEST(StatusLinks, CommunityLinksOnlyWhenTheProfileHasThemThenTheSite) {
  core::BrandProfile profile = core::BUILTIN_BRAND_PROFILE;
  profile.site_url = "https://example.org";
  profile.discord_url = "https://discord.example/q";
  profile.github_url = "https://github.example/q";
  EXPECT_EQ(status_links(profile), (std::vector<StatusLink>{{"Discord", "https://discord.example/q"},
                                                             {"GitHub", "https://github.example/q"},
                                                             {"Website", "https://example.org"}}));
  profile.discord_url.reset();
  EXPECT_EQ(status_links(profile), (std::vector<StatusLink>{{"GitHub", "https://github.example/q"},
                                                             {"Website", "https://example.org"}}));
  profile.github_url.reset();
  EXPECT_EQ(status_links(profile), (std::vector<StatusLink>{{"Website", "https://example.org"}}));
  // The GitHub address is still unset, so two links are expected.
  profile.discord_url = "https://discord.example/q";
  const test::InterfaceLanguage arabic("ar");
  const std::vector<StatusLink> links = status_links(profile);
  ASSERT_EQ(links.size(), 2U);
  EXPECT_EQ(links[0].address, "https://discord.example/q");
  EXPECT_NE(links[1].label, "Website");
}

TEST(StatusBarRoom, NeedsThreeHundredLeftAfterEveryPiece) {
  // 700 − 42 − 12 − 200 − 16 − 3 × 8 − 106 = 300
  const struct {
    float available;
    bool room;
  } cases[] = {{700, true}, {699.5F, false}, {900, true}, {400, false}, {0, false}};
  // 699.5 leaves 299.5 and is refused, while exactly 300 is enough. A width of 0 leaves -400 and
  // must also answer no.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.available);
    EXPECT_EQ(status_bar_has_room(c.available, 200, 106, 42, 8), c.room);
  }
}

TEST(StatusLineRoom, LongNoteUpToSevenTenthsAndTheCheckTextKeepsThreeTenths) {
  // Widths are the long and the short note, out of 1000. At 700.5 the long one is too wide, so the
  // short one's 300 leaves 700 for the check text. A short note of 900 would leave 100, but the
  // check text keeps its 300.
  const struct {
    const char* name;
    std::optional<std::pair<float, float>> widths;
    bool long_note;
    float check_room;
  } cases[] = {
      {"no note", std::nullopt, false, 1000},
      {"long exactly 0.7", std::pair{700.0F, 300.0F}, true, 300},
      {"long a little wider", std::pair{700.5F, 300.0F}, false, 700},
      {"short wider than the rest", std::pair{2000.0F, 900.0F}, false, 300},
      {"narrow long", std::pair{100.0F, 50.0F}, true, 900},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StatusLineRoom room = status_line_room(c.widths, 1000);
    EXPECT_EQ(room.long_note, c.long_note);
    EXPECT_FLOAT_EQ(room.check_room, c.check_room);
  }
}

}  // namespace
}  // namespace qo::ui
