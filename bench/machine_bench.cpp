// How long the computer's description takes on this machine: the whole probe
// (files, getconf, and lspci when present), the per-install probe, one probe
// tool on its own, and the font probe over a real font and over a crafted
// collection of the same order of size.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/stored_file.h"
#include "qorvel-machine/font_coverage.h"
#include "qorvel-machine/probe_command.h"
#include "qorvel-machine/probe_driver.h"
#include "qorvel-machine/resources.h"
#include "qorvel-machine/tests/font_builder.h"

namespace {

using namespace qo::machine;

void BM_MeasureMachine(benchmark::State& state) {
  const ProbeSystem system = ProbeSystem::real();
  for (auto _ : state) {
    Profile p = measure_machine(system);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_MeasureMachine)->Unit(benchmark::kMillisecond);

void BM_ProbeForRequirements(benchmark::State& state) {
  const ProbeSystem system = ProbeSystem::real();
  for (auto _ : state) {
    Profile p = probe_for_requirements("/tmp/qorvel-apps/not-yet", system);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_ProbeForRequirements)->Unit(benchmark::kMillisecond);

// The runner's own cost over starting a process, whose exit wakes it at once.
void BM_RunProbeCommandGetconf(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::string> notes;
    auto out = run_probe_command("getconf", {"GNU_LIBC_VERSION"}, notes);
    if (!out) state.SkipWithError("getconf failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RunProbeCommandGetconf)->Unit(benchmark::kMillisecond);

void BM_ProbeFontFaces(benchmark::State& state) {
  const auto font = qo::files::read_file_limited("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 64 << 20);
  if (!font) {
    state.SkipWithError("DejaVuSans.ttf is missing");
    return;
  }
  FontProbeWork work;
  for (auto _ : state) {
    work = {};
    auto faces = probe_font_faces(*font, &work);
    benchmark::DoNotOptimize(faces);
  }
  state.counters["bytes"] = static_cast<double>(font->size());
  state.counters["steps"] = static_cast<double>(work.steps);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * font->size()));
}
BENCHMARK(BM_ProbeFontFaces)->Unit(benchmark::kMicrosecond);

// 256 faces sharing one face whose 1,024 cmap records name one format 12
// table of 10,000 groups: about 129 KB.
void BM_ProbeFontFacesCrafted(benchmark::State& state) {
  const std::string font = qo::machine::testing::crafted_collection();
  FontProbeWork work;
  for (auto _ : state) {
    work = {};
    auto faces = probe_font_faces(font, &work);
    benchmark::DoNotOptimize(faces);
  }
  state.counters["bytes"] = static_cast<double>(font.size());
  state.counters["steps"] = static_cast<double>(work.steps);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * font.size()));
}
BENCHMARK(BM_ProbeFontFacesCrafted)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
