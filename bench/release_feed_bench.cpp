// Converts a release-information document of 512 apps, as the release fetch
// does with every answer, and reports the time per app.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "base/json.h"
#include "core/brand_profile.h"
#include "core/release_feed.h"
#include "core/release_links.h"

namespace {

// One JSON string is built before the timing starts, and each pass of the loop converts that same
// string, so no building cost enters the figures. release_document writes it through a single
// Writer, closing every object and array in the reverse of the order it opened them.
// BM_ConvertReleaseFeed then checks the app count on each pass, so a conversion that fails or
// loses apps ends the run with an error.
constexpr int kApps = 512;
constexpr int kAssetsPerApp = 6;

std::string release_document() {
  qo::json::Writer w;
  w.begin_object().key("release_info").begin_object().key("last_fetched").value("2026-10-30T08:00:00Z");
  w.key("apps").begin_object();
  for (int i = 0; i < kApps; ++i) {
    const std::string slug = fmt::format("{}/app{}", qo::core::CODE_HOST_ORGANISATION, i);
    // App 20 gets v1.3.120, since 20 % 17 is 3 and 20 % 100 + 100 is 120. The last part stays
    // between 100 and 199.
    const std::string tag = fmt::format("v1.{}.{}", i % 17, i % 100 + 100);
    w.key(fmt::format("App{}", i)).begin_object();
    w.key("repo").value(slug).key("app_last_fetched").value("2026-10-30T07:59:00+00:00");
    w.key("latest_release").begin_object();
    w.key("tag").value(tag).key("name").value(fmt::format("App {} {}", i, tag));
    w.key("published_at").value("2026-10-29T12:00:00.250Z");
    w.key("html_url").value(fmt::format("{}{}/releases/tag/{}", qo::core::kCodeHostBase, slug, tag));
    w.key("prerelease").value(i % 9 == 0);
    w.key("notes_markdown").value(std::string(600, 'n'));
    w.key("assets").begin_array();
    for (int a = 0; a < kAssetsPerApp; ++a) {
      const std::string name = fmt::format("app{}-1.{}.0-linux-x86_64-{}.deb", i, i % 17, a);
      // The 64-bit factor makes the product a std::uint64_t. Sizes run from 1 MiB for a = 0 to 6
      // MiB for a = 5.
      w.begin_object().key("name").value(name).key("size_bytes").value(std::uint64_t{1048576} * (a + 1));
      w.key("download_url").value(fmt::format("{}{}/{}", qo::core::release_download_base(slug), tag, name));
      w.key("sha256").value(std::string(64, 'c')).end_object();
    }
    // Closes the assets, then latest_release, then the app, so the next key lands in "apps" again.
    w.end_array().end_object().end_object();
  }
  w.end_object().end_object();
  w.key("app_renames").begin_array();
  // The new names App0 to App7 are all among the apps written above.
  for (int i = 0; i < 8; ++i) {
    w.begin_object()
        .key("old_name")
        .value(fmt::format("Old{}", i))
        .key("old_name_lower")
        .value(fmt::format("old{}", i));
    w.key("new_name").value(fmt::format("App{}", i)).key("new_name_lower").value(fmt::format("app{}", i));
    w.key("description").value("Renamed").key("renamed_at").value("2026-01-01T00:00:00Z").end_object();
  }
  w.end_array();
  w.key("important_notices").begin_object().key("announcements").begin_array();
  for (int i = 0; i < 25; ++i) {
    w.begin_object().key("title").value(fmt::format(" Notice {} ", i)).key("body").value(std::string(300, 'b'));
    w.key("maybe_web_link").value("https://qorvel.com/news").key("created_at").value("2026-10-01T00:00:00Z");
    w.end_object();
  }
  w.end_array().key("alerts").begin_array().end_array().end_object();
  w.end_object();
  return w.take();
}

void BM_ConvertReleaseFeed(benchmark::State& state) {
  const std::string doc = release_document();
  for (auto _ : state) {
    auto feed = qo::core::convert_release_feed(doc);
    // The feed is tested before it is dereferenced, and a wrong count is treated like a failed
    // conversion.
    if (!feed || feed->apps.size() != kApps) {
      state.SkipWithError("the document did not convert");
      break;
    }
    // Keeps the compiler from dropping a conversion whose result is otherwise only checked for its
    // size.
    benchmark::DoNotOptimize(feed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["apps"] = kApps;
  // Shown as seconds per app.
  state.counters["per_app"] =
      benchmark::Counter(kApps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ConvertReleaseFeed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
