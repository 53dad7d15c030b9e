// The search at its largest. Normalising 1 MiB of mixed English, Arabic and
// German must cost at most twice ICU's own lower-casing of the same bytes
// (ucasemap_utf8ToLower), timed in the same run. search_products over 512
// published products, for a query typed one letter at a time, must stay
// within 2 ms a call; the first call, which also loads the vocabulary and the
// Arabic catalogue, is printed. The vocabulary is parsed once per process.
#include <fmt/format.h>
#include <unicode/ucasemap.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "core/catalog.h"
#include "qorvel/qorvel-search/normalize.h"
#include "qorvel/qorvel-search/vocabulary.h"
#include "ui/state/product_search.h"
#include "ui/state/window_catalogue.h"

namespace {

namespace core = qo::core;

// Three checks run in order and gather in one flag that decides the exit status: normalising
// against ICU, the cost of a search per typed prefix, and the count of vocabulary parses. The text
// check alternates both timings over one shared string and compares medians. The search check
// publishes a generated catalogue and makes it the window's, because search_products is handed
// nothing but the query. The parse count is read last so that it covers all the work before it.
constexpr std::size_t kTextBytes = 1 << 20;
constexpr int kTextRounds = 15;
constexpr double kNormaliseRatioLimit = 2.0;
constexpr int kProducts = 512;
constexpr int kCallsPerQuery = 25;
constexpr double kCallLimitMs = 2.0;
constexpr std::string_view kTypedQuery = "photo editor";

// English, Arabic (with vowel marks and tatweel) and German, mixed in lines.
std::string mixed_text() {
  constexpr std::string_view kLines[] = {
      "The Quick Brown Fox edits 24 photos, then exports them as PNG files.\n",
      "مَدْرَسَةٌ كتـــاب الصور والأعمال الفنية متعددة الطبقات ١٢٣ إسلام\n",
      "Größere Straßen führen über die Brücke; ÄRGER, Übung und Maß.\n",
  };
  std::string text;
  // The loop stops after the line that reaches the limit, so the text can overshoot by part of a
  // line; the spare bytes leave room for that.
  text.reserve(kTextBytes + 128);
  for (std::size_t i = 0; text.size() < kTextBytes; ++i) text += kLines[i % 3];
  // This cut can fall inside a multi-byte character. For a text ending in C3 96 (Ö), the loop
  // below drops 96 and the check after it drops C3, so what is left is still valid UTF-8.
  text.resize(kTextBytes);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  // With the continuation bytes gone, a last byte of 0xC0 or more is a lead byte without its
  // character. A whole character at the end is dropped as well, which costs a few bytes at most.
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  return text;
}

double time_icu_lower(const std::string& text, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  // Lower-casing can lengthen UTF-8 text, so the buffer is twice the input. It is sized before the
  // clock starts.
  out.resize(text.size() * 2);
  const double start = qo::bench::cpu_ms();
  const std::int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                                              static_cast<std::int32_t>(text.size()), &status);
  const double ms = qo::bench::cpu_ms() - start;
  // Trims the buffer to the bytes written. A failure, including a buffer that is too small, leaves
  // it empty, and main then counts the run as over the limit.
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(n) : 0);
  return ms;
}

double time_normalise(const std::string& text, std::size_t& out_size) {
  const double start = qo::bench::cpu_ms();
  // Whatever the call allocates for its result is part of the measured time.
  const std::string out = qo::search::normalize_search_text(text);
  const double ms = qo::bench::cpu_ms() - start;
  out_size = out.size();
  return ms;
}

