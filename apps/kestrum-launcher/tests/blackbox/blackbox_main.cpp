// Before the first test and before any thread, this process moves into a
// network namespace with only the loopback interface, so the launcher's
// single-instance port is its own; every program a case starts inherits it.
#include <string>

#include <gtest/gtest.h>

#include "testing/private_network.h"

namespace qo::launcher::test {
std::string& private_network_state() {
  static std::string state = "skip: the namespaces were not entered";
  return state;
}
}  // namespace qo::launcher::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) qo::launcher::test::private_network_state() = qo::testing::enter_private_network();
  return RUN_ALL_TESTS();
}
