// One libFuzzer program over the feed document loaders and the download
// catalogue's reader. QO_FUZZ_TARGET names the loader to feed
// (QO_FUZZ_TARGET=list prints them); a new loader is one function and one
// line in kTargets.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/release_feed.h"
#include "core/release_info.h"
#include "native/net/download_catalog_document.h"
#include "qo-launcher-feed/channel_address.h"
#include "qo-launcher-feed/channel_index.h"
#include "qo-launcher-feed/manifest.h"
#include "qo-launcher-feed/product_id.h"
#include "qo-launcher-feed/repositories.h"
#include "qo-launcher-feed/signature.h"
#include "qo-launcher-feed/url.h"

namespace {

using namespace qo::feed;

// A well-formed P-256 key: bytes from the fuzzer are never validly signed,
// so this reaches the signature reader and the verifier but not beyond.
constexpr std::string_view kKey =
    "BCknsQUSuuPt3P5GeCgSi60pAyaZGfcIYGnIxN9scyg4x3h5ZOqsAOWSH7FJimD0YGdms9loUAFVjRqXTnNBUT4=";

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

// An index, optionally followed by a NUL byte and a signature document; the
// flag byte at the end chooses the admission of unsigned indexes.
void fuzz_channel_index(std::string_view data) {
  const bool allow_unsigned = !data.empty() && (static_cast<unsigned char>(data.back()) & 1) != 0;
  std::string_view index = data;
  std::optional<std::string_view> signature;
  if (const std::size_t nul = data.find('\0'); nul != std::string_view::npos) {
    index = data.substr(0, nul);
    signature = data.substr(nul + 1);
  }
  const std::int64_t now = 1'770'000'000;
  auto loaded = load_channel_index(index, signature, allow_unsigned, now, key_id_for(kKey), kKey);
  if (!loaded) return;
  check(loaded->trust <= 5, "trust is a SignatureTrust");
  check(loaded->created >= 0 && loaded->expires > loaded->created, "times are ordered");
  for (const auto& entry : loaded->entries) {
    check(validate_channel_entry(entry) == kCheckPassed, "loaded entries are valid");
    check(join_channel_url("https://h.example", entry.url).has_value(), "entry paths join");
  }
  check(recheck_index_times(*loaded, now) == (loaded->trust < 4 ? loaded->trust : kCheckPassed),
        "a recheck at the same time agrees with the load");
}

// A manifest body. When it reads, it is checked against an entry made from
// its own members (so the per-file rules run); otherwise against a fixed one.
void fuzz_manifest(std::string_view body) {
  ChannelEntry entry;
  entry.product = "atlas";
  entry.platform = FeedPlatform::LinuxX64;
  entry.upstream_version = "1.2.3";
  entry.revision = 7;
  entry.machine_version = "1.2.307";
  entry.url = "pkg/atlas_1.2.3_amd64.deb";
  entry.artifact_sha256 = std::string(64, 'd');
  entry.size = 3'000;
  entry.manifest_url = "releases/atlas/1.2.3/linux-x64.json";
  if (auto manifest = read_platform_manifest(body)) {
    entry.product = manifest->product;
    entry.platform = manifest->platform;
    entry.upstream_version = manifest->upstream_version;
    entry.revision = manifest->revision;
    entry.machine_version = manifest->machine_version;
    entry.requirements = manifest->requirements;
    if (!manifest->files.empty()) {
      entry.url = manifest->files.front().url;
      entry.artifact_sha256 = manifest->files.front().sha256;
      entry.size = manifest->files.front().size;
    }
  }
  entry.sha256 = sha256_hex(body);
  auto files = load_platform_manifest(entry, body);
  if (!files) return;
  check(!files->empty(), "a loaded manifest has files");
  for (const auto& f : *files) check(validate_channel_entry(f) == kCheckPassed, "manifest entries are valid");
}

// A repository document, optionally followed by a NUL byte and a signature;
// the flag byte at the end admits unsigned documents (bit 0) and asks for the
// official configuration (bit 1).
void fuzz_repository_document(std::string_view data) {
  const auto flags = data.empty() ? 0u : static_cast<unsigned char>(data.back());
  std::string_view body = data;
  std::optional<std::string_view> signature;
  if (const std::size_t nul = data.find('\0'); nul != std::string_view::npos) {
    body = data.substr(0, nul);
    signature = data.substr(nul + 1);
  }
  RepositoryConfig config = official_repository();
  if ((flags & 2) == 0) {
    config.id.clear();
    config.core = false;
    config.url = "https://repo.example/acme.json";
    config.public_key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";  // RFC 8032, test 1
  }
  const std::int64_t now = 1'770'000'000;
  auto loaded = load_repository_document(body, signature, config, (flags & 1) != 0, now);
  if (!loaded) return;
  const auto& doc = loaded->document;
  check(validate_repository_document(doc, (flags & 1) != 0, now) == kCheckPassed, "a loaded document is valid");
  for (auto product : doc.products) {
    check(product.repo_id == doc.id, "products carry the document's id");
    product.repo_id.clear();
    const std::string written = qo::core::repository_product_json(product);
    qo::json::Cursor cursor(written);
    auto back = qo::core::read_repository_product(cursor);
    check(back.has_value() && cursor.finish() && *back == product, "a written product reads back equal");
  }
}

// An address: a parse is stable under serialising and parsing again.
void fuzz_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return;
  auto again = parse_url(serialize_url(*url, UserInfo::Keep));
  check(again.has_value(), "a serialised address parses");
  check(again->scheme == url->scheme && again->host == url->host && again->port == url->port &&
            again->path == url->path && again->query == url->query && again->fragment == url->fragment,
        "a serialised address names the same address");
  (void)check_channel_base_url(text);
  (void)check_manifest_url(text);
}

