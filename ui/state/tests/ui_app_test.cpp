/*
 * Checks how the window's state is built and how the small functions that read it answer. Most
 * tests build a StateRig from a small profile, which creates the state over a recording backend,
 * then change rows, settings or the catalogue directly, or apply a backend event, and compare what
 * one function returns. The tests of check labels, review requests and repository summaries need
 * no rig. Environment variables, font caches and the current language outlive a single rig, so the
 * tests that touch them set them before the rig is built or put them back afterwards.
 */
#include "ui/state/ui_app.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/scoped_env.h"
#include "testing/temp_home.h"
#include "ui/i18n/languages.h"
#include "ui/state/hand_over.h"
#include "ui/state/product_status.h"
#include "ui/state/tests/state_fixtures.h"
#include "ui/text/system_fonts.h"

namespace qo::ui {
namespace {

using test::small_profile;
using test::StateRig;
namespace event = native::backend::event;

// The answers are put into the fake before it moves into the rig, because creating the state
// already reads them. From then on the test reaches the backend through rig.backend.
TEST(CreateUiApp, OneRowPerProductWithTheStartValuesAndTheBackendsAnswers) {
  auto fake = std::make_unique<testing::RecordingBackend>();
  fake->reveal = {"Show in Files", true, true};
  // These two bytes arrive separately in the state: the first as platform_os (2), the second as
  // platform_arch (0).
  fake->platform_bytes = {2, 0};
  StateRig rig(small_profile(true), test::test_settings(), std::move(fake));
  const UiApp& app = rig.app;

  // A wrong count ends the test here, since the indexing below would otherwise read past the end
  // of the rows.
  ASSERT_EQ(app.products.size(), 3u);
  EXPECT_EQ(app.products[0].id(), "foo");
  EXPECT_EQ(app.products[2].id(), "baz");
  for (const ProductRow& row : app.products) {
    EXPECT_FALSE(row.latest.has_value());
    EXPECT_FALSE(row.installed.has_value());
    // Unknown is kept apart from not installed: before any scan a row has no installed copy and
    // also says that this isn't known yet.
    EXPECT_FALSE(row.local_state_known);
    EXPECT_FALSE(row.channel_answer.has_value());
    EXPECT_FALSE(row.progress.has_value());
    EXPECT_EQ(row.open_state, kNotOpen);
    EXPECT_FALSE(row.open_detail);
    EXPECT_FALSE(row.kept_download.has_value());
    EXPECT_FALSE(row.download_kept);
    EXPECT_FALSE(row.rollback_available);
    EXPECT_EQ(row.release_detail, 2);
  }
  EXPECT_EQ(app.reveal_label, "Show in Files");
  EXPECT_TRUE(app.local_state_supported);
  EXPECT_TRUE(app.can_self_update);
  EXPECT_EQ(app.platform_os, 2);
  EXPECT_EQ(app.platform_arch, 0);
  EXPECT_EQ(app.last_check_flag, 255);
  EXPECT_FALSE(app.sent_job_preferences.has_value());
  EXPECT_FALSE(app.started);
  EXPECT_EQ(app.last_scan_at, 0);
  EXPECT_TRUE(app.notices.empty());
  EXPECT_FALSE(app.modal.has_value());
  EXPECT_EQ(app.font_language, nullptr) << "English needs no CJK font";
  EXPECT_EQ(app.applied_theme, 255);
  EXPECT_EQ(app.applied_motion, 2);
  EXPECT_EQ(app.next_motion_query, -1.0);
  // The rig has run no frame yet, so a command found here could come only from creating the state.
  EXPECT_TRUE(rig.backend->commands.empty()) << "creating the state sends nothing";
}

// The variable's text must be exactly one character, "1". A trailing space, "true", an empty value
// and "0" all leave unsigned channels refused, as does an unset variable.
TEST(CreateUiApp, AllowsUnsignedChannelsOnlyForExactlyOne) {
  const struct {
    std::optional<std::string> value;
    bool allowed;
  } cases[] = {{std::nullopt, false}, {"1", true}, {"1 ", false}, {"true", false}, {"", false}, {"0", false}};
  for (const auto& c : cases) {
    // Each case gets its own scope, and the variable is set before the rig exists because
    // allow_unsigned is settled while the state is created.
    testing::ScopedEnv env;
    if (c.value) {
      env.set("QOLAUNCHER_ALLOW_UNSIGNED", *c.value);
    } else {
      env.unset("QOLAUNCHER_ALLOW_UNSIGNED");
    }
    StateRig rig(small_profile(true));
    EXPECT_EQ(rig.app.allow_unsigned, c.allowed) << c.value.value_or("(unset)");
  }
}

// The stored setting stays "ja" in both halves; what changes is whether a font is found. Without
// one the state falls back to English for the font and for the texts drawn by a frame.
TEST(CreateUiApp, AChineseOrJapaneseLanguageIsSpokenOnlyWhenItsFontIsThere) {
  // Frames make the setting's language current; the next test starts in English.
  struct BackToEnglish {
    // A destructor does the reset so that it also happens when a skip leaves the test early.
    ~BackToEnglish() { set_current_language(LANGUAGES[0]); }
  } back_to_english;
  Settings japanese = test::test_settings();
  japanese.language = "ja";
  {
    testing::TempDir no_fonts;
    // Font lookups are cached, so the caches are reset onto an empty folder before the rig is
    // created. Otherwise an earlier lookup could still supply a Japanese font.
    reset_system_font_caches_for_testing(no_fonts.path());
    StateRig rig(small_profile(true), japanese);
    EXPECT_EQ(rig.app.font_language, nullptr) << "no Japanese font: English, which needs none";
    rig.frame();
    EXPECT_EQ(current_language().code, "en") << "a frame speaks English too";
    // Addresses are compared: the fallback must be the first entry of LANGUAGES itself, not a copy
    // of it.
    EXPECT_EQ(&interface_language("zh-CN"), &LANGUAGES[0]);
    EXPECT_EQ(&interface_language("de"), find_language("de")) << "no CJK font needed";
  }
  // Called without a folder once the empty one is gone, so the second half sees the fonts of the
  // machine the test runs on.
  reset_system_font_caches_for_testing();
  StateRig rig(small_profile(true), japanese);
  // The skip returns from the test at this point, but the checks without a font have already run
  // on every machine.
  if (rig.app.font_language == nullptr) GTEST_SKIP() << "this system has no Japanese font";
  EXPECT_EQ(rig.app.font_language, find_language("ja"));
  rig.frame();
  EXPECT_EQ(current_language().code, "ja");
}

// Seeding marks the products known at the first start as seen, so that only later ones count as
// new. The seen_initialized flag decides whether it runs, not whether the set is empty.
TEST(SeenApps, TheFirstStartSeesEveryProductAndALaterStartLeavesTheSetAlone) {
  {
    StateRig rig(small_profile(true));
    EXPECT_TRUE(rig.app.settings.qorvel.seen_initialized);
    EXPECT_EQ(rig.app.settings.qorvel.seen_apps, (std::set<std::string>{"qorvel:foo", "qorvel:bar", "qorvel:baz"}))
        << "products without a catalogue entry count as the official repository's";
  }
  {
    Settings stored = test::test_settings();
    stored.qorvel.seen_initialized = true;
    // With the flag already stored, bar and baz stay out of the set although the profile contains
    // them, so they still count as new.
    stored.qorvel.seen_apps = {"qorvel:foo"};
    StateRig rig(small_profile(true), stored);
    EXPECT_EQ(rig.app.settings.qorvel.seen_apps, std::set<std::string>{"qorvel:foo"});
  }
  {
    StateRig rig(small_profile(false));
    EXPECT_FALSE(rig.app.settings.qorvel.seen_initialized) << "the classic design tracks nothing";
    EXPECT_TRUE(rig.app.settings.qorvel.seen_apps.empty());
  }
}

// Creating the rig has already seeded the default settings. Replacing them brings back a cleared
// flag, so seeding must run once more, and it adds to the stored keys instead of overwriting them:
// "other:thing" survives beside the three products.
TEST(SeenApps, SeedingRunsAgainOnSettingsThatReplacedTheFirstOnes) {
  StateRig rig(small_profile(true));
  // The stored settings of a run that never seeded take the place of the defaults.
  Settings stored = test::test_settings();
  stored.qorvel.seen_apps = {"other:thing"};
  rig.app.settings = stored;
  seed_seen_apps(rig.app);
  EXPECT_TRUE(rig.app.settings.qorvel.seen_initialized);
  EXPECT_EQ(rig.app.settings.qorvel.seen_apps,
            (std::set<std::string>{"other:thing", "qorvel:foo", "qorvel:bar", "qorvel:baz"}));
  // Seeded once, a product published later stays new.
  rig.app.settings.qorvel.seen_apps.erase("qorvel:bar");
  // The flag is set by now, so this call adds nothing and the erased bar is not put back.
  seed_seen_apps(rig.app);
  EXPECT_FALSE(rig.app.settings.qorvel.seen_apps.contains("qorvel:bar"));
}

// The key is the repository's id, a colon and the product's id. foo is published under "acme" and
// gives "acme:foo", while an id the catalogue lacks falls back to "qorvel".
TEST(SeenApps, TheKeyNamesTheRepositoryOfTheCatalogueEntry) {
  StateRig rig(small_profile(true));
  core::RepositoryProduct foreign = test::repository_product("foo", "Foo");
  foreign.repo_id = "acme";
  ASSERT_FALSE(rig.catalogue.state().publish_catalogue(std::vector{foreign}));
  EXPECT_EQ(seen_app_key("foo"), "acme:foo");
  EXPECT_EQ(seen_app_key("unknown"), "qorvel:unknown");
}

// foo is installed at 2.0.0 with 2.1.0 on offer, so it matches All, Installed and Updates. bar has
// a release but no installed copy, so it matches All and NotInstalled.
TEST(MatchesFilter, HiddenRowsMatchOnlyTheHiddenFilter) {
  StateRig rig(small_profile(false));
  ProductRow& foo = rig.row("foo");
  foo.installed = test::installed_copy("2.0.0");
  foo.local_state_known = true;
  foo.latest = LatestRelease{test::release("Foo", "2.1.0", {test::asset("foo-2.1.0-linux-x64.AppImage")})};
  ProductRow& bar = rig.row("bar");
  bar.local_state_known = true;
  bar.latest = LatestRelease{test::release("Bar", "1.0.0", {test::asset("bar-1.0.0-linux-x64.AppImage")})};

  const struct {
    Filter filter;
    bool foo, bar;
  } visible[] = {{Filter::All, true, true},
                 {Filter::Installed, true, false},
                 {Filter::Updates, true, false},
                 {Filter::NotInstalled, false, true},
                 {Filter::Hidden, false, false}};
  for (const auto& c : visible) {
    EXPECT_EQ(matches_filter(rig.app, foo, c.filter), c.foo) << static_cast<int>(c.filter);
    EXPECT_EQ(matches_filter(rig.app, bar, c.filter), c.bar) << static_cast<int>(c.filter);
  }

  // Hiding goes by product id and outranks the rest: foo is still installed and updatable, yet
  // only Hidden matches it now. The table is reused just for its list of filters.
  rig.app.settings.hidden = {"foo"};
  for (const auto& c : visible) {
    EXPECT_EQ(matches_filter(rig.app, foo, c.filter), c.filter == Filter::Hidden) << static_cast<int>(c.filter);
  }
}

TEST(MatchesFilter, AnUnlistedCatalogueProductThatIsNotInstalledMatchesNothing) {
  StateRig rig(small_profile(true));
  ASSERT_FALSE(rig.catalogue.state().publish_catalogue(
      std::vector{test::repository_product("foo", "Foo", false, false), test::repository_product("bar", "Bar")}));
  // A row holds a pointer to its product, so the rows are made anew from the catalogue just
  // published.
  rig.app.products = {ProductRow{rig.catalogue.state().find_profile_product("foo")},
                      ProductRow{rig.catalogue.state().find_profile_product("bar")}};
  EXPECT_FALSE(matches_filter(rig.app, rig.app.products[0], Filter::All));
  EXPECT_TRUE(matches_filter(rig.app, rig.app.products[1], Filter::All));
  rig.app.products[0].installed = test::installed_copy("1.0.0");
  EXPECT_TRUE(matches_filter(rig.app, rig.app.products[0], Filter::All)) << "installed apps stay listed";
}

// A build counts as blocked only if the channel's answer says so and the latest result is a
// failure or a release with an asset. A release without assets, no release and no result at all
// are not blocked, even with a blocking answer.
TEST(BuildBlocked, NeedsAnAssetOrAFailureAndABlockingAnswer) {
  StateRig rig(small_profile(true));
  ProductRow row{&test::test_products()[0]};
  const LatestRelease with_asset{test::release("Foo", "1.0.0", {test::asset("foo.AppImage")})};
  const LatestRelease without_asset{test::release("Foo", "1.0.0")};
  const LatestRelease failed{LatestRelease::Failed{"refused"}};
  const LatestRelease none{LatestRelease::NoRelease{}};
  const struct {
    const LatestRelease* latest;
    std::optional<bool> blocked;  // the channel answer's flag; none: no answer
    bool expected;
  } cases[] = {
      {&with_asset, true, true},     {&with_asset, false, false}, {&with_asset, std::nullopt, false},
      {&without_asset, true, false}, {&failed, true, true},       {&failed, std::nullopt, false},
      {&none, true, false},          {nullptr, true, false},
  };
  for (const auto& c : cases) {
    row.latest = c.latest ? std::optional(*c.latest) : std::nullopt;
    row.channel_answer = c.blocked ? std::optional(ChannelAnswer{{}, *c.blocked}) : std::nullopt;
    // On a mismatch the output shows which kind of result the case held, with 9 printed for the
    // case that has none.
    EXPECT_EQ(is_build_blocked(row), c.expected)
        << (c.latest ? c.latest->value.index() : 9) << " " << c.blocked.value_or(false);
  }
}

// Both overloads are covered. For AutoCheck, Never and Off share one label, and OnStart counts as
// automatic.
TEST(LabelCheckMode, SchedulesThatNeverCheckOnTheirOwnSayOnlyWhenIAsk) {
  const struct {
    AutoCheck mode;
    std::string_view label;
  } modes[] = {{AutoCheck::Never, "Only when I ask"}, {AutoCheck::Off, "Only when I ask"},
               {AutoCheck::OnStart, "Automatically"}, {AutoCheck::EveryHours, "Automatically"},
               {AutoCheck::Daily, "Automatically"},   {AutoCheck::Weekly, "Automatically"}};
  for (const auto& m : modes) EXPECT_EQ(label_check_mode(m.mode), m.label) << static_cast<int>(m.mode);
  EXPECT_EQ(label_check_mode(CheckEvery::Never), "Only when I ask");
  EXPECT_EQ(label_check_mode(CheckEvery::Hour), "Automatically");
  EXPECT_EQ(label_check_mode(CheckEvery::Day), "Automatically");
}

TEST(Screenshots, OnlyCachedBytesAnswerTheTextureAndOnlyFailuresTheError) {
  StateRig rig(small_profile(true));
  EXPECT_TRUE(rig.apply(event::Screenshot{std::string("JPEG"), "foo", "main"}));
  EXPECT_TRUE(
      rig.apply(event::Screenshot{Expected<std::string, std::string>(fail(std::string("offline"))), "foo", "extra"}));
  // The loading state is put in directly. It must yield neither a texture nor an error, so a
  // missing texture alone doesn't mean failure.
  rig.app.screenshots[{"foo", "later"}] = ScreenshotState{ScreenshotState::Loading{}};

  const auto texture = find_screenshot_texture(rig.app, "foo", "main");
  ASSERT_TRUE(texture.has_value());
  EXPECT_EQ(*texture->first, "JPEG");
  // The address is built from the product and picture ids, so two pictures of one product get
  // different addresses.
  EXPECT_EQ(texture->second, "bytes://screenshots/foo/main.jpg");
  EXPECT_FALSE(find_screenshot_error(rig.app, "foo", "main"));
  EXPECT_EQ(find_screenshot_error(rig.app, "foo", "extra"), "offline");
  EXPECT_FALSE(find_screenshot_texture(rig.app, "foo", "extra"));
  EXPECT_FALSE(find_screenshot_texture(rig.app, "foo", "later"));
  EXPECT_FALSE(find_screenshot_error(rig.app, "foo", "later"));
  EXPECT_FALSE(find_screenshot_texture(rig.app, "bar", "main"));

  // A later answer for the same picture replaces the earlier one.
  rig.apply(event::Screenshot{std::string("PNG"), "foo", "extra"});
  EXPECT_EQ(*find_screenshot_texture(rig.app, "foo", "extra")->first, "PNG");
}

// The stored request has two ids and a true flag. Asking for one product drops both ids and resets
// the flag instead of adding to the list.
TEST(ReviewRequest, OneProductReplacesAnyEarlierRequest) {
  FrameContext context;
  context.store().put(kReviewRequestKey, ReviewRequest{{"a", "b"}, true});
  request_product_review(context, "foo");
  const ReviewRequest* request = context.store().find(kReviewRequestKey);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(*request, (ReviewRequest{{"foo"}, false}));
}

TEST(RepositorySummaries, CompareIdAddressKeyAndSwitchOnly) {
  std::vector<feed::RepositoryConfig> list(2);
  list[0] = feed::official_repository();
  list[1].id = "acme";
  list[1].url = "https://acme.example/repo.json";
  list[1].public_key = "KEY";
  list[1].enabled = true;
  const auto before = summarize_repositories(list);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[1], (RepositorySummary{"acme", "https://acme.example/repo.json", "KEY", true}));

  auto renamed = list;
  // The name and the product count are not part of a summary, so changing them must not look like
  // a changed repository.
  renamed[1].name = {"Acme", "أكمي"};
  renamed[1].product_count = 9;
  EXPECT_TRUE(same_repository_summaries(before, summarize_repositories(renamed)));
  // The unary plus turns each lambda into a plain function pointer. Without it the four lambdas
  // have four different types and the braced list would not compile.
  for (auto change :
       {+[](feed::RepositoryConfig& r) { r.enabled = false; }, +[](feed::RepositoryConfig& r) { r.url += "x"; },
        +[](feed::RepositoryConfig& r) { r.public_key = "OTHER"; },
        +[](feed::RepositoryConfig& r) { r.id = "acme2"; }}) {
    // A fresh copy each time keeps the edits apart, so every one of the four fields must be
    // noticed by itself.
    auto edited = list;
    change(edited[1]);
    EXPECT_FALSE(same_repository_summaries(before, summarize_repositories(edited)));
  }
  EXPECT_EQ(make_repository_config(renamed[1]), renamed[1]);
}

}  // namespace
}  // namespace qo::ui
