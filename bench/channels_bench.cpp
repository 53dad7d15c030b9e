// Discovery and manifest refresh of one signed channel of 512 products with 4
// platforms each, served from a loopback HTTPS site, and the per-product
// verdicts over the result. Reports the time and the process's peak memory.
// The refresh alone is also timed over an in-memory fetcher at 128, 256 and
// 512 products, the sizes taking turns so that the machine's load falls on
// each alike, and the ratios of the medians are held against their limits: a
// refresh that grows with the products, not with their square, stays at about
// 4 and 2.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.h"
#include "bench/bench_support.h"
#include "core/brand_profile.h"
#include "native/channels/authorize.h"
#include "native/channels/discovery.h"
#include "native/channels/refresh.h"
#include "testing/channel_documents.h"
#include "testing/temp_home.h"
#include "testing/test_signer.h"

namespace {

using namespace qo::native;

constexpr std::int64_t kNow = 1'770'000'000;
constexpr int kProducts = 512;
constexpr int kSizes[] = {128, 256, 512};
constexpr int kInterleavedRounds = 31;
constexpr double kQuarterRatioLimit = 4.4;  // 512 against 128 products
constexpr double kHalfRatioLimit = 2.2;     // 512 against 256 products
const char* const kPlatforms[] = {"linux-x64", "linux-arm64", "windows-x64", "macos-arm64"};

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// The site, the channel and the product list, made once for every benchmark.
struct Channel512 {
  Channel512() {
    qo::log::set_filter([](std::string_view, qo::log::Level level) { return level <= qo::log::Level::Error; });
    auto signer = qo::testing::TestSigner::builtin();
    if (!signer) throw std::runtime_error("this build has no development key to sign with");
    for (int i = 0; i < kProducts; ++i) ids.push_back(fmt::format("bench{:03}", i));
    for (const auto& id : ids) {
      for (const char* platform : kPlatforms) {
        const std::string ext = std::string(platform).starts_with("linux") ? ".tar.gz" : ".zip";
        documents.add({id, platform, {{"f/" + id + "-" + platform + ext, "artifact of " + id}}, {}});
      }
      qo::core::ProfileProduct product;
      product.id = id;
      product.name = id;
      products.push_back(product);
    }
    documents.publish(*signer);
  }

