// Builds a signed download channel on a loopback site: artifacts, release
// manifests, release notes, "index.json" with its detached signature and the
// site's "catalog.json", each with real sizes and digests.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/sha256.h"
#include "core/brand_profile.h"
#include "core/catalog.h"
#include "core/product_record.h"
#include "testing/channel_fixtures.h"
#include "qo-launcher-feed/tests/feed_fixtures.h"
#include "testing/test_signer.h"

namespace qo::native::test {

struct ChannelRelease {
  std::string product;
  std::string platform = "linux-x64";
  // Relative path and bytes of every file; the first is the entry's own artifact.
  std::vector<std::pair<std::string, std::string>> files;
  // Language to relative path and text of a release-notes document.
  std::map<std::string, std::pair<std::string, std::string>> notes;
  bool serve_manifest = true;
  // The release's version: the channel's own is "{major}.{minor}.{patch * 100 + revision}".
  std::string upstream_version = "1.2.3";
  int revision = 7;

  std::string machine_version() const {
    unsigned major = 0, minor = 0, patch = 0;
    std::sscanf(upstream_version.c_str(), "%u.%u.%u", &major, &minor, &patch);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch * 100 + revision);
  }
};

class ChannelDocuments {
 public:
  // `folder` is the channel's base under the site ("" or "/acme").
  ChannelDocuments(LoopbackSite& site, std::string folder, std::int64_t now)
      : site_(site), folder_(std::move(folder)), now_(now) {}

  std::string base_url() const { return site_.url(folder_); }
  std::string index_path() const { return folder_ + "/channel/beta/index.json"; }
  std::string index_url() const { return site_.url(index_path()); }
  std::string artifact_url(const std::string& relative) const { return site_.url(folder_ + "/" + relative); }

  // Adds the release, or replaces the product's earlier one on the same platform.
  void add(const ChannelRelease& r) {
    using feed::fixtures::set;
    using feed::fixtures::str;
    const std::string version = r.machine_version();
    for (const auto& [path, bytes] : r.files) site_.put(folder_ + "/" + path, bytes);
    const std::string manifest_path = "releases/" + r.product + "/" + r.platform + ".json";
    std::vector<json::Value> files;
    for (const auto& [path, bytes] : r.files) {
      files.push_back(json::Value::object({{"name", str(path.substr(path.rfind('/') + 1))},
                                           {"url", str(path)},
                                           {"sha256", str(sha256_hex_of(bytes))},
                                           {"size", json::Value::integer(static_cast<std::int64_t>(bytes.size()))}}));
    }
    const std::string manifest = feed::fixtures::write(json::Value::object({
        {"schema", json::Value::integer(1)},
        {"product", str(r.product)},
        {"platform", str(r.platform)},
        {"version", str(version)},
        {"upstream_version", str(r.upstream_version)},
        {"revision", json::Value::integer(r.revision)},
        {"machine_version", str(version)},
        {"files", json::Value::array(std::move(files))},
    }));
    if (r.serve_manifest) site_.put(folder_ + "/" + manifest_path, manifest);

    json::Value entry = feed::fixtures::entry(r.product, r.platform);
    set(entry, "version", str(version));
    set(entry, "upstream_version", str(r.upstream_version));
    set(entry, "revision", json::Value::integer(r.revision));
    set(entry, "machine_version", str(version));
    set(entry, "url", str(r.files.front().first));
    set(entry, "artifact_sha256", str(sha256_hex_of(r.files.front().second)));
    set(entry, "size", json::Value::integer(static_cast<std::int64_t>(r.files.front().second.size())));
    set(entry, "requirements", json::Value::null());
    set(entry, "sha256", str(sha256_hex_of(manifest)));
    set(entry, "manifest_url", str(manifest_path));
    std::vector<json::Value::Member> notes;
    for (const auto& [language, doc] : r.notes) {
      notes.emplace_back(language, str(doc.first));
      site_.put(folder_ + "/" + doc.first, doc.second);
    }
    set(entry, "release_notes", json::Value::object(std::move(notes)));

    for (auto& p : index_.products) {
      if (p.id != r.product) continue;
      for (auto& [platform, existing] : p.platforms) {
        if (platform == r.platform) {
          existing = std::move(entry);
          return;
        }
      }
      p.platforms.emplace_back(r.platform, std::move(entry));
      return;
    }
    index_.products.push_back({r.product, {{r.platform, std::move(entry)}}});
  }

  // The download catalogue of the site, listing `products` for the "beta" channel.
  void publish_catalog(const std::vector<std::string>& products) {
    std::vector<json::Value> releases;
    for (const auto& id : products) {
      releases.push_back(json::Value::object({{"channel", feed::fixtures::str("beta")}, {"product", feed::fixtures::str(id)}}));
    }
    site_.put(folder_ + "/catalog.json",
              feed::fixtures::write(json::Value::object(
                  {{"schema", json::Value::integer(1)}, {"releases", json::Value::array(std::move(releases))}})));
  }

  // Writes "index.json" and its signature by `signer`.
  void publish(const qo::testing::TestSigner& signer) {
    index_.created = now_ - 3'600;
    index_.expires = now_ + 86'400;
    const std::string text = index_.text();
    site_.put(index_path(), text);
    site_.put(index_path() + ".sig", signer.sign_document(text));
  }

 private:
  LoopbackSite& site_;
  std::string folder_;
  std::int64_t now_;
  feed::fixtures::Index index_;
};

// What the repository's icons are: an empty drawing each, or the product's
// own icon of the built-in profile, as the maker publishes them.
enum class RepositoryIcons { Empty, Builtin };

// The maker's repository at "/qorvel.json" with its signature: the built-in
// catalogue, every product listed with an icon and served by the beta channel.
inline void serve_builtin_repository(LoopbackSite& site, const qo::testing::TestSigner& signer, std::int64_t now,
                                     RepositoryIcons icons = RepositoryIcons::Empty) {
  json::Writer w;
  w.begin_object().key("schema").value(1).key("id").value("qorvel");
  w.key("name").begin_object().key("en").value("Qorvel").key("ar").value("كورفل").end_object();
  w.key("publisher").value("Qorvel").key("created").value(now - 60).key("expires").value(now + 86'400);
  w.key("products").begin_array();
  for (core::RepositoryProduct p : core::load_builtin_catalogue()) {
    std::string icon = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
    if (icons == RepositoryIcons::Builtin) {
      if (const auto own = core::product_icon(core::BUILTIN_BRAND_PROFILE, p.id)) icon = std::string(own->bytes);
    }
    site.put("/icons/" + p.id + ".svg", icon);
    p.icon = {site.url("/icons/" + p.id + ".svg"), sha256_hex_of(icon), icon.size()};
    p.listed = true;
    p.source = core::QorvelChannel{"https://download.qorvel.com/channel/beta/index.json"};
    core::write_repository_product(w, p);
  }
  w.end_array().end_object();
  const std::string document = w.take();
  site.put("/qorvel.json", document);
  site.put("/qorvel.json.sig", signer.sign_document(document));
}

}  // namespace qo::native::test
