// What the benchmarks that race an outside command share: wall times of our
// runs and of the command's (their median is bench_support.h's).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"

extern char** environ;

namespace qo::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a command (looked up in PATH) with its output thrown away; its wall
// time in seconds. Ends the benchmark when the command cannot run or fails.
inline double time_command(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double took = seconds_since(start);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  return took;
}

// A curl configuration fetching each of `urls` into nothing.
template <typename Urls>
void write_curl_config(const std::string& path, const Urls& urls) {
  std::ofstream config(path);
  for (const auto& url : urls) config << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
}

// The wall time of curl fetching what `config` lists, `parallel` transfers at
// a time, trusting `ca_file` when given (else the system bundle).
inline double time_curl_parallel(const std::string& config, int parallel,
                                 const std::optional<std::string>& ca_file = std::nullopt) {
  std::vector<std::string> args{"curl", "--silent", "--no-progress-meter", "--fail", "--noproxy", "*"};
  if (ca_file) args.insert(args.end(), {"--cacert", *ca_file});
  args.insert(args.end(), {"--parallel", "--parallel-max", std::to_string(parallel), "--config", config});
  return time_command(std::move(args));
}

}  // namespace qo::bench
