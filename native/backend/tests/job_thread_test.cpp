/*
 * Checks that start_job_thread turns an exception escaping a job into a report naming the caller's
 * line, and that a later job still runs under a shortened thread name. Promises carry results
 * back, with ten-second waits so a lost report fails instead of hanging.
 */
#include "native/backend/job_thread.h"

#include <pthread.h>

#include <chrono>
#include <future>
#include <source_location>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/thread_start.h"

namespace qo::native::backend {
namespace {

using namespace std::chrono_literals;

class JobThreadThreads : public ::testing::Test {
 protected:
  // The reporter refers to a promise local to the test, so it must not stay installed afterwards.
  void TearDown() override { set_panic_reporter({}); }
};

TEST_F(JobThreadThreads, AThrowingJobIsReportedAtItsStartersLineAndTheProcessGoesOn) {
  std::promise<std::string> reported;
  auto seen = reported.get_future();
  set_panic_reporter([&](std::string_view description) { reported.set_value(std::string(description)); });
  // The start call must stay on the very next line, since the expected report uses this line plus
  // one.
  const auto here = std::source_location::current();
  ASSERT_TRUE(start_job_thread([] { throw std::runtime_error("no release"); }, "qorvel-check"));
  ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
  const std::string description = seen.get();
  // This file and line, not the starter's own source.
  EXPECT_TRUE(description.starts_with(fmt::format("panicked at {}:{}:", here.file_name(), here.line() + 1)))
      << description;
  EXPECT_TRUE(description.ends_with(":\nno release")) << description;

  std::promise<std::string> named;
  auto name = named.get_future();
  ASSERT_TRUE(start_job_thread(
      [&] {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        named.set_value(buffer);
      },
      "qorvel-open-apps"));
  ASSERT_EQ(name.wait_for(10s), std::future_status::ready);
  // Linux thread names hold 15 characters, so the 16-character name loses its last letter.
  EXPECT_EQ(name.get(), "qorvel-open-app");
}

}  // namespace
}  // namespace qo::native::backend
