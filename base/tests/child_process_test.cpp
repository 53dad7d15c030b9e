#include "base/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "testing/child_processes.h"
#include "testing/temp_home.h"

namespace qo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using qo::testing::no_children_left;
using qo::testing::write_script;

TEST(FindOnSearchPath, SearchesOnlyAbsoluteEntries) {
  qo::testing::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  write_script(bin / "lspci", "exit 0");
  write_script(dir.path() / "lspci", "exit 0");  // planted in the working folder
  fs::create_directories(bin / "sub" / "lspci");  // a folder is not a program

  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());
  const std::string b = bin.string();
  EXPECT_EQ(find_on_search_path("lspci", ":" + b), b + "/lspci");  // empty entry skipped
  EXPECT_EQ(find_on_search_path("lspci", ".:bin:" + b + "/"), b + "/lspci");
  EXPECT_EQ(find_on_search_path("lspci", "::.:bin"), std::nullopt);
  EXPECT_EQ(find_on_search_path("lspci", b + "/sub"), std::nullopt);
  EXPECT_EQ(find_on_search_path("lspci", std::nullopt), std::nullopt);
  EXPECT_EQ(find_on_search_path("./lspci", b), std::nullopt);  // a relative name is never run
  EXPECT_EQ(find_on_search_path(b + "/lspci", std::nullopt), b + "/lspci");
  fs::current_path(old_cwd);
}

// The runner itself, with short limits so the time-limit paths run quickly.
TEST(RunChild, KillsAndReapsAToolStillRunningAtTheLimit) {
  ChildCommand c;
  c.program = "/bin/sleep";
  c.args = {"10"};
  c.time_limit = 200ms;
  const auto start = std::chrono::steady_clock::now();
  const auto r = run_child(c);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ChildError::TimedOut);
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_TRUE(no_children_left());
}

TEST(RunChild, OutputHeldOpenByALeftoverProcessTimesOutAtTheLimit) {
  ChildCommand c;
  c.program = "/bin/sh";
  c.args = {"-c", "echo started; sleep 5 & exit 0"};
  c.time_limit = 300ms;
  const auto start = std::chrono::steady_clock::now();
  const auto r = run_child(c);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->succeeded());
  EXPECT_EQ(r->output_state, OutputState::TimedOut);
  EXPECT_EQ(r->output, "started\n");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_TRUE(no_children_left());
}

TEST(RunChild, ReadsAtMostOneBytePastTheLimitAndStopsAnEndlessWriter) {
  ChildCommand c;
  c.program = "/usr/bin/yes";
  c.output_limit = 1000;
  const auto r = run_child(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output_state, OutputState::TooLarge);
  EXPECT_EQ(r->output.size(), 1001u);
  EXPECT_FALSE(r->succeeded());  // the closed pipe ended it
  EXPECT_TRUE(no_children_left());
}

TEST(RunChild, GivesTheEnvironmentItIsToldAndNoOther) {
  ChildCommand c;
  c.program = "/usr/bin/env";
  c.environment = std::vector<std::string>{"ONLY=this"};
  const auto r = run_child(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, "ONLY=this\n");
  ChildCommand missing;
  missing.program = "/nonexistent/tool";
  EXPECT_EQ(run_child(missing).error(), ChildError::StartFailed);
}

}  // namespace
}  // namespace qo
