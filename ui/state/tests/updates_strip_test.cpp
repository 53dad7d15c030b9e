/*
 * Runs one table of states through updates_strip_message and compares the text and button it
 * returns. Each case starts from a fresh rig with the same baseline: a check has finished, none is
 * running, and the last one was at a fixed time. The case's setup then changes that state, the
 * interface language is chosen, and the message is built. Together the cases fix the precedence: a
 * running check hides the strip, a failure that isn't blocked comes before the update count, and
 * the all-clear text is left for when neither applies.
 */
#include "ui/state/updates_strip.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/scoped_env.h"
#include "ui/i18n/tests/interface_language.h"
#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {
namespace {

using Button = StripMessage::Button;
using test::asset;
using test::release;
using test::small_profile;
using test::StateRig;

// 2023-11-14 22:13:20 UTC.
constexpr std::int64_t kLastCheck = 1'700'000'000;

// An installed 1.0.0 against a release 2.0.0 makes the row count as one update. The asset's name
// is built from the row's id, as in foo-2.0.0-linux-x86_64.AppImage.
void make_updatable(ProductRow& row) {
  row.local_state_known = true;
  row.installed = test::installed_copy("1.0.0");
  row.latest = LatestRelease{release(row.product->name, "2.0.0", {asset(std::string(row.id()) + "-2.0.0-linux-x86_64.AppImage")})};
}

void offer_launcher_update(UiApp& app) {
  app.launcher_offer = release("Qorvel Launcher", "0.6.0");
  app.can_self_update = true;
}

TEST(UpdatesStripMessage, FollowsTheCheckCycleFailuresCountsAndAllClear) {
  testing::ScopedEnv env;
  // The message shows local time. With the zone fixed to UTC, kLastCheck reads 22:13 on every
  // machine, and tzset makes the C library take up the new zone.
  env.set("TZ", "UTC");
  ::tzset();
  struct Case {
    const char* name;
    const char* language;
    std::function<void(StateRig&)> setup;
    // No value means no strip at all, which differs from a message whose button is None.
    std::optional<StripMessage> expected;
  };
  const Case cases[] = {
      {"nothing before the first check finished", "en", [](StateRig& r) { r.app.checked_once = false; },
       std::nullopt},
      {"nothing while a check runs", "en",
       [](StateRig& r) {
         // foo has an update waiting, so the empty result can come only from the running check.
         make_updatable(r.row("foo"));
         r.app.check_running = true;
       },
       std::nullopt},
      {"all clear with the time of the last check", "en", [](StateRig&) {},
       StripMessage{"Everything is up to date · checked 22:13", Button::None}},
      {"all clear without a stored check", "en", [](StateRig& r) { r.app.settings.last_check.reset(); },
       StripMessage{"Everything is up to date · checked ", Button::None}},
      {"one update, singular", "en", [](StateRig& r) { make_updatable(r.row("bar")); },
       StripMessage{"1 update available", Button::UpdateAll}},
      {"an app and the launcher count two", "en",
       [](StateRig& r) {
         make_updatable(r.row("bar"));
         offer_launcher_update(r.app);
       },
       StripMessage{"2 updates available", Button::UpdateAll}},
      {"the launcher alone counts one", "en", [](StateRig& r) { offer_launcher_update(r.app); },
       StripMessage{"1 update available", Button::UpdateAll}},
      {"a launcher that cannot update itself is not counted", "en",
       [](StateRig& r) {
         offer_launcher_update(r.app);
         // Cleared after the offer, because offer_launcher_update sets it to true.
         r.app.can_self_update = false;
       },
       StripMessage{"Everything is up to date · checked 22:13", Button::None}},
      {"a running self-update is not counted again", "en",
       [](StateRig& r) {
         make_updatable(r.row("foo"));
         offer_launcher_update(r.app);
         // foo counts one and the launcher, already updating, counts none: 1 instead of 2.
         r.app.self_update_progress = native::Waiting{};
       },
       StripMessage{"1 update available", Button::UpdateAll}},
      {"the failed check of a blocked build is skipped for the next failure", "en",
       [](StateRig& r) {
         // Three rules meet here. foo's failure is blocked and passed over, bar's is shown
         // instead, and baz's update doesn't displace it. English takes the half before the slash.
         make_updatable(r.row("baz"));
         r.row("foo").latest = LatestRelease{LatestRelease::Failed{"Blocked and failed / محظور وفشل"}};
         r.row("foo").channel_answer = ChannelAnswer{{}, true};
         r.row("bar").latest = LatestRelease{LatestRelease::Failed{"Could not reach the channel / تعذّر الوصول إلى القناة"}};
       },
       StripMessage{"Could not reach the channel", Button::Retry}},
      {"a failure in Arabic shows its Arabic half", "ar",
       [](StateRig& r) {
         r.row("bar").latest = LatestRelease{LatestRelease::Failed{"Could not reach the channel / تعذّر الوصول إلى القناة"}};
       },
       StripMessage{"تعذّر الوصول إلى القناة", Button::Retry}},
      {"a failure whose answer is present and not blocked", "en",
       [](StateRig& r) {
         r.row("foo").latest = LatestRelease{LatestRelease::Failed{"Timed out"}};
         // An answer alone doesn't silence a failure; its blocked flag must be true. This text has
         // no slash and is shown whole.
         r.row("foo").channel_answer = ChannelAnswer{{}, false};
       },
       StripMessage{"Timed out", Button::Retry}},
      {"only blocked failures leave the count", "en",
       [](StateRig& r) {
         r.row("foo").latest = LatestRelease{LatestRelease::Failed{"Timed out"}};
         r.row("foo").channel_answer = ChannelAnswer{{}, true};
         make_updatable(r.row("bar"));
       },
       StripMessage{"1 update available", Button::UpdateAll}},
      {"Arabic dual", "ar",
       [](StateRig& r) {
         // Arabic has a form of its own for exactly two, so the expected text contains no digit.
         make_updatable(r.row("foo"));
         make_updatable(r.row("bar"));
       },
       StripMessage{"تحديثان متاحان", Button::UpdateAll}},
      {"Japanese count", "ja",
       [](StateRig& r) {
         make_updatable(r.row("foo"));
         make_updatable(r.row("bar"));
         make_updatable(r.row("baz"));
       },
       StripMessage{"3件のアップデートがあります", Button::UpdateAll}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateRig rig(small_profile(true));
    rig.app.checked_once = true;
    rig.app.check_running = false;
    rig.app.settings.last_check = kLastCheck;
    // Runs after the baseline so that a case can override it, as the first one does with
    // checked_once.
    c.setup(rig);
    const test::InterfaceLanguage language(c.language);
    EXPECT_EQ(updates_strip_message(rig.app), c.expected);
  }
  ::tzset();
}

}  // namespace
}  // namespace qo::ui
