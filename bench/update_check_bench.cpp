// One whole update check over a loopback HTTPS site whose repository and
// signed channel carry 512 products (511 apps and the launcher), against the
// curl command line fetching the same documents with --parallel in the same
// run. The documents are the ones the check itself asked for, recorded in a
// first check. Prints our median over curl's; the check should stay within
// twice the time of the bare transfers. The check also looks twice at what is
// installed on this computer (the package tools' lists and every product's
// copy), which no transfer does; that part is timed on its own and shown.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/log.h"
#include "base/sha256.h"
#include "bench/command_timing.h"
#include "core/catalog.h"
#include "native/backend/installed_copies.h"
#include "native/backend/native_backend.h"
#include "native/backend/update_check.h"
#include "native/install/detection.h"
#include "native/net/tests/net_test_support.h"
#include "testing/channel_documents.h"
#include "testing/loopback_server.h"
#include "testing/temp_home.h"
#include "testing/test_signer.h"

namespace {

using namespace qo::native;
using qo::bench::median;

constexpr std::int64_t kNow = 1'770'000'000;
constexpr int kApps = 511;  // with the launcher, the 512 a catalogue may hold
constexpr double kRatioLimit = 2;
constexpr std::string_view kBuiltinIndex = "https://download.qorvel.com/channel/beta/index.json";

std::string icon_svg(std::string_view id) {
  return fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\"><title>{}</title></svg>", id);
}

