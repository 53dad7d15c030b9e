// `qolauncher-cli list --json` as a user runs it, over a loopback HTTPS site
// whose repository and signed channel carry 512 products (511 apps and the
// launcher), against the curl command line making the same requests with
// --parallel in the same run. The requests are the ones a timed run of the
// program made, recorded by the site. Prints our median over curl's; the
// companion should stay within three times the bare transfers.
//
// Like the black-box tests, the benchmark first moves into private network
// and mount namespaces (it needs root): the program trusts the site through
// the system certificate bundle and reaches nothing beyond the loopback.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/child_process.h"
#include "base/json.h"
#include "base/sha256.h"
#include "bench/command_timing.h"
#include "core/catalog.h"
#include "core/product_record.h"
#include "testing/channel_documents.h"
#include "testing/loopback_server.h"
#include "testing/private_network.h"
#include "testing/temp_home.h"
#include "testing/test_signer.h"

namespace {

using namespace qo::native;
using qo::bench::median;

constexpr int kApps = 511;  // with the launcher, the 512 a catalogue may hold
constexpr std::string_view kBuiltinIndex = "https://download.qorvel.com/channel/beta/index.json";
constexpr int kCurlParallel = 6;  // as many as the check's manifest workers
constexpr double kRatioLimit = 3;

std::string icon_svg(std::string_view id) {
  return fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\"><title>{}</title></svg>", id);
}

struct Site512 {
  Site512() {
    auto signer = qo::testing::TestSigner::builtin();
    if (!signer) throw std::runtime_error("this build has no development key to sign with");
    std::vector<qo::core::RepositoryProduct> builtin = qo::core::load_builtin_catalogue();
    if (builtin.size() < 2) throw std::runtime_error("no built-in catalogue");
    std::vector<qo::core::RepositoryProduct> products{builtin[0]};
    for (int i = 0; i < kApps; ++i) {
      qo::core::RepositoryProduct p = builtin[1];
      p.id = fmt::format("bench{:03}", i);
      p.name = p.id;
      p.display_name = "Bench " + p.id;
      p.app_id = "com.qorvel." + p.id;
      products.push_back(std::move(p));
    }
    qo::json::Writer w;
    w.begin_object().key("schema").value(1).key("id").value("qorvel");
    w.key("name").begin_object().key("en").value("Qorvel").key("ar").value("كورفل").end_object();
    w.key("publisher").value("Qorvel").key("created").value(now - 60).key("expires").value(now + 86'400);
    w.key("products").begin_array();
    std::vector<std::string> listed;
    for (qo::core::RepositoryProduct& p : products) {
      const std::string icon = icon_svg(p.id);
      site.put("/icons/" + p.id + ".svg", icon);
      p.icon = {site.url("/icons/" + p.id + ".svg"), qo::sha256_hex_of(icon), icon.size()};
      p.listed = true;
      p.source = qo::core::QorvelChannel{std::string(kBuiltinIndex)};
      qo::core::write_repository_product(w, p);
      if (p.id == builtin[0].id) continue;
      documents.add({p.id, "linux-x64", {{"f/" + p.id + "-1.0.1-x86_64.AppImage", "#!/bin/sh\necho " + p.id + "\n"}},
                     {{"en", {"notes/" + p.id + "/en.txt", "Notes of " + p.id}}}});
      listed.push_back(p.id);
    }
    w.end_array().end_object();
    const std::string document = w.take();
    site.put("/qorvel.json", document);
    site.put("/qorvel.json.sig", signer->sign_document(document));
    documents.publish_catalog(listed);
    documents.publish(*signer);
    site.set_hook([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex);
      requests.push_back(site.url(req.path));
      return false;
    });
  }
  ~Site512() { site.set_hook({}); }