std::vector<core::RepositoryProduct> catalogue() {
  constexpr std::string_view kWords[] = {"Photo", "Editor", "Notes", "Mail", "Sheets", "Studio", "Video", "Sync"};
  std::vector<core::RepositoryProduct> out;
  for (int i = 0; i < kProducts; ++i) {
    core::RepositoryProduct p;
    p.id = fmt::format("app-{:03}", i);
    // Product 10 becomes "Notes Editor 10": 10 % 8 picks "Notes" and 10 / 8 picks "Editor". The
    // index at the end keeps names distinct once the word pairs repeat after 64 products.
    p.name = fmt::format("{} {} {}", kWords[i % 8], kWords[(i / 8) % 8], i);
    p.display_name = p.name;
    p.app_id = "com.example." + p.id;
    p.category = {"Tools", "أدوات"};
    p.tagline = {fmt::format("Edit {} and more", kWords[(i + 3) % 8]), "حرّر الصور والأعمال الفنية"};
    p.source = core::QorvelChannel{"https://example.com/index.json"};
    p.repo_id = "qorvel";
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

int main() {
  bool within = true;

  const std::string text = mixed_text();
  std::vector<double> icu_ms;
  std::vector<double> ours_ms;
  std::string icu_out;
  std::size_t ours_size = 0;
  for (int round = 0; round < kTextRounds; ++round) {
    // Both sides run in every round, so a slow spell of the machine tends to touch both rather
    // than skew the ratio.
    icu_ms.push_back(time_icu_lower(text, icu_out));
    ours_ms.push_back(time_normalise(text, ours_size));
  }
  const double icu = qo::bench::median(icu_ms);
  const double ours = qo::bench::median(ours_ms);
  const double ratio = icu > 0 ? ours / icu : 0;
  std::printf(
      "normalize_search_text over %zu bytes: %.3f ms (%zu bytes out); ucasemap_utf8ToLower: %.3f ms; "
      "ratio %.2f (limit %.1f)\n",
      text.size(), ours, ours_size, icu, ratio, kNormaliseRatioLimit);
  // An empty ICU result means the yardstick itself failed, so the ratio alone is not enough to
  // pass.
  within = within && icu_out.size() > 0 && ratio <= kNormaliseRatioLimit;

  core::CatalogueState state;
  // The two calls report in opposite senses: install_brand_profile is true on success, while
  // publish_catalogue gives something true on failure. The profile goes in first, and nothing is
  // published if that fails.
  if (!state.install_brand_profile(core::BUILTIN_BRAND_PROFILE) || state.publish_catalogue(catalogue())) {
    std::printf("the catalogue could not be published\n");
    return qo::bench::limits_exit_status(false);
  }
  // The window catalogue is given a pointer to a local object, so it is cleared again below before
  // main returns.
  qo::ui::set_window_catalogue(&state);
  const double first_start = qo::bench::cpu_ms();
  // Timed apart from the loop, so that the one-time loading does not weigh on the first prefix,
  // which repeats this query "p".
  const std::size_t first_hits = qo::ui::search_products(kTypedQuery.substr(0, 1)).size();
  std::printf("search_products, first call over %d products: %.3f ms (%zu ids)\n", kProducts,
              qo::bench::cpu_ms() - first_start, first_hits);
  double worst = 0;
  for (std::size_t typed = 1; typed <= kTypedQuery.size(); ++typed) {
    // Prefixes grow from "p" through "pho" to the whole query, 12 in all, each searched 25 times.
    const std::string_view query = kTypedQuery.substr(0, typed);
    std::vector<double> calls;
    std::size_t hits = 0;
    for (int i = 0; i < kCallsPerQuery; ++i) {
      const double start = qo::bench::cpu_ms();
      hits = qo::ui::search_products(query).size();
      calls.push_back(qo::bench::cpu_ms() - start);
    }
    const double ms = qo::bench::median(calls);
    // The limit applies to the slowest prefix's median, so a single slow call does not fail the
    // run.
    worst = std::max(worst, ms);
    // The precision argument is needed because a prefix view does not end in a null character.
    std::printf("  \"%.*s\": %.3f ms a call, %zu ids\n", static_cast<int>(query.size()), query.data(), ms, hits);
  }
  std::printf("search_products: at most %.3f ms a call (limit %.1f)\n", worst, kCallLimitMs);
  within = within && worst <= kCallLimitMs;
  qo::ui::set_window_catalogue(nullptr);

  const std::uint64_t parses = qo::search::search_vocabulary_parses();
  std::printf("vocabulary parses in this process: %llu (limit 1)\n", static_cast<unsigned long long>(parses));
  // Zero fails too: it would mean that the searches above never loaded the vocabulary.
  within = within && parses == 1;
  return qo::bench::limits_exit_status(within);
}