// The site, the backend over a private home, and the addresses the check fetched.
struct Site512 {
  Site512() {
    qo::log::set_filter([](std::string_view, qo::log::Level level) { return level <= qo::log::Level::Error; });
    auto signer = qo::testing::TestSigner::builtin();
    if (!signer) throw std::runtime_error("this build has no development key to sign with");

    std::vector<qo::core::RepositoryProduct> products = qo::core::load_builtin_catalogue();
    if (products.size() < 2) throw std::runtime_error("no built-in catalogue");
    const qo::core::RepositoryProduct launcher = products[0];
    qo::core::RepositoryProduct templ = products[1];
    products = {launcher};
    for (int i = 0; i < kApps; ++i) {
      qo::core::RepositoryProduct p = templ;
      p.id = fmt::format("bench{:03}", i);
      p.name = p.id;
      p.display_name = "Bench " + p.id;
      p.app_id = "com.qorvel." + p.id;
      products.push_back(std::move(p));
    }
    qo::json::Writer w;
    w.begin_object().key("schema").value(1).key("id").value("qorvel");
    w.key("name").begin_object().key("en").value("Qorvel").key("ar").value("كورفل").end_object();
    w.key("publisher").value("Qorvel").key("created").value(kNow - 60).key("expires").value(kNow + 86'400);
    w.key("products").begin_array();
    for (qo::core::RepositoryProduct& p : products) {
      const std::string icon = icon_svg(p.id);
      site.put("/icons/" + p.id + ".svg", icon);
      p.icon = {site.url("/icons/" + p.id + ".svg"), qo::sha256_hex_of(icon), icon.size()};
      p.listed = true;
      p.source = qo::core::QorvelChannel{std::string(kBuiltinIndex)};
      qo::core::write_repository_product(w, p);
      if (p.id == launcher.id) continue;
      documents.add({p.id, "linux-x64", {{"f/" + p.id + ".tar.gz", "artifact of " + p.id}},
                     {{"en", {"notes/" + p.id + "/en.txt", "Notes of " + p.id}}}});
      listed.push_back(p.id);
    }
    w.end_array().end_object();
    const std::string document = w.take();
    site.put("/qorvel.json", document);
    site.put("/qorvel.json.sig", signer->sign_document(document));
    documents.publish_catalog(listed);
    documents.publish(*signer);

    backend::set_update_check_fetcher([this](const HttpAgents& agents) {
      DocumentFetcher fetch = test::loopback_only(agents);
      fetch.get = [this, real = fetch.get](std::string_view url, std::uint64_t limit) {
        record(std::string(url));
        return real(url, limit);
      };
      fetch.catalog = [this, real = fetch.catalog](const qo::feed::ChannelEndpoints& channel) {
        record(channel.base_url + "/catalog.json");
        return real(channel);
      };
      return fetch;
    });

    backend = std::make_unique<backend::NativeBackend>();
    backend->data_dir = home.data_home() / "qolauncher";
    backend->cache_dir = home.cache_home() / "qolauncher";
    backend->http_agents = agents;
    backend->shared = std::make_shared<backend::BackendShared>(
        [] {}, qo::native::install::Manifest{}, ApiBackoff{});
  }

  void record(std::string url) {
    std::lock_guard lock(mutex);
    fetched.insert(std::move(url));
  }
  std::set<std::string> take_fetched() {
    std::lock_guard lock(mutex);
    return std::exchange(fetched, {});
  }

  // Runs one asked-for check to its very end (release notes included); the
  // number of products it answered, or -1 when it did not end normally.
  int run_check() {
    backend->shared->last_check.replace(std::nullopt);
    backend->send_command(backend::command::CheckForUpdates{true});
    while (backend->shared.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int answers = 0;
    bool finished = false;
    for (const auto& e : take_events(backend->shared->event_sink)) {
      if (std::holds_alternative<backend::event::ChannelAnswer>(e)) ++answers;
      if (std::holds_alternative<backend::event::CheckFinished>(e)) finished = true;
    }
    // A failed check ends too, but stores no last check time.
    return finished && backend->shared->last_check.copy() ? answers : -1;
  }

  qo::testing::TempHome home;
  test::LoopbackSite site;
  test::ChannelWorld world{kNow,
                           {{"QOLAUNCHER_FEED", site.base_url()},
                            {"QOLAUNCHER_REPOSITORY", site.url("/qorvel.json")},
                            {"QOLAUNCHER_ALLOW_UNSIGNED", "1"}}};
  HttpAgents agents = test::test_agents();
  test::ChannelDocuments documents{site, "", kNow};
  std::vector<std::string> listed;
  std::unique_ptr<backend::NativeBackend> backend;
  std::mutex mutex;
  std::set<std::string> fetched;
};

Site512& site() {
  static Site512 s;
  return s;
}

std::vector<double>& check_seconds() {
  static std::vector<double> v;
  return v;
}
std::vector<double>& curl_seconds() {
  static std::vector<double> v;
  return v;
}
std::vector<double>& local_seconds() {
  static std::vector<double> v;
  return v;
}
std::size_t& document_count() {
  static std::size_t n = 0;
  return n;
}
// The curl configuration fetching, in parallel, what a check fetches.
std::string& curl_config() {
  static std::string path;
  return path;
}

void BM_UpdateCheck512(benchmark::State& state) {
  auto& s = site();
  // The first check fills the icon cache and the release notes, which every
  // later check finds kept; the documents of a later check are the ones timed.
  if (s.run_check() != kApps + 1) state.SkipWithError("the first check did not answer every product");
  s.take_fetched();
  for (auto _ : state) {
    const auto start = qo::bench::Clock::now();
    const int answered = s.run_check();
    const double took = qo::bench::seconds_since(start);
    state.SetIterationTime(took);
    check_seconds().push_back(took);
    if (answered != kApps + 1) state.SkipWithError("a check did not answer every product");
  }
  const std::set<std::string> fetched = s.take_fetched();
  document_count() = fetched.size();
  curl_config() = (s.home.path() / "curl.conf").string();
  qo::bench::write_curl_config(curl_config(), fetched);
  state.counters["products"] = kApps + 1;
  state.counters["documents"] = static_cast<double>(fetched.size());
}
BENCHMARK(BM_UpdateCheck512)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

// Six transfers at a time, as many as the check's manifest workers. (More
// would only queue on the loopback site's few server threads.)
void BM_CurlParallel(benchmark::State& state) {
  if (curl_config().empty()) {
    state.SkipWithError("needs the documents of BM_UpdateCheck512");
    return;
  }
  for (auto _ : state) {
    const double took = qo::bench::time_curl_parallel(curl_config(), 6, qo::testing::TestCa::instance().ca_file().string());
    state.SetIterationTime(took);
    curl_seconds().push_back(took);
  }
  state.counters["documents"] = static_cast<double>(document_count());
}
BENCHMARK(BM_CurlParallel)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

// The part of a check that no transfer has: the check lists this computer's
// installed packages twice, while the repositories are fetched and after the
// publication, and looks for every product's installed copy each time.
void BM_InstalledStateOnce(benchmark::State& state) {
  const qo::core::BrandProfile& profile = qo::core::active_brand_profile();
  const qo::native::install::Manifest records;
  for (auto _ : state) {
    const auto start = qo::bench::Clock::now();
    const auto copies = backend::query_installed_copies_of(profile.products, records, profile);
    if (!copies) state.SkipWithError("the look at the installed state broke down");
    benchmark::DoNotOptimize(copies);
    const double took = qo::bench::seconds_since(start);
    state.SetIterationTime(took);
    local_seconds().push_back(took);
  }
  state.counters["products"] = static_cast<double>(profile.products.size());
}
BENCHMARK(BM_InstalledStateOnce)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bool ok = true;
  if (!check_seconds().empty() && !curl_seconds().empty()) {
    const double ours = median(check_seconds()), theirs = median(curl_seconds());
    std::printf("update check of 512 products: %.1f ms, curl --parallel-max 6 of its %zu documents: %.1f ms, "
                "ratio %.2f (at most %.0f)\n",
                ours * 1e3, document_count(), theirs * 1e3, ours / theirs, kRatioLimit);
    ok = ours / theirs <= kRatioLimit;
    if (!local_seconds().empty()) {
      // The first look runs beside the repository fetch, so the two do not
      // simply add up to a part of the check.
      std::printf("one look at the installed state, timed alone: %.1f ms (the check takes two, the first beside "
                  "the repository fetch)\n",
                  median(local_seconds()) * 1e3);
    }
  }
  return qo::bench::limits_exit_status(ok);
}
