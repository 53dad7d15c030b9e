// Discovery and manifest refresh of one signed channel of 512 products with 4
// platforms each, served from a loopback HTTPS site, and the per-product
// verdicts over the result. Reports the time and the process's peak memory.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "core/brand_profile.h"
#include "native/channels/authorize.h"
#include "native/channels/discovery.h"
#include "native/channels/refresh.h"
#include "native/channels/tests/channel_documents.h"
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
    RefreshRequest request{c.products, &answered, [&](const qo::core::ProfileProduct& p) {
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
  RefreshRequest request{c.products, &answered, {}};
  if (!refresh_download_channels(c.fetch, request)) state.SkipWithError("the refresh failed");
  for (auto _ : state) {
    for (const auto& p : c.products) benchmark::DoNotOptimize(authorize_product(p));
  }
  state.counters["products"] = kProducts;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_AuthorizeEveryProduct)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