  // One run of the program; the number of products it listed, or -1.
  int run_list() {
    qo::ChildCommand command;
    command.program = QO_CLI_PROGRAM;
    command.args = {"list", "--json", "--allow-unsigned"};
    const char* path = std::getenv("PATH");
    command.environment = std::vector<std::string>{
        std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
        "HOME=" + home.path().string(),
        "XDG_DATA_HOME=" + (home.path() / ".local/share").string(),
        "XDG_CACHE_HOME=" + (home.path() / ".cache").string(),
        "XDG_CONFIG_HOME=" + (home.path() / ".config").string(),
        "QOLAUNCHER_FEED=" + site.base_url(),
        "QOLAUNCHER_REPOSITORY=" + site.url("/qorvel.json"),
        "QOLAUNCHER_ALLOW_UNSIGNED=1"};
    command.time_limit = std::chrono::seconds(170);
    command.output_limit = 64 * 1024 * 1024;
    auto run = qo::run_child(command);
    if (!run || !run->succeeded() || run->output_state != qo::OutputState::Complete) return -1;
    int listed = 0;
    for (std::size_t at = 0; (at = run->output.find("\n    \"id\": ", at)) != std::string::npos; ++at) ++listed;
    return listed;
  }

  std::vector<std::string> take_requests() {
    std::lock_guard lock(mutex);
    return std::exchange(requests, {});
  }

  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  qo::testing::TempDir home;
  test::LoopbackSite site;
  test::ChannelDocuments documents{site, "", now};
  std::mutex mutex;
  std::vector<std::string> requests;
};

Site512& site() {
  static Site512 s;
  return s;
}

std::vector<double>& list_seconds() {
  static std::vector<double> v;
  return v;
}
std::vector<double>& curl_seconds() {
  static std::vector<double> v;
  return v;
}
std::size_t& request_count() {
  static std::size_t n = 0;
  return n;
}
std::size_t& document_count() {
  static std::size_t n = 0;
  return n;
}
std::string& curl_config() {
  static std::string path;
  return path;
}

void BM_CompanionListJson512(benchmark::State& state) {
  auto& s = site();
  // The first run fills the icon cache, which a user's later runs find kept.
  if (s.run_list() != kApps) state.SkipWithError("the first run did not list every app");
  s.take_requests();
  std::vector<std::string> last;
  for (auto _ : state) {
    const auto start = qo::bench::Clock::now();
    const int listed = s.run_list();
    const double took = qo::bench::seconds_since(start);
    state.SetIterationTime(took);
    list_seconds().push_back(took);
    if (listed != kApps) state.SkipWithError("a run did not list every app");
    last = s.take_requests();
  }
  request_count() = last.size();
  document_count() = std::set<std::string>(last.begin(), last.end()).size();
  curl_config() = (s.home.path() / "curl.conf").string();
  qo::bench::write_curl_config(curl_config(), last);
  state.counters["products"] = kApps + 1;
  state.counters["requests"] = static_cast<double>(last.size());
}
BENCHMARK(BM_CompanionListJson512)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

void BM_CurlParallel(benchmark::State& state) {
  if (curl_config().empty()) {
    state.SkipWithError("needs the requests of BM_CompanionListJson512");
    return;
  }
  for (auto _ : state) {
    // No certificate option: curl too trusts the site through the system bundle here.
    const double took = qo::bench::time_curl_parallel(curl_config(), kCurlParallel);
    state.SetIterationTime(took);
    curl_seconds().push_back(took);
  }
  state.counters["requests"] = static_cast<double>(request_count());
}
BENCHMARK(BM_CurlParallel)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

}  // namespace

int main(int argc, char** argv) {
  // Before any thread: the namespaces cannot be entered by a threaded process.
  const auto bundle = qo::testing::default_ca_bundle();
  const std::string entered =
      bundle ? qo::testing::enter_private_network({.ca_bundle = *bundle, .extra_ca = qo::testing::TestCa::instance().ca_file()})
             : std::string("the HTTP client names no default certificate bundle");
  if (!entered.empty()) {
    std::printf("companion list benchmark not run: %s\n", entered.c_str());
    return entered.starts_with("skip:") ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bool ok = true;
  if (!list_seconds().empty() && !curl_seconds().empty()) {
    const double ours = median(list_seconds()), theirs = median(curl_seconds());
    std::printf("qolauncher-cli list --json of 512 products: %.1f ms; curl --parallel-max %d of its %zu requests "
                "(%zu documents): %.1f ms; ratio %.2f (at most %.0f)\n",
                ours * 1e3, kCurlParallel, request_count(), document_count(), theirs * 1e3, ours / theirs, kRatioLimit);
    ok = ours / theirs <= kRatioLimit;
  }
  return qo::bench::limits_exit_status(ok);
}