// A release-information document: the conversion never keeps more than its
// limits, and it reads exactly when the raw reader does.
void fuzz_release_info(std::string_view body) {
  auto raw = qo::core::read_release_response(body);
  auto feed = qo::core::convert_release_feed(body);
  check(raw.has_value() == feed.has_value(), "the conversion reads what the reader reads");
  if (!feed) return;
  check(feed->alerts.size() <= qo::core::MAX_FEED_NOTICES, "alerts within their limit");
  check(feed->announcements.size() <= qo::core::MAX_FEED_NOTICES + feed->app_renames.size(),
        "announcements within their limit");
  check(feed->apps.size() <= qo::core::MAX_FEED_APPS, "apps within their limit");
  check(feed->app_renames.size() <= qo::core::MAX_FEED_APP_RENAMES, "app renames within their limit");
  for (const auto& [key, app] : feed->apps) {
    if (app.latest) check(app.latest->assets.size() <= qo::core::MAX_FEED_ASSETS, "assets within their limit");
  }
  check(feed->apps.size() <= raw->release_info.apps.size(), "one feed app per raw app at most");
}

// A download catalogue: what it lists for a channel are product ids, sorted
// and each once, within their limit; white space after the document changes
// nothing, and a channel address without a name lists nothing.
void fuzz_download_catalog(std::string_view body) {
  constexpr std::string_view kIndex = "https://h.example/channel/beta/index.json";
  const auto listed = qo::native::parse_download_catalog(body, kIndex);
  check(!qo::native::parse_download_catalog(body, "index.json").has_value(), "a channel without a name lists nothing");
  const std::string padded = std::string(body) + " \n\t";
  check(qo::native::parse_download_catalog(padded, kIndex) == listed, "trailing white space changes nothing");
  if (!listed) {
    check(!listed.error().empty(), "a refusal says why");
    return;
  }
  check(listed->size() <= qo::native::kDownloadCatalogProductLimit, "products within their limit");
  check(std::adjacent_find(listed->begin(), listed->end(), std::greater_equal<>()) == listed->end(),
        "products sorted, each once");
  for (const auto& id : *listed) check(is_valid_product_id(id), "listed products have product ids");
}

struct Target {
  std::string_view name;
  void (*run)(std::string_view data);
};

constexpr Target kTargets[] = {
    {"channel_index", fuzz_channel_index},
    {"manifest", fuzz_manifest},
    {"repository_document", fuzz_repository_document},
    {"release_info", fuzz_release_info},
    {"download_catalog", fuzz_download_catalog},
    {"url", fuzz_url},
};

const Target* g_target = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* name = std::getenv("QO_FUZZ_TARGET");
  if (name != nullptr && std::string_view(name) == "list") {
    for (const auto& t : kTargets) std::printf("%.*s\n", static_cast<int>(t.name.size()), t.name.data());
    std::exit(0);
  }
  for (const auto& t : kTargets) {
    if (name != nullptr && t.name == name) g_target = &t;
  }
  if (g_target == nullptr) {
    std::fprintf(stderr, "set QO_FUZZ_TARGET to a target (QO_FUZZ_TARGET=list names them)\n");
    std::exit(2);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_target->run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
