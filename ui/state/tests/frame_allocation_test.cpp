// What the window does every frame for every row must not allocate: the
// filter test and the update-while-open test of 512 rows, an idle frame of
// the per-frame logic, and the notices drawn frame after frame.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/i18n/languages.h"
#include "testing/allocation_count.h"
#include "ui/state/notices.h"
#include "ui/state/product_status.h"
#include "ui/state/tests/state_fixtures.h"

namespace qo::ui {
namespace {

using qo::testing::allocations_during;
using test::small_profile;
using test::StateRig;

struct EnglishAfterwards {
  ~EnglishAfterwards() { set_current_language(LANGUAGES[0]); }
};

// Ids longer than a short string's inner buffer, so that any copy of one
// allocates.
std::string long_id(int i) { return fmt::format("product-with-a-long-id-{:03}", i); }

// Settings of a user with a repository of their own and preferred kinds, so
// that rebuilding what the frame compares would allocate.
Settings busy_settings() {
  Settings s = test::test_settings();
  s.preferred_kinds = {core::PackageKind::AppImage, core::PackageKind::Deb};
  feed::RepositoryConfig own;
  own.id = "acme-repository-of-the-user";
  own.url = "https://acme.example/a/long/path/to/its/repository.json";
  own.public_key = "MCowBQYDK2VwAyEAbWFkZSB1cCBmb3IgdGhlIHRlc3QgYWxvbmU=";
  own.enabled = true;
  s.qorvel.repositories.push_back(std::move(own));
  s.hidden = {long_id(7), long_id(300)};
  return s;
}

// 512 published products, every third unlisted; the rows follow on the
// first frame. Even rows are installed at 1.0.0 with 2.0.0 offered and the
// channel's answer in, as after a check.
void publish_512(StateRig& rig) {
  std::vector<core::RepositoryProduct> records;
  for (int i = 0; i < 512; ++i) {
    records.push_back(test::repository_product(long_id(i), fmt::format("P{}", i), false, i % 3 != 0));
  }
  ASSERT_FALSE(rig.catalogue.state().publish_catalogue(records));
  for (int frame = 0; frame < 3; ++frame) rig.frame();
  ASSERT_EQ(rig.app.products.size(), 512u);
  for (std::size_t i = 0; i < rig.app.products.size(); i += 2) {
    ProductRow& row = rig.app.products[i];
    row.installed = test::installed_copy("1.0.0");
    row.local_state_known = true;
    row.latest = LatestRelease{test::release(row.product->name, "2.0.0", {test::asset("p.AppImage")})};
    row.channel_answer = ChannelAnswer{};
  }
}

TEST(FrameAllocation, APassOverFiveHundredRowsAllocatesNothing) {
  StateRig rig(small_profile(true), busy_settings());
  publish_512(rig);
  std::vector<char> answers;
  answers.reserve(512 * 4);
  const long made = allocations_during([&] {
    for (const ProductRow& row : rig.app.products) {
      answers.push_back(matches_filter(rig.app, row, Filter::All));
      answers.push_back(matches_filter(rig.app, row, Filter::Updates));
      answers.push_back(matches_filter(rig.app, row, Filter::Hidden));
      answers.push_back(can_update_while_open(row));
    }
  });
  EXPECT_EQ(made, 0);

  // The answers are those of the rows' records.
  ASSERT_EQ(answers.size(), 512u * 4);
  for (int i = 0; i < 512; ++i) {
    SCOPED_TRACE(i);
    const bool installed = i % 2 == 0;
    const bool hidden = i == 7 || i == 300;
    const bool listed = installed || i % 3 != 0;
    EXPECT_EQ(answers[i * 4], listed && !hidden);
    EXPECT_EQ(answers[i * 4 + 1], listed && !hidden && installed);
    EXPECT_EQ(answers[i * 4 + 2], listed && hidden);
    EXPECT_FALSE(answers[i * 4 + 3]) << "a channel's product updates through the launcher";
  }
}

TEST(FrameAllocation, AnIdleFrameOfFiveHundredRowsAllocatesNothing) {
  EnglishAfterwards english;
  for (const char* language : {"en", "ar", "de", "ja"}) {
    SCOPED_TRACE(language);
    Settings settings = busy_settings();
    settings.language = language;
    StateRig rig(small_profile(true), std::move(settings));
    publish_512(rig);
    rig.frame();  // sends what the rows' change asked for
    rig.backend->take_commands();
    rig.context.begin_frame(rig.input);
    EXPECT_EQ(allocations_during([&] { update_ui_state(rig.app, rig.context, rig.platform); }), 0);
    (void)rig.context.take_requests();
    EXPECT_TRUE(rig.backend->take_commands().empty()) << "an idle frame sends nothing";
  }
}

TEST(FrameAllocation, TwoNoticesAreTranslatedOncePerLanguage) {
  EnglishAfterwards english;
  StateRig rig(small_profile(true));
  push_notice(rig.app, rig.context, "Foo was removed", false);
  push_notice(rig.app, rig.context, "Bar was removed", true);
  const auto draw = [&] {
    for (const Notice& notice : rig.app.notices) {
      const std::string& text = notice_text(notice);
      __asm__ volatile("" : : "r"(text.data()) : "memory");  // read as a frame would
    }
  };
  set_current_language(*find_language("ar"));
  draw();  // the first frame in a language translates
  EXPECT_EQ(allocations_during([&] {
              for (int frame = 0; frame < 100; ++frame) draw();
            }),
            0);
  EXPECT_EQ(notice_text(rig.app.notices[0]), "أُزيل Foo");
  EXPECT_EQ(notice_text(rig.app.notices[1]), "أُزيل Bar");

  set_current_language(LANGUAGES[0]);
  EXPECT_EQ(notice_text(rig.app.notices[0]), "Foo was removed") << "a change of language translates again";
  EXPECT_EQ(allocations_during([&] {
              for (int frame = 0; frame < 100; ++frame) draw();
            }),
            0);
}

}  // namespace
}  // namespace qo::ui
