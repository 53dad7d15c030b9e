#include "base/log.h"

#include <gtest/gtest.h>

#include <vector>

namespace qo::log {
namespace {

TEST(Log, DefaultFilterLetsInfoThroughOnlyForTheSystemsOwnTargets) {
  struct Case {
    std::string_view target;
    Level level;
    bool shown;
  };
  const Case cases[] = {
      {"kestrum_launcher_native::qo_channel", Level::Info, true},
      {"kestrum_launcher_native::qo_channel", Level::Debug, false},
      {"qolauncher::cli", Level::Info, true},
      {"qo_search", Level::Info, true},
      {"hyper::client", Level::Info, false},
      {"hyper::client", Level::Warn, true},
      {"QorvelLauncher::tray", Level::Info, false},
  };
  for (const auto& c : cases) EXPECT_EQ(default_filter(c.target, c.level), c.shown) << c.target;
  EXPECT_TRUE(default_filter("QorvelLauncher::tray", Level::Info, "QorvelLauncher"));
}

TEST(Log, InternalErrorIsOneErrorRecordWithItsPrefix) {
  std::vector<std::pair<Level, std::string>> seen;
  set_sink([&](const Record& r) { seen.emplace_back(r.level, std::string(r.message)); });
  info("qo_test", "count {}", 3);
  debug("qo_test", "hidden {}", 4);
  internal_error("qo_test", "state lost");
  set_sink({});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].second, "count 3");
  EXPECT_EQ(seen[1].first, Level::Error);
  EXPECT_TRUE(seen[1].second.starts_with("internal error: state lost"));
  EXPECT_EQ(seen[1].second.find("state lost\n"), 16u) << "the backtrace starts on the next line";
}

}  // namespace
}  // namespace qo::log
