#include "base/thread_start.h"

#include <pthread.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace qo {
namespace {

using namespace std::chrono_literals;

class ThreadStartThreads : public ::testing::Test {
 protected:
  void TearDown() override { set_panic_reporter({}); }
};

TEST_F(ThreadStartThreads, RunsTheBodyOnANamedThreadCutToFifteenBytes) {
  std::promise<std::string> named;
  auto seen = named.get_future();
  ASSERT_TRUE(start_thread("qorvel-open-apps", [&] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    named.set_value(name);
  }));
  ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(seen.get(), "qorvel-open-app");
}

TEST_F(ThreadStartThreads, AnEscapingExceptionIsReportedWhereTheThreadStartedAndEndsOnlyThatThread) {
  std::promise<std::string> reported;
  auto seen = reported.get_future();
  set_panic_reporter([&](std::string_view description) { reported.set_value(std::string(description)); });
  const auto here = std::source_location::current();
  ASSERT_TRUE(start_thread("thrower", [] { throw std::runtime_error("the list was empty"); }));
  ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
  const std::string description = seen.get();
  EXPECT_EQ(description.substr(0, description.find(':', 12)), std::string("panicked at ") + here.file_name());
  EXPECT_NE(description.find(fmt::format(":{}:", here.line() + 1)), std::string::npos) << description;
  EXPECT_TRUE(description.ends_with(":\nthe list was empty")) << description;

  // The process goes on: another thread still runs.
  std::promise<void> ran;
  auto after = ran.get_future();
  ASSERT_TRUE(start_thread("after", [&] { ran.set_value(); }));
  EXPECT_EQ(after.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace qo
