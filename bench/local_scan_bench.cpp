// Times the per-product part of the local-state scan (the package tools'
// lists, then every catalogue product's installed copy and the correction of
// its record) over the built-in catalogue, against the three package tools
// the scan asks (dpkg-query -W on the same private database of 400 packages,
// rpm -qa and flatpak list), each run bare once. Beside them: the walk over
// the products without the tools, and the whole scan job. Prints the medians
// and the ratio of ours to the three tools' together (at most 2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/locked.h"
#include "bench/command_timing.h"
#include "core/catalog.h"
#include "native/backend/installed_copies.h"
#include "native/backend/jobs.h"
#include "native/install/detection.h"
#include "native/install/reconcile.h"
#include "native/install/records.h"
#include "testing/package_databases.h"
#include "testing/temp_home.h"

namespace {

namespace fs = std::filesystem;
using qo::core::PackageKind;
namespace install = qo::native::install;

constexpr int kOtherPackages = 380;
constexpr double kRatioLimit = 2;

const std::vector<std::string> kDpkgQuery = {"dpkg-query", "-W", "-f", "${Package}|${db:Status-Status}|${Version}\n"};
const std::vector<std::string> kRpmQuery = {"rpm", "-qa", "--qf", "%{NAME}|%{VERSION}\n"};
const std::vector<std::string> kFlatpakList = {"flatpak", "list", "--app", "--arch=x86_64",
                                               "--columns=application,version"};

// A computer with a few products installed in each way the scan meets:
// packages, AppImages recorded by the launcher, a recorded tarball whose
// folder was deleted, and an AppImage the user placed himself.
struct World {
  qo::testing::PackageDatabases databases;
  fs::path data = databases.home().data_home() / "qolauncher";
  fs::path cache = databases.home().cache_home() / "qolauncher";
  fs::path manifest_path = data / "installed.json";
  std::size_t expected_copies = 0;

