/*
 * Checks that a session bus can be asked for its id while its object lives, no longer answers once
 * the object is gone, and leaves the bus address in the environment as it found it.
 */
#include "testing/session_bus.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/child_process.h"

namespace qo::testing {
namespace {

// What the bus at `address` answers for its own id, or none when nothing answers.
std::optional<std::string> bus_id(const std::string& address) {
  ChildCommand command;
  command.program = "dbus-send";
  command.args = {"--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                  "org.freedesktop.DBus.GetId"};
  command.time_limit = std::chrono::seconds(10);
  auto result = run_child(command);
  if (!result || !result->succeeded()) return std::nullopt;
  return result->output;
}

TEST(SessionBus, AnswersWhileItLivesAndIsGoneAfter) {
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied into a string at once, as later changes to the environment may invalidate the pointer
  // getenv returned. No value stands for an unset variable, which differs from an empty one.
  const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  std::string address;
  {
    SessionBus bus;
    address = bus.address();
    EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), address);
    const auto id = bus_id(address);
    ASSERT_TRUE(id);
    EXPECT_NE(id->find("string \""), std::string::npos) << *id;
  }
  EXPECT_EQ(bus_id(address), std::nullopt);
  const char* after = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, kept);
}

}  // namespace
}  // namespace qo::testing
