// The black-box cases rest on three promises of their process set-up, each
// checked here with tools that are not ours: a program trusts the loopback
// site through the system bundle alone, the machine's own bundle is left as
// it was, and nothing can leave the machine.
#include <unistd.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/child_process.h"
#include "native/cli/tests/blackbox/companion_world.h"
#include "testing/channel_fixtures.h"
#include "testing/loopback_server.h"
#include "testing/temp_home.h"

namespace qo::cli::test {
namespace {

class CompanionHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& state = private_network_state();
    if (state.starts_with("skip:")) GTEST_SKIP() << state;
    ASSERT_EQ(state, "") << "the private namespaces could not be set up";
  }
};

// curl with no certificate option and no certificate variable, so it reads
// only what its library reads by default.
ChildResult curl(std::vector<std::string> args) {
  ChildCommand command;
  command.program = "curl";
  command.args = {"--silent", "--show-error", "--noproxy", "*", "--max-time", "20"};
  command.args.insert(command.args.end(), args.begin(), args.end());
  const char* path = std::getenv("PATH");
  command.environment = std::vector<std::string>{std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
  command.time_limit = std::chrono::seconds(30);
  auto run = run_child(command);
  if (!run) {
    ADD_FAILURE() << "curl did not run";
    return {};
  }
  return *run;
}

std::string test_ca_pem() { return qo::testing::read_file(qo::testing::TestCa::instance().ca_file()); }

TEST_F(CompanionHarness, CurlTrustsTheLoopbackSiteThroughTheSystemBundle) {
  native::test::LoopbackSite site;
  site.put("/hello.txt", "hello from the loopback site");
  const ChildResult seen = curl({"--fail", site.url("/hello.txt")});
  EXPECT_TRUE(seen.succeeded()) << "exit " << seen.exit_code;
  EXPECT_EQ(seen.output, "hello from the loopback site");
  EXPECT_EQ(site.requests(), 1);
  // The authority is in the bundle the library reads, and nowhere else curl was told of.
  EXPECT_NE(qo::testing::read_file(ca_bundle_path()).find(test_ca_pem()), std::string::npos);
}

TEST_F(CompanionHarness, TheMachinesOwnBundleStaysAsItWas) {
  // The parent (ctest, or the shell) lives in the machine's mount namespace:
  // its root shows the machine's files.
  const std::string machine_bundle =
      qo::testing::read_file(fmt::format("/proc/{}/root{}", ::getppid(), ca_bundle_path().string()));
  ASSERT_FALSE(machine_bundle.empty()) << "the machine's bundle cannot be read through the parent's root";
  EXPECT_EQ(machine_bundle.find(test_ca_pem()), std::string::npos)
      << "the test authority reached the machine's certificate bundle";
  const std::string ours = qo::testing::read_file(ca_bundle_path());
  EXPECT_EQ(ours.substr(0, machine_bundle.size()), machine_bundle) << "the bundle here is the machine's with one addition";
}

TEST_F(CompanionHarness, NothingLeavesTheMachine) {
  // Interfaces of this network namespace: the loopback one alone.
  std::vector<std::string> interfaces;
  for (const std::string& line : lines_of(qo::testing::read_file("/proc/self/net/dev"))) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    interfaces.push_back(name);
  }
  EXPECT_EQ(interfaces, std::vector<std::string>{"lo"});

  // A public address is unreachable at once (curl's code 7), and a public
  // name does not resolve (code 6).
  const ChildResult address = curl({"https://192.0.2.1/"});
  EXPECT_EQ(address.exit_code, 7);
  const ChildResult name = curl({"https://download.qorvel.com/channel/beta/index.json"});
  EXPECT_EQ(name.exit_code, 6);
}

}  // namespace
}  // namespace qo::cli::test