  World() {
    const fs::path apps = databases.home().path() / "Applications";
    fs::create_directories(apps);
    install::Manifest records;
    for (const char* id : {"qostudio", "qocanvas", "qoframe"}) {
      const fs::path program = apps / fmt::format("{}.AppImage", id);
      qo::testing::write_file(program, "#!/bin/sh\n");
      records[id] = install::new_install_record("1.2.0", PackageKind::AppImage, program, {}, false);
    }
    for (const char* id : {"qonotes", "qomail"}) {
      databases.add_dpkg_status_entry(id, "2.0.1-1");
      records[id] = install::new_install_record("2.0.1-1", PackageKind::Deb, "/usr/bin/" + std::string(id), {}, true);
    }
    records["qosheets"] = install::new_install_record("0.9.0", PackageKind::TarGz,
                                                      databases.home().path() / "apps/qosheets/qosheets", {}, false);
    qo::testing::write_file(apps / "qoforge-3.1.0-linux-x86_64.AppImage", "#!/bin/sh\n");
    databases.add_dpkg_status_entry("qoterminal", "1.0.0-1", "deinstall ok config-files");
    for (int i = 0; i < kOtherPackages; ++i) {
      databases.add_dpkg_status_entry(fmt::format("libbench-other{}", i), fmt::format("5.{}-1", i));
    }
    if (!install::save_install_manifest(records, manifest_path)) throw std::runtime_error("cannot save the records");
    expected_copies = 3 + 2 + 1;
  }
};

World& world() {
  static World w;
  return w;
}

// The scan's walk over the catalogue: each product's copy, its record
// corrected. False (the run marked failed) when it found other copies than
// the world holds.
bool walk_products(benchmark::State& state, const World& w, const qo::core::BrandProfile& profile,
                   qo::Locked<install::Manifest>& live, const std::vector<install::SystemPackage>& packages) {
  const install::Manifest records = live.copy();
  std::size_t found = 0;
  for (const qo::core::ProfileProduct& product : profile.products) {
    const auto copy = qo::native::backend::query_installed_copies(product, records, packages, profile);
    live.with([&](install::Manifest& m) { install::reconcile_install_record(m, w.manifest_path, product.id, copy); });
    found += copy.has_value() ? 1 : 0;
  }
  if (found == w.expected_copies) return true;
  state.SkipWithError(fmt::format("found {} copies, not {}", found, w.expected_copies).c_str());
  return false;
}

void BM_LocalScanProducts(benchmark::State& state) {
  World& w = world();
  const qo::core::BrandProfile& profile = qo::core::active_brand_profile();
  qo::Locked<install::Manifest> live(install::load_install_manifest(w.manifest_path));
  for (auto _ : state) {
    const std::vector<install::SystemPackage> packages = install::query_system_packages(profile);
    if (!walk_products(state, w, profile, live, packages)) return;
  }
}
BENCHMARK(BM_LocalScanProducts)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same walk over package lists taken once: what the scan adds to the tools.
void BM_LocalScanProductsWithoutTools(benchmark::State& state) {
  World& w = world();
  const qo::core::BrandProfile& profile = qo::core::active_brand_profile();
  qo::Locked<install::Manifest> live(install::load_install_manifest(w.manifest_path));
  const std::vector<install::SystemPackage> packages = install::query_system_packages(profile);
  for (auto _ : state) {
    if (!walk_products(state, w, profile, live, packages)) return;
  }
}
BENCHMARK(BM_LocalScanProductsWithoutTools)->Unit(benchmark::kMicrosecond)->UseRealTime();

void run_command(benchmark::State& state, const std::vector<std::string>& command) {
  world();
  for (auto _ : state) benchmark::DoNotOptimize(qo::bench::time_command(command));
}
void BM_DpkgQueryOnce(benchmark::State& state) { run_command(state, kDpkgQuery); }
BENCHMARK(BM_DpkgQueryOnce)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_RpmQueryOnce(benchmark::State& state) { run_command(state, kRpmQuery); }
BENCHMARK(BM_RpmQueryOnce)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_FlatpakListOnce(benchmark::State& state) { run_command(state, kFlatpakList); }
BENCHMARK(BM_FlatpakListOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole job as the starter runs it: the machine report and the kept
// downloads too, and the events.
void BM_WholeScanJob(benchmark::State& state) {
  World& w = world();
  auto shared = std::make_shared<qo::native::backend::BackendShared>(
      qo::native::backend::RepaintWaker{}, install::load_install_manifest(w.manifest_path), qo::native::ApiBackoff{});
  for (auto _ : state) {
    qo::native::backend::ProductJob job;
    job.dirs = {w.data, w.cache, false};
    job.shared = shared;
    job.host_os = qo::core::HostOs::Linux;
    shared->scan_running.store(true);
    qo::native::backend::scan_local_state_job(std::move(job));
    benchmark::DoNotOptimize(take_events(shared->event_sink));
  }
}
BENCHMARK(BM_WholeScanJob)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the median of every benchmark's repetitions, in milliseconds.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  MedianReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  // Medians of several repetitions: other processes on the machine cost one
  // repetition, not the result.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=7";
  args.push_back(repetitions.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& m = reporter.medians;
  bool ok = true;
  if (m.contains("BM_LocalScanProducts") && m.contains("BM_DpkgQueryOnce") && m.contains("BM_RpmQueryOnce") &&
      m.contains("BM_FlatpakListOnce")) {
    const double ours = m.at("BM_LocalScanProducts"), dpkg = m.at("BM_DpkgQueryOnce");
    const double tools = dpkg + m.at("BM_RpmQueryOnce") + m.at("BM_FlatpakListOnce");
    fmt::print("\nlocal scan, {} products: {:.2f} ms; dpkg-query -W, rpm -qa and flatpak list, once each: {:.2f} ms "
               "(dpkg-query {:.2f} ms); ratio {:.2f} (at most {:.0f})\n",
               qo::core::active_brand_profile().products.size(), ours, tools, dpkg, ours / tools, kRatioLimit);
    ok = ours / tools <= kRatioLimit;
  }
  if (m.contains("BM_LocalScanProductsWithoutTools")) {
    fmt::print("the walk over the products alone: {:.3f} ms\n", m.at("BM_LocalScanProductsWithoutTools") / 1000);
  }
  return qo::bench::limits_exit_status(ok);
}
