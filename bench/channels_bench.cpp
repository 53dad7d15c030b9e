// Discovery and manifest refresh of one signed channel of 512 products with 4
// platforms each, served from a loopback HTTPS site, and the per-product
// verdicts over the result. Reports the time and the process's peak memory.
// The refresh alone is also timed over an in-memory fetcher at 128 and 512
// products, and the ratio of the two is printed: a refresh that grows with
// the products, not with their square, stays at about 4.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.h"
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

// Mean seconds of one refresh, by channel size.
std::map<int, double>& refresh_seconds() {
  static std::map<int, double> seconds;
  return seconds;
}

void BM_RefreshInMemory(benchmark::State& state) {
  auto& c = in_memory();
  const int size = static_cast<int>(state.range(0));
  const auto& products = c.channel_of(size);
  c.world.set_env("QOLAUNCHER_FEED", c.base_of(size));
  double total = 0;
  std::size_t answers = 0;  // the reporter does no work of its own
  for (auto _ : state) {
    reset_channel_state();
    if (discover_channels(c.fetch).size() != products.size()) state.SkipWithError("discovery missed products");
    ProductIds answered;
    RefreshRequest request{products, answered, [&](const qo::core::ProfileProduct&) { ++answers; }};
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = refresh_download_channels(c.fetch, request);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    total += took.count();
    if (!outcome || answered.size() != products.size()) state.SkipWithError("not every product answered");
  }
  refresh_seconds()[size] = total / static_cast<double>(state.iterations());
  state.counters["products"] = size;
  state.counters["entries"] = static_cast<double>(channel_states().at(0)->entries.size());
  state.counters["answers"] = benchmark::Counter(static_cast<double>(answers), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RefreshInMemory)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& seconds = refresh_seconds();
  if (seconds.contains(128) && seconds.contains(512)) {
    std::printf("in-memory refresh: 128 products %.2f ms, 512 products %.2f ms, ratio %.2f (at most 5)\n",
                seconds.at(128) * 1e3, seconds.at(512) * 1e3, seconds.at(512) / seconds.at(128));
  }
  return 0;
}
