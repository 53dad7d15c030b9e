// Times query_system_packages with a 512-product profile against the same
// three tool commands run bare (dpkg-query, rpm -qa, flatpak list), in one
// run on the same private databases: 450 dpkg entries (product packages by
// id and by display name, other packages, removed ones), three installed
// rpm fixtures and an empty Flatpak installation. The tools should dominate;
// prints our time over theirs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/brand_profile.h"
#include "native/install/detection.h"
#include "testing/package_databases.h"
#include "testing/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kProducts = 512;
constexpr int kRounds = 21;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

const std::vector<std::vector<std::string>> kBareCommands = {
    {"dpkg-query", "-W", "-f", "${Package}|${db:Status-Status}|${Version}\n"},
    {"rpm", "-qa", "--qf", "%{NAME}|%{VERSION}\n"},
    {"flatpak", "list", "--app", "--arch=x86_64", "--columns=application,version"},
};

bool run_bare() {
  for (const auto& command : kBareCommands) {
    const auto run = qo::testing::run_tool(command);
    if (!run.succeeded()) {
      std::fprintf(stderr, "%s failed: %s\n", command.front().c_str(), run.errors.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main() {
  const qo::testing::PackageDatabases databases;

  // The profile's texts are views: their strings stay put for the whole run.
  std::vector<std::string> ids, names;
  for (int i = 0; i < kProducts; ++i) {
    ids.push_back(fmt::format("qobench{:03}", i));
    names.push_back(fmt::format("Qo Bench {:03}", i));
  }
  std::vector<qo::core::ProfileProduct> products(kProducts);
  for (int i = 0; i < kProducts; ++i) {
    products[i].id = ids[i];
    products[i].name = names[i];
  }
  qo::core::BrandProfile profile = qo::core::BUILTIN_BRAND_PROFILE;
  profile.products = products;
  profile.publishable = true;  // derived names too: the most names to know

  std::size_t expected = 0;
  for (int i = 0; i < 150; ++i, ++expected) databases.add_dpkg_status_entry(ids[i], fmt::format("1.0.{}-1", i));
  for (int i = 150; i < 250; ++i, ++expected) {
    databases.add_dpkg_status_entry(fmt::format("qo-bench-{:03}", i), fmt::format("2.{}", i));
  }
  for (int i = 0; i < 150; ++i) databases.add_dpkg_status_entry(fmt::format("libqobench-other{}", i), "5.0-1");
  for (int i = 300; i < 350; ++i) databases.add_dpkg_status_entry(ids[i], "0.1-1", "deinstall ok config-files");

  const qo::testing::TempDir shelf;
  for (const std::string& name : {ids[400], ids[401], std::string("qobench-foreign")}) {
    databases.install_rpm(qo::testing::build_fixture_rpm(shelf.path(), name, "3.1"));
  }
  expected += 2;

  // One of each first, so neither side pays for cold caches.
  if (!run_bare() || qo::native::install::query_system_packages(profile).size() != expected) {
    std::fprintf(stderr, "query_system_packages did not find the %zu product packages\n", expected);
    return 1;
  }

  // The two sides take turns going first, so neither always meets the
  // caches the other just warmed.
  std::vector<double> ours, theirs;
  for (int round = 0; round < 2 * kRounds; ++round) {
    const auto start = Clock::now();
    if ((round % 2 == 0) == (round / 2 % 2 == 0)) {
      if (!run_bare()) return 1;
      theirs.push_back(seconds_since(start));
      continue;
    }
    const auto found = qo::native::install::query_system_packages(profile);
    ours.push_back(seconds_since(start));
    if (found.size() != expected) {
      std::fprintf(stderr, "round %d found %zu packages, not %zu\n", round, found.size(), expected);
      return 1;
    }
  }
  const double a = median(ours), b = median(theirs);
  fmt::print("{:<48} ours {:7.4f} s   {:<30} {:7.4f} s   ratio {:.3f}\n",
             "query_system_packages, 512 products, 452 pkgs", a, "dpkg-query + rpm -qa + flatpak", b, a / b);
  // The fastest rounds say the same with less of what other processes cost.
  const double best_ours = *std::min_element(ours.begin(), ours.end());
  const double best_theirs = *std::min_element(theirs.begin(), theirs.end());
  fmt::print("{:<48} ours {:7.4f} s   {:<30} {:7.4f} s   ratio {:.3f}\n", "  fastest rounds", best_ours, "",
             best_theirs, best_ours / best_theirs);
  return 0;
}
