// The cost of reading and checking feed documents next to the cost of merely
// hashing the same bytes: a 1 MiB signed channel index and a 3-file manifest.
// After the usual table it prints each load's time as a multiple of SHA-256.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <string>

#include "qo-launcher-feed/channel_index.h"
#include "qo-launcher-feed/manifest.h"
#include "qo-launcher-feed/signature.h"
#include "qo-launcher-feed/wire_index.h"
#include "qo-launcher-feed/tests/feed_fixtures.h"
#include "testing/test_signer.h"

namespace {

using namespace qo::feed;
using qo::testing::TestSigner;

constexpr std::string_view kPlatforms[] = {"windows-x64", "windows-arm64", "macos-arm64",
                                           "macos-x64",   "linux-x64",     "linux-arm64"};

// The key and its id travel with the document because the signer is generated afresh in each
// process.
struct SignedIndex {
  std::string document;
  std::string signature;
  std::string key;
  std::string key_id;
  std::size_t entries = 0;
};

// Products with all six platforms until the next one would pass 1 MiB; the
// rest is JSON whitespace, so the document is exactly the index limit.
const SignedIndex& signed_index() {
  // Built once, on the first call, and then shared by the index benchmarks. Each of them fetches
  // it before its timing loop, so building and signing are not part of any measurement.
  static const SignedIndex index = [] {
    fixtures::Index doc;
    std::size_t entries = 0;
    std::string text = doc.text();
    for (int i = 0;; ++i) {
      fixtures::Product product{fmt::format("product-{:04}", i), {}};
      for (auto p : kPlatforms) product.platforms.emplace_back(std::string(p), fixtures::entry(product.id, p));
      doc.products.push_back(std::move(product));
      // The size is known only from the written text, so the whole document is written again after
      // each added product.
      std::string next = doc.text();
      // The product that passes the limit is taken out again, and text still holds the last
      // version that fitted, because next is moved into it only after this check.
      if (next.size() > kMaxChannelIndexBytes) {
        doc.products.pop_back();
        break;
      }
      text = std::move(next);
      // Counted only for products that stay: three accepted products make 18 entries.
      // BM_LoadChannelIndex compares the loaded index with this total.
      entries += std::size(kPlatforms);
    }
    // The accepted text is never longer than the limit, so this can only pad. It must come before
    // signing, as the signature covers the padded bytes.
    text.resize(kMaxChannelIndexBytes, ' ');
    const auto signer = TestSigner::generate(TestSigner::Algorithm::P256);
    return SignedIndex{text, signer.sign_document(text), signer.public_key_base64(), signer.key_id(), entries};
  }();
  return index;
}

struct Manifest {
  ChannelEntry entry;
  std::string body;
};

const Manifest& manifest() {
  static const Manifest m = [] {
    using qo::json::Value;
    using fixtures::num;
    using fixtures::str;
    Manifest out;
    // A reference into out, so the digest assigned to it at the end lands in the returned value.
    ChannelEntry& e = out.entry;
    e.product = "atlas";
    e.platform = FeedPlatform::LinuxX64;
    e.upstream_version = "1.2.3";
    e.revision = 7;
    e.machine_version = "1.2.307";
    // This url, the digest of 64 d's and the size of 3,000 are the same as those of the second
    // file in the body below; keep them in step when changing either.
    e.url = "pkg/atlas_1.2.3_amd64.deb";
    e.artifact_sha256 = std::string(64, 'd');
    e.size = 3'000;
    e.manifest_url = "releases/atlas/1.2.3/linux-x64.json";
    // Repeating one hex digit 64 times gives a string with the form of a SHA-256 digest; no actual
    // file stands behind it.
    auto file = [](std::string_view name, std::string_view url, char digit, std::int64_t size) {
      return Value::object({{"name", str(name)}, {"url", str(url)}, {"sha256", str(std::string(64, digit))},
                            {"size", num(size)}});
    };
    out.body = fixtures::write(Value::object({
        {"schema", num(1)},
        {"product", str("atlas")},
        {"platform", str("linux-x64")},
        {"version", str("1.2.307")},
        {"upstream_version", str("1.2.3")},
        {"revision", num(7)},
        {"machine_version", str("1.2.307")},
        {"files", Value::array({file("Atlas-1.2.3-x86_64.AppImage", "pkg/Atlas-1.2.3-x86_64.AppImage", 'a', 5'000),
                                file("atlas_1.2.3_amd64.deb", "pkg/atlas_1.2.3_amd64.deb", 'd', 3'000),
                                file("atlas-1.2.3.tar.gz", "pkg/atlas-1.2.3.tar.gz", 'b', 4'000)})},
    }));
    // Taken from the finished body, so it must stay after the body is written. An edit to the
    // fields above then needs no new digest by hand.
    e.sha256 = sha256_hex(out.body);
    return out;
  }();
  return m;
}

void BM_LoadChannelIndex(benchmark::State& state) {
  const auto& idx = signed_index();
  for (auto _ : state) {
    // The time passed in is a fixture constant, not the clock, so the outcome does not depend on
    // the day of the run.
    auto loaded = load_channel_index(idx.document, idx.signature, false, fixtures::kNow, idx.key_id, idx.key);
    // Checked on every iteration, so that a quick refusal or a partly read index is not reported
    // as a fast load.
    if (!loaded || loaded->trust != trust_byte(SignatureTrust::Signed) || loaded->entries.size() != idx.entries) {
      state.SkipWithError("the index did not load as signed");
      // SkipWithError only marks the run as failed; the loop has to be left by hand.
      break;
    }
    benchmark::DoNotOptimize(loaded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * idx.document.size()));
  state.counters["entries"] = static_cast<double>(idx.entries);
}

// The JSON reading alone, the larger part of the load.
void BM_ReadWireIndex(benchmark::State& state) {
  const auto& idx = signed_index();
  // Each product dropped as soon as it is read, as the loader reads them.
  for (auto _ : state) benchmark::DoNotOptimize(read_wire_index(idx.document, [](WireProduct&&) {}));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * idx.document.size()));
}

void BM_ParseJsonChannelIndex(benchmark::State& state) {
  const auto& idx = signed_index();
  // The parsed result is a temporary, so the cost of destroying it is inside the measured time
  // too.
  for (auto _ : state) benchmark::DoNotOptimize(qo::json::parse_json(idx.document));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * idx.document.size()));
}

void BM_SkipChannelIndex(benchmark::State& state) {
  const auto& idx = signed_index();
  for (auto _ : state) {
    // A new cursor for each pass, because skip() moves it through the document.
    qo::json::Cursor cursor(idx.document);
    cursor.skip();
    benchmark::DoNotOptimize(cursor.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * idx.document.size()));
}

// The yardstick: its time per iteration is the divisor in all four index rows that main prints.
void BM_Sha256ChannelIndex(benchmark::State& state) {
  const auto& idx = signed_index();
  for (auto _ : state) benchmark::DoNotOptimize(sha256_hex(idx.document));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * idx.document.size()));
}

void BM_LoadManifest(benchmark::State& state) {
  const auto& m = manifest();
  for (auto _ : state) {
    auto entries = load_platform_manifest(m.entry, m.body);
    if (!entries || entries->size() != 3) {
      state.SkipWithError("the manifest did not load");
      break;
    }
    benchmark::DoNotOptimize(entries);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.body.size()));
}

