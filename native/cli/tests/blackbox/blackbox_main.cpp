// The black-box cases' own start: before the first test and before any
// thread, this process moves into a network namespace that has only the
// loopback interface and a mount namespace whose system certificate bundle
// carries the test authority. Every program a case starts inherits both.
#include <curl/curl.h>

#include <string>

#include <gtest/gtest.h>

#include "native/cli/tests/blackbox/companion_world.h"
#include "testing/loopback_server.h"
#include "testing/private_network.h"

namespace qo::cli::test {
namespace {

std::string& state() {
  static std::string s = "skip: the namespaces were not entered";
  return s;
}
fs::path& bundle() {
  static fs::path p;
  return p;
}

}  // namespace

const std::string& private_network_state() { return state(); }
const fs::path& ca_bundle_path() { return bundle(); }

}  // namespace qo::cli::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) {
    using namespace qo::cli::test;
    if (const auto found = qo::testing::default_ca_bundle(); !found) {
      state() = "the HTTP client names no default certificate bundle";
    } else {
      bundle() = *found;
      state() = qo::testing::enter_private_network(
          {.ca_bundle = *found, .extra_ca = qo::testing::TestCa::instance().ca_file()});
    }
  }
  return RUN_ALL_TESTS();
}
