#include "base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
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

TEST(Log, EscapesControlsAndBytesThatAreNotUtf8) {
  struct Case {
    std::string_view text;
    std::string_view logged;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"plain text, a \\n and \\u{1b} as typed", "plain text, a \\n and \\u{1b} as typed"},
      {"name\n[ERROR qo_test] forged", "name\\n[ERROR qo_test] forged"},
      {"a\r\tb", "a\\u{d}\\u{9}b"},
      {"\x1b[2J\x7f", "\\u{1b}[2J\\u{7f}"},
      {"nul\0byte"sv, "nul\\u{0}byte"},
      {"next\xc2\x85line \xc2\x80 \xc2\x9f", "next\\u{85}line \\u{80} \\u{9f}"},
      {"\xc2\xa0 caf\xc3\xa9 \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xe2\x80\xa8 \xf0\x9f\x8e\xae",
       "\xc2\xa0 caf\xc3\xa9 \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xe2\x80\xa8 \xf0\x9f\x8e\xae"},
      {"\xff \x80 \xc0\x8a", "\\x{ff} \\x{80} \\x{c0}\\x{8a}"},
      {"\xed\xa0\x80 \xf4\x90\x80\x80", "\\x{ed}\\x{a0}\\x{80} \\x{f4}\\x{90}\\x{80}\\x{80}"},
      {"cut \xe2\x82\n", "cut \\x{e2}\\x{82}\\n"},
      {"end \xc2", "end \\x{c2}"},
  };
  std::vector<std::string> seen;
  set_sink([&](const Record& r) { seen.emplace_back(r.message); });
  for (const auto& c : cases) warn("qo_test", "{}", c.text);
  set_sink({});
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], cases[i].logged) << "case " << i;
}

TEST(Log, SkippedMemberWithLineBreaksIsOneLineOnStandardError) {
  std::FILE* capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(::dup2(::fileno(capture), STDERR_FILENO), 0);
  warn("qo_test", "skipped member {}", "evil\n[ERROR qo_test] forged\r\xc2\x85");
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);

  std::string written(256, '\0');
  std::rewind(capture);
  written.resize(std::fread(written.data(), 1, written.size(), capture));
  std::fclose(capture);
  EXPECT_EQ(written, "[WARN qo_test] skipped member evil\\n[ERROR qo_test] forged\\u{d}\\u{85}\n");
}

TEST(Log, InternalErrorEscapesItsMessageAndKeepsTheBacktraceOnTheNextLine) {
  std::vector<std::string> seen;
  set_sink([&](const Record& r) { seen.emplace_back(r.message); });
  internal_error("qo_test", "bad\nname\x1b");
  set_sink({});
  ASSERT_EQ(seen.size(), 1u);
  const std::string_view head = "internal error: bad\\nname\\u{1b}";
  ASSERT_TRUE(seen[0].starts_with(head)) << seen[0];
  ASSERT_GT(seen[0].size(), head.size()) << "no backtrace";
  EXPECT_EQ(seen[0][head.size()], '\n');
}

}  // namespace
}  // namespace qo::log