// The divisor for the manifest row, over the very bytes that BM_LoadManifest reads.
void BM_Sha256Manifest(benchmark::State& state) {
  const auto& m = manifest();
  for (auto _ : state) benchmark::DoNotOptimize(sha256_hex(m.body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.body.size()));
}

// The units here affect the console table only; RatioReporter works in seconds and converts them
// itself.
BENCHMARK(BM_LoadChannelIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWireIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseJsonChannelIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkipChannelIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256ChannelIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadManifest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sha256Manifest)->Unit(benchmark::kMicrosecond);

// The console table, plus the real time per iteration of every run by name.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // Failed runs are left out, so print_ratio never works with their times, and the iteration
      // test prevents a division by zero.
      if (!run.error_occurred && run.iterations > 0) {
        // The accumulated time is the total in seconds: 0.8 s over 200 iterations is stored as
        // 0.004. The key is the full benchmark name, to which options such as MinTime add a
        // suffix; main looks the times up by the bare function names.
        seconds_[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
  }
  void print_ratio(const char* what, const std::string& load, const std::string& hash) const {
    auto l = seconds_.find(load);
    auto h = seconds_.find(hash);
    // With either time absent, as when a filter on the command line left one benchmark out, the
    // row is silently dropped.
    if (l == seconds_.end() || h == seconds_.end() || h->second <= 0) return;
    // Stored times of 0.004 and 0.0005 print as 4.000 ms, 0.500 ms and 8.0 x.
    std::printf("%-44s %10.3f ms  vs SHA-256 %8.3f ms  = %6.1f x\n", what, l->second * 1e3, h->second * 1e3,
                l->second / h->second);
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows from argv, so whatever is left over ends the program
  // here.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nCost of reading and checking, as a multiple of hashing the same bytes:\n");
  // The names are plain strings that must match the registered functions; after a rename the row
  // would vanish without an error.
  reporter.print_ratio("load_channel_index (1 MiB, signed)", "BM_LoadChannelIndex", "BM_Sha256ChannelIndex");
  reporter.print_ratio("  of which read_wire_index", "BM_ReadWireIndex", "BM_Sha256ChannelIndex");
  reporter.print_ratio("  parse_json of the same bytes", "BM_ParseJsonChannelIndex", "BM_Sha256ChannelIndex");
  reporter.print_ratio("  a syntax-only skip of the same bytes", "BM_SkipChannelIndex", "BM_Sha256ChannelIndex");
  reporter.print_ratio("load_platform_manifest (3 files)", "BM_LoadManifest", "BM_Sha256Manifest");
  benchmark::Shutdown();
  return 0;
}
