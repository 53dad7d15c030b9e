#include "base/process_exit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/log.h"

namespace qo {
namespace {

// Everything the child wrote to the pipe before it ended.
std::string read_all(int fd) {
  std::string out;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST(ProcessExit, FlushesTheLogAndStandardStreamsAndRunsNoExitHandler) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_ends[0]);
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    // A pipe makes stdout fully buffered: nothing leaves without a flush.
    std::setvbuf(stdout, nullptr, _IOFBF, 4096);
    log::install_logger(
        [](const log::Record& r) { std::fprintf(stdout, "[record %.*s]", int(r.message.size()), r.message.data()); },
        [](std::string_view, log::Level) { return true; }, [] { std::fputs("[log flushed]", stdout); });
    std::atexit([] { (void)!::write(STDOUT_FILENO, "[exit handler]", 14); });
    log::info("qo_test", "last words");
    std::fputs("[buffered]", stdout);
    exit_process(7);
  }
  ::close(pipe_ends[1]);
  const std::string seen = read_all(pipe_ends[0]);
  ::close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(seen, "[record last words][buffered][log flushed]")
      << "the log's flush runs before the streams are flushed, and no exit handler runs";
}

TEST(ProcessExit, ASinkSetLaterDropsTheFlushOfTheLoggerBefore) {
  int flushes = 0;
  ASSERT_TRUE(log::install_logger([](const log::Record&) {}, {}, [&] { ++flushes; }));
  log::flush_logger();
  EXPECT_EQ(flushes, 1);
  log::set_sink([](const log::Record&) {});
  log::flush_logger();
  EXPECT_EQ(flushes, 1) << "the flush belonged to the sink that was replaced";
  log::set_sink({});
}

}  // namespace
}  // namespace qo
