// The launcher's log sink writes 200,000 records, to a file and to
// /dev/null, timed against write(2) of each of the same lines to the same
// places (the target is at most 1.5 times). The program's sink copies every
// record to standard error as well, so it is timed against two writes a
// line, and a sink without that copy against one. Standard error is on
// /dev/null in every arm.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "apps/kestrum-launcher/logging.h"
#include "base/unique_fd.h"
#include "bench/bench_support.h"
#include "testing/temp_home.h"

namespace {

namespace fs = std::filesystem;
using qo::UniqueFd;

// At about 80 bytes a line, one pass writes some 16 MB. Raising this count brings the file closer
// to the sink's cap.
constexpr int kRecords = 200000;
constexpr double kRatioLimit = 1.5;

// Lines as the logger formats them, about 80 bytes: the whole run stays under
// the file's cap, so every record reaches the file.
const std::vector<std::string>& lines() {
  // Made once; main asks for the lines before any benchmark starts, so formatting them is never
  // timed.
  static const std::vector<std::string> made = [] {
    std::vector<std::string> out;
    out.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
      out.push_back(fmt::format("[2026-03-01T08:05:09Z INFO  qolauncher::native::backend] record {} of the run\n", i));
    }
    return out;
  }();
  return made;
}

// Standard error on /dev/null for the whole program.
void silence_stderr() {
  // If the open fails, standard error simply stays where it was.
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
}

// Mean seconds for one pass of all records, keyed by arm name such as "sink file". run() fills it
// and main reads it after the benchmarks.
std::map<std::string, double>& seconds_by_arm() {
  static std::map<std::string, double> seconds;
  return seconds;
}

// A new destination for one pass: a fresh file in a temporary folder, or /dev/null.
UniqueFd open_destination(bool to_file, const fs::path& folder) {
  if (!to_file) return UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  // One folder serves all passes of a run, so O_TRUNC is what makes each pass start from an empty
  // file.
  return UniqueFd(::open((folder / "qolauncher.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

// Compared in pairs with the same number of writes a line: Sink against WriteBoth, SinkFileOnly
// against Write.
enum class Arm { Sink, SinkFileOnly, Write, WriteBoth };

void run(benchmark::State& state, Arm how, bool to_file, const std::string& arm) {
  qo::testing::TempDir folder;
  double total = 0;
  for (auto _ : state) {
    // Opened before the clock starts, so creating or truncating the file is not counted.
    UniqueFd destination = open_destination(to_file, folder.path());
    if (!destination.valid()) {
      state.SkipWithError("no destination");
      return;
    }
    // Declared outside the timed part so that the sink is still alive for the check of closed, and
    // is destroyed only after the clock has been read.
    std::shared_ptr<qo::launcher::LogSink> sink;
    const auto start = std::chrono::steady_clock::now();
    if (how == Arm::Sink || how == Arm::SinkFileOnly) {
      sink = std::make_shared<qo::launcher::LogSink>();
      // The descriptor now belongs to the sink, so this branch must not use destination again.
      sink->file = std::move(destination);
      qo::launcher::LogWriter writer{sink, how == Arm::Sink};
      for (const auto& line : lines()) qo::launcher::write_log_record(writer, line);
    } else if (how == Arm::Write) {
      // One call for each line, not one for a joined buffer, to keep the comparison at a write per
      // record.
      for (const auto& line : lines()) (void)qo::write_all(destination.get(), line);
    } else {
      for (const auto& line : lines()) {
        (void)qo::write_all(STDERR_FILENO, line);
        (void)qo::write_all(destination.get(), line);
      }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (sink && sink->closed) state.SkipWithError("the file was given up");
    // The arms are registered with UseManualTime, so this value, not the library's own clock, is
    // what the table shows and what counts towards MinTime.
    state.SetIterationTime(took.count());
    total += took.count();
  }
  // The library may call this function several times while it settles the iteration count; the
  // last call's mean replaces the earlier ones. A total of 6 s over 20 passes is stored as 0.3.
  seconds_by_arm()[arm] = total / static_cast<double>(state.iterations());
  // kIsRate divides the total by the measured time: 20 passes in 6 s show as about 667,000 records
  // a second.
  state.counters["records"] =
      benchmark::Counter(static_cast<double>(kRecords) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// The last argument is a kind, a space and a suffix for the destination. main builds the same
// strings again to find the times, so both places must change together.
void BM_SinkToFile(benchmark::State& state) { run(state, Arm::Sink, true, "sink file"); }
void BM_SinkOnlyToFile(benchmark::State& state) { run(state, Arm::SinkFileOnly, true, "sink only file"); }
void BM_WriteToFile(benchmark::State& state) { run(state, Arm::Write, true, "write file"); }
void BM_WriteStderrAndFile(benchmark::State& state) { run(state, Arm::WriteBoth, true, "both file"); }
void BM_SinkToDevNull(benchmark::State& state) { run(state, Arm::Sink, false, "sink null"); }
void BM_SinkOnlyToDevNull(benchmark::State& state) { run(state, Arm::SinkFileOnly, false, "sink only null"); }
void BM_WriteToDevNull(benchmark::State& state) { run(state, Arm::Write, false, "write null"); }
void BM_WriteStderrAndDevNull(benchmark::State& state) { run(state, Arm::WriteBoth, false, "both null"); }
BENCHMARK(BM_SinkToFile)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_SinkOnlyToFile)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_WriteToFile)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_WriteStderrAndFile)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_SinkToDevNull)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_SinkOnlyToDevNull)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_WriteToDevNull)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_WriteStderrAndDevNull)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  (void)lines();
  // Done after the arguments are checked, so that complaints about them are still seen. The
  // results go to standard output and are not affected.
  silence_stderr();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& s = seconds_by_arm();
  bool ok = true;
  for (const auto& [where, suffix] : {std::tuple{"a file", "file"}, std::tuple{"/dev/null", "null"}}) {
    // at() throws for an unknown key, so this helper may be called only once the check below has
    // found all four arms.
    const auto at = [&](const char* arm) { return s.at(fmt::format("{} {}", arm, suffix)); };
    // A destination with an arm missing, for instance through a filter, is passed over and leaves
    // ok as it was.
    if (!std::ranges::all_of(std::array{"sink", "sink only", "write", "both"},
                             [&](const char* arm) { return s.contains(fmt::format("{} {}", arm, suffix)); })) {
      continue;
    }
    std::printf("%d records to %s: the sink with its copy on standard error %.1f ms against write(2) to both "
                "%.1f ms, ratio %.2f; the sink alone %.1f ms against write(2) %.1f ms, ratio %.2f (each at most %.1f)\n",
                kRecords, where, at("sink") * 1e3, at("both") * 1e3, at("sink") / at("both"), at("sink only") * 1e3,
                at("write") * 1e3, at("sink only") / at("write"), kRatioLimit);
    // Both ratios must hold, and one failure at either destination stays in ok: 0.36 s against
    // 0.30 s gives 1.2 and passes, 0.24 s against 0.15 s gives 1.6 and fails.
    ok = ok && at("sink") / at("both") <= kRatioLimit && at("sink only") / at("write") <= kRatioLimit;
  }
  return qo::bench::limits_exit_status(ok);
}
