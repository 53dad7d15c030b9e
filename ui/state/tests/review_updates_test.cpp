/*
 * Checks whether a review of pending updates may still be carried out, and how the launcher's own
 * version is shown in it. Each validity case makes foo and bar updatable in a fresh rig, lets its
 * setup change the state as if time had passed, and then holds the request against what can be
 * updated now. The second test needs no rig, as it works on a release name and a product name
 * alone.
 */
#include "ui/state/review_updates.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {
namespace {

using test::asset;
using test::release;
using test::small_profile;
using test::StateRig;

// Known local state, an older installed copy and a newer release with an asset named after the
// row's id together make the row updatable. Tests below undo it by raising the installed version
// to 2.0.0.
void make_updatable(ProductRow& row) {
  row.local_state_known = true;
  row.installed = test::installed_copy("1.0.0");
  row.latest = LatestRelease{
      release(row.product->name, "2.0.0", {asset(std::string(row.id()) + "-2.0.0-linux-x86_64.AppImage")})};
}

// Both parts are needed: an offer without can_self_update does not put the launcher on the review.
void offer_launcher_update(UiApp& app) {
  app.launcher_offer = release("Qorvel Launcher", "0.6.0");
  app.can_self_update = true;
}

TEST(ReviewUpdates, UpdateNowIsValidOnlyWhileTheReviewMatchesWhatCanBeUpdated) {
  struct Case {
    const char* name;
    std::function<void(StateRig&)> setup;  // after foo and bar were made updatable
    // The flag after the ids marks a review of everything. With true, the ids must equal the
    // updatable ones in number and order; with false, it is enough that the list is not empty and
    // its ids can be updated, in any order.
    ReviewRequest request;
    bool launcher_listed;
    bool valid;
  };
  const auto none = [](StateRig&) {};
  const auto launcher = [](StateRig& r) { offer_launcher_update(r.app); };
  const Case cases[] = {
      {"all, same ids in row order", none, {{"foo", "bar"}, true}, false, true},
      {"all, same ids in another order", none, {{"bar", "foo"}, true}, false, false},
      {"all, one id missing", none, {{"foo"}, true}, false, false},
      {"all, one id too many", none, {{"foo", "bar", "baz"}, true}, false, false},
      {"all, an id listed twice", none, {{"foo", "bar", "bar"}, true}, false, false},
      {"all, an app finished updating meanwhile",
       [](StateRig& r) { r.row("bar").installed = test::installed_copy("2.0.0"); }, {{"foo", "bar"}, true}, false,
       false},
      {"all, an app started a job meanwhile", [](StateRig& r) { r.row("foo").progress = native::Waiting{}; },
       {{"foo", "bar"}, true}, false, false},
      {"all with the launcher", launcher, {{"foo", "bar"}, true}, true, true},
      {"all, only the launcher",
       [](StateRig& r) {
         for (ProductRow& row : r.app.products) row.installed = test::installed_copy("2.0.0");
         offer_launcher_update(r.app);
       },
       {{}, true}, true, true},
      {"all, empty while apps can be updated", launcher, {{}, true}, true, false},
      {"all, empty and nothing at all",
       [](StateRig& r) {
         for (ProductRow& row : r.app.products) row.installed = test::installed_copy("2.0.0");
       },
       {{}, true}, false, false},
      {"all, the launcher's update already running",
       [](StateRig& r) {
         // With the apps up to date, an empty list of ids could be valid through the launcher
         // alone. Its running update takes it off the review, so nothing is left to confirm.
         for (ProductRow& row : r.app.products) row.installed = test::installed_copy("2.0.0");
         offer_launcher_update(r.app);
         r.app.self_update_progress = native::Waiting{};
       },
       {{}, true}, false, false},
      {"all, the launcher not allowed to update itself",
       [](StateRig& r) {
         for (ProductRow& row : r.app.products) row.installed = test::installed_copy("2.0.0");
         offer_launcher_update(r.app);
         r.app.can_self_update = false;
       },
       {{}, true}, false, false},
      {"one product that can be updated", launcher, {{"bar"}, false}, false, true},
      {"one product, in any order", none, {{"bar", "foo"}, false}, false, true},
      {"one product that cannot be updated", none, {{"baz"}, false}, false, false},
      {"one product whose row vanished", none, {{"gone"}, false}, false, false},
      {"all naming a vanished product", none, {{"foo", "bar", "gone"}, true}, false, false},
      {"one product, empty", launcher, {{}, false}, false, false},
      {"ids compared byte for byte", none, {{"Foo"}, false}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateRig rig(small_profile(true));
    make_updatable(rig.row("foo"));
    make_updatable(rig.row("bar"));
    // Runs after both rows were made updatable, so a setup can take that back; in the other order
    // its changes would be overwritten.
    c.setup(rig);
    // The launcher is listed in reviews of everything, not in those of chosen products, even while
    // an update for it is on offer.
    EXPECT_EQ(review_lists_launcher(rig.app, c.request), c.launcher_listed);
    EXPECT_EQ(review_is_valid(rig.app, c.request), c.valid);
  }
}

// The name is cut from the front with the spaces and tabs after it, and must match in full,
// including case. A bare name leaves an empty text, and an empty name cuts nothing.
TEST(ReviewUpdates, TheLauncherRowCutsItsOwnNameOffTheOfferedVersion) {
  struct Case {
    const char* offer_name;
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {"Qorvel Launcher 0.6.0", "Qorvel Launcher", "0.6.0"},
      {"Qorvel Launcher \t 0.6.0-beta.1", "Qorvel Launcher", "0.6.0-beta.1"},
      {"Qorvel Launcher", "Qorvel Launcher", ""},
      {"0.6.0", "Qorvel Launcher", "0.6.0"},
      {"Qorvel 0.6.0", "Qorvel Launcher", "Qorvel 0.6.0"},
      {"qorvel launcher 0.6.0", "Qorvel Launcher", "qorvel launcher 0.6.0"},
      {"Qorvel Launcher 0.6.0", "", "Qorvel Launcher 0.6.0"},
  };
  for (const Case& c : cases) {
    core::Release offer;
    offer.name = c.offer_name;
    EXPECT_EQ(review_launcher_version(offer, c.name), c.shown) << c.offer_name;
  }
}

}  // namespace
}  // namespace qo::ui
