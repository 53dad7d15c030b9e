/*
 * Checks which addresses may be handed to the desktop's browser and how they get there. A table
 * first exercises the pure text check, then the fixture's tests run the whole opening path against
 * a recording browser and read back the arguments it received and the warnings that were logged.
 * Programs are found through the environment, so a test that changes `PATH` or the sandbox marker
 * does so before it opens anything. Since the opened program runs separately, tests that expect no
 * further call pause before looking at the record again.
 */
#include "ui/widgets/open_url.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "native/install/process.h"
#include "testing/command_stand_in.h"
#include "testing/log_capture.h"
#include "ui/widgets/tests/recording_browser.h"

namespace qo::ui {
namespace {

using namespace std::chrono_literals;

TEST(OpenUrl, OnlyPlainWebAddressesWithAHostAreOpened) {
  struct Case {
    std::string text;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"https://example.org/x", true},
      {"http://example.org", true},
      {"https://example.org:8443/a/b?c=d#e", true},
      {"https://127.0.0.1/notes", true},
      {"https://[::1]:8080/", true},
      {"https://\u0645\u062B\u0627\u0644.example/\u0635", true},
      {"file:///etc/passwd", false},
      {"javascript:x", false},
      {"-h", false},
      {"--help https://example.org/", false},
      {"", false},
      {"HTTPS://example.org/", false},
      {"Https://example.org/", false},
      {"ftp://example.org/", false},
      {"https:example.org", false},
      {"https://", false},
      {"https://a b", false},
      {"https://example.org/a\tb", false},
      {"https://example.org/a\nb", false},
      {" https://example.org/", false},
      {"https://example.org/\u00A0", false},
      {"https://example.org/\u2028", false},
      {std::string("https://example.org/\0", 21), false},
      {"https://example.org/\x7F", false},
      {"https://example.org/\u0085", false},
      {"https://example.org/\xC3", false},  // cut UTF-8
      {"https://u@x.org", false},
      {"https://u:p@x.org/", false},
      {"https://@x.org/", false},
      {"https://example.org:99999/", false},
      {"https://example.org/" + std::string(kMaxOpenedUrlBytes - 20, 'a'), true},
      {"https://example.org/" + std::string(kMaxOpenedUrlBytes - 19, 'a'), false},
  };
  for (const Case& c : cases) {
    // The longest cases would flood a failure message, so only the first 60 bytes are shown.
    // `substr` accepts strings shorter than that, the empty one included.
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(is_openable_url(c.text), c.opened);
  }
}

class OpenExternalUrlThreads : public ::testing::Test {
 protected:
  testing::RecordingBrowser browser_;
};

TEST_F(OpenExternalUrlThreads, RefusesWhatIsNoWebAddressAndHandsOnTheRestAsOneArgument) {
  qo::testing::LogCapture logs;
  struct Refused {
    std::string text;
    std::string scheme;
  };
  const Refused refused[] = {{"file:///etc/passwd", "file"},
                             {"javascript:x", "javascript"},
                             {"-h", "none"},
                             {"https://a b", "https"},
                             {"https://u@x.org", "https"}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.text);
    EXPECT_FALSE(open_external_url(r.text));
  }
  std::vector<std::string> expected;
  for (const Refused& r : refused) expected.push_back("refused to open an address with the scheme " + r.scheme);
  EXPECT_EQ(logs.messages(kOpenUrlLogTarget, log::Level::Warn), expected);

  ASSERT_TRUE(open_external_url("https://example.org/x"));
  EXPECT_EQ(browser_.recorded(1), "call 1\narg https://example.org/x\n");
  // Nothing refused reached the browser: one call was all it had.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(browser_.record(), "call 1\narg https://example.org/x\n");
}

TEST_F(OpenExternalUrlThreads, AnAddressWithSpacesEncodedStaysOneArgument) {
  // "%20" must arrive still encoded. The "--help" in the query must stay inside the one argument,
  // where it can't be read as an option.
  ASSERT_TRUE(open_external_url("https://example.org/a%20b?q=1&r=--help"));
  EXPECT_EQ(browser_.recorded(1), "call 1\narg https://example.org/a%20b?q=1&r=--help\n");
}

// The sandbox's own xdg-open could not reach the desktop's browser: the
// host's is asked through flatpak-spawn, and nothing runs inside.
TEST_F(OpenExternalUrlThreads, InsideAFlatpakSandboxTheHostsXdgOpenGetsTheAddress) {
  qo::testing::CommandStandIns commands;
  commands.add("flatpak-spawn", {});
  // Both variables have to be set before the address is opened: the marker selects the sandbox
  // route, and the changed `PATH` makes the recorded `flatpak-spawn` the one that is found.
  browser_.env()
      .set(native::install::kSandboxMarkerVariable, "com.example.Launcher")
      .set("PATH", commands.path_with_bin_first());
  ASSERT_TRUE(open_external_url("https://example.org/a%20b?q=1"));
  ASSERT_TRUE(commands.wait_for_calls("flatpak-spawn", 1));
  // The outer vector holds calls and the inner ones arguments, so this checks at once that there
  // was one call and that the address was its own, last argument.
  EXPECT_EQ(commands.calls("flatpak-spawn"),
            (std::vector<std::vector<std::string>>{{"--host", "xdg-open", "https://example.org/a%20b?q=1"}}));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(commands.calls("flatpak-spawn").size(), 1U);
  EXPECT_EQ(browser_.record(), "") << "xdg-open ran inside the sandbox";
}

TEST_F(OpenExternalUrlThreads, WithoutXdgOpenNothingStartsAndAWarningSaysSo) {
  // The folder named here holds no programs, so starting xdg-open fails with the system error that
  // the warning quotes below.
  browser_.env().set("PATH", (browser_.folder() / "no-programs").string());
  qo::testing::LogCapture logs;
  EXPECT_FALSE(open_external_url("https://example.org/x"));
  const auto warnings = logs.messages(kOpenUrlLogTarget, log::Level::Warn);
  // Asserted rather than expected, because indexing an empty vector on the next line would be
  // undefined.
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0], "couldn't open an address: xdg-open did not start (No such file or directory (os error 2))");
}

}  // namespace
}  // namespace qo::ui