  qo::testing::TempHome home;
  test::LoopbackSite site;
  test::ChannelWorld world{kNow, {{"QOLAUNCHER_FEED", site.base_url()}}};
  HttpAgents agents = test::test_agents();
  DocumentFetcher fetch = test::loopback_only(agents);
  test::ChannelDocuments documents{site, "", kNow};
  std::vector<std::string> ids;
  std::vector<qo::core::ProfileProduct> products;
};

Channel512& channel() {
  static Channel512 c;
  return c;
}

void BM_DiscoverAndRefresh(benchmark::State& state) {
  auto& c = channel();
  std::size_t offered = 0;
  for (auto _ : state) {
    reset_channel_state();
    const auto found = discover_channels(c.fetch);
    ProductIds answered;
    RefreshRequest request{c.products, answered, [&](const qo::core::ProfileProduct& p) {
                             if (std::holds_alternative<Offered>(authorize_product(p))) ++offered;
                           }};
    if (!refresh_download_channels(c.fetch, request)) state.SkipWithError("the refresh failed");
    if (found.size() != kProducts || answered.size() != kProducts) state.SkipWithError("not every product answered");
  }
  state.counters["products"] = kProducts;
  state.counters["entries"] = static_cast<double>(channel_states().at(0)->entries.size());
  state.counters["offered"] = benchmark::Counter(static_cast<double>(offered), benchmark::Counter::kAvgIterations);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_DiscoverAndRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every product's verdict over one loaded channel: each lookup shares the
// published snapshot instead of copying the channel.
void BM_AuthorizeEveryProduct(benchmark::State& state) {
  auto& c = channel();
  reset_channel_state();
  discover_channels(c.fetch);
  ProductIds answered;
  RefreshRequest request{c.products, answered, {}};
  if (!refresh_download_channels(c.fetch, request)) state.SkipWithError("the refresh failed");
  for (auto _ : state) {
    for (const auto& p : c.products) benchmark::DoNotOptimize(authorize_product(p));
  }
  state.counters["products"] = kProducts;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_AuthorizeEveryProduct)->Unit(benchmark::kMillisecond);

// Channels of several sizes on one site, each under its own folder; the
// fetcher reads the site's files directly, so no transfer is timed.
struct InMemoryChannels {
  InMemoryChannels() {
    qo::log::set_filter([](std::string_view, qo::log::Level level) { return level <= qo::log::Level::Error; });
    signer = qo::testing::TestSigner::builtin();
    if (!signer) throw std::runtime_error("this build has no development key to sign with");
    fetch.get = [this](std::string_view url, std::uint64_t limit) -> FetchResult {
      const std::string base = site.base_url();
      if (!url.starts_with(base)) return qo::fail("couldn't reach " + std::string(url) + " (in-memory site)");
      try {
        std::string body = site.get(std::string(url.substr(base.size())));
        if (body.size() > limit) return qo::fail(std::string(url) + " sent more than the limit");
        return std::optional<std::string>(std::move(body));
      } catch (const std::out_of_range&) {
        return std::optional<std::string>();
      }
    };
    fetch.catalog = [](const qo::feed::ChannelEndpoints&) -> CatalogResult { return std::vector<std::string>(); };
  }

  // The products of the channel of `size` products, building it on first use.
  const std::vector<qo::core::ProfileProduct>& channel_of(int size) {
    auto [it, added] = products.try_emplace(size);
    if (!added) return it->second;
    test::ChannelDocuments documents{site, fmt::format("/n{}", size), kNow};
    for (int i = 0; i < size; ++i) {
      const std::string& id = ids.emplace_back(fmt::format("mem{:03}", i));
      for (const char* platform : kPlatforms) {
        const std::string ext = std::string(platform).starts_with("linux") ? ".tar.gz" : ".zip";
        documents.add({id, platform, {{"f/" + id + "-" + platform + ext, "artifact of " + id}}, {}});
      }
      qo::core::ProfileProduct product;
      product.id = id;
      product.name = id;
      it->second.push_back(product);
    }
    documents.publish(*signer);
    return it->second;
  }
  std::string base_of(int size) const { return site.url(fmt::format("/n{}", size)); }

  qo::testing::TempHome home;
  test::LoopbackSite site;
  test::ChannelWorld world{kNow};
  std::unique_ptr<qo::testing::TestSigner> signer;
  DocumentFetcher fetch;
  std::deque<std::string> ids;  // the products' ids point into it
  std::map<int, std::vector<qo::core::ProfileProduct>> products;
};

InMemoryChannels& in_memory() {
  static InMemoryChannels c;
  return c;
}

// One refresh of the channel of `size` products after a fresh discovery, in
// seconds; the discovery is not timed. Negative when not every product was
// answered.
double time_one_refresh(int size) {
  auto& c = in_memory();
  const auto& products = c.channel_of(size);
  c.world.set_env("QOLAUNCHER_FEED", c.base_of(size));
  reset_channel_state();
  if (discover_channels(c.fetch).size() != products.size()) return -1;
  ProductIds answered;
  std::size_t answers = 0;  // the reporter does no work of its own
  RefreshRequest request{products, answered, [&](const qo::core::ProfileProduct&) { ++answers; }};
  const auto start = std::chrono::steady_clock::now();
  const auto outcome = refresh_download_channels(c.fetch, request);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!outcome || answered.size() != products.size() || answers != products.size()) return -1;
  return took.count();
}

// Median seconds of one refresh by channel size, the sizes run in turn,
// each round starting with another size.
std::map<int, double>& refresh_seconds() {
  static std::map<int, double> seconds;
  return seconds;
}

void BM_RefreshInMemoryInterleaved(benchmark::State& state) {
  std::map<int, std::vector<double>> samples;
  for (int size : kSizes) in_memory().channel_of(size);  // built before any timing
  for (auto _ : state) {
    double total = 0;
    for (int round = 0; round < kInterleavedRounds; ++round) {
      for (std::size_t k = 0; k < std::size(kSizes); ++k) {
        const int size = kSizes[(k + static_cast<std::size_t>(round)) % std::size(kSizes)];
        const double took = time_one_refresh(size);
        if (took < 0) {
          state.SkipWithError("not every product answered");
          return;
        }
        samples[size].push_back(took);
        total += took;
      }
    }
    state.SetIterationTime(total);
  }
  for (const auto& [size, taken] : samples) refresh_seconds()[size] = qo::bench::median(taken);
  state.counters["rounds"] = kInterleavedRounds;
}
BENCHMARK(BM_RefreshInMemoryInterleaved)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& seconds = refresh_seconds();
  bool ok = true;
  if (std::ranges::all_of(kSizes, [&](int size) { return seconds.contains(size); })) {
    const double quarter = seconds.at(512) / seconds.at(128), half = seconds.at(512) / seconds.at(256);
    std::printf("in-memory refresh, medians of %d interleaved rounds: 128 products %.2f ms, 256 products %.2f ms, "
                "512 products %.2f ms; 512 against 128 %.2f (at most %.1f), 512 against 256 %.2f (at most %.1f)\n",
                kInterleavedRounds, seconds.at(128) * 1e3, seconds.at(256) * 1e3, seconds.at(512) * 1e3, quarter,
                kQuarterRatioLimit, half, kHalfRatioLimit);
    ok = quarter <= kQuarterRatioLimit && half <= kHalfRatioLimit;
  }
  return qo::bench::limits_exit_status(ok);
}
