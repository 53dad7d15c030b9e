// Channel index and manifest documents built in tests, member by member, so a
// case changes exactly the one member it is about.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/stored_file.h"

namespace qo::feed::fixtures {

// The fixed clock of the fixtures, in seconds. Times below are offsets from it, so results do not
// depend on when the tests run.
inline constexpr std::int64_t kNow = 1'770'000'000;
// 64 hex digits, and different from the manifest digest below, so that swapping the two fields
// shows up in a comparison.
inline constexpr std::string_view kArtifactDigest = "a3f1c2d4e5b6978812345678901234567890abcdefabcdefabcdefabcdef0123";
inline constexpr std::string_view kManifestDigest = "0000000000000000000000000000000000000000000000000000000000000001";

#ifdef QO_SOURCE_ROOT
// A file of testdata/feed/ (the fuzzer's corpus too).
inline std::string testdata(std::string_view name) {
  // Reads at most 1 MiB. A file that cannot be read comes back as empty text, so the failure
  // appears in the caller's assertions and not here.
  auto bytes = files::read_file_limited(std::string(QO_SOURCE_ROOT "/testdata/feed/") + std::string(name), 1 << 20);
  return bytes ? std::move(*bytes) : std::string();
}
#endif

inline json::Value str(std::string_view s) { return json::Value::string(std::string(s)); }
inline json::Value num(std::int64_t n) { return json::Value::integer(n); }

// Sets (or adds) a member of an object; a null `value` with `remove` drops it.
inline void set(json::Value& object, std::string_view name, json::Value value) {
  // Replaces the first member of that name where it stands, which keeps the member order. Only
  // when none matches is the value appended, so the move below never sees a value already moved
  // from.
  for (auto& [n, v] : object.members()) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  object.add_member(std::string(name), std::move(value));
}

// Leaves the name out altogether, unlike setting it to null. Readers can treat the two
// differently, so tests need both.
inline void remove(json::Value& object, std::string_view name) { object.erase_members(name); }

inline std::string write(const json::Value& v) {
  json::Writer w;
  w.value(v);
  return w.take();
}

// A valid entry of product `product` on platform `platform` (version 1.2.3 r7).
inline json::Value entry(std::string_view product, std::string_view platform) {
  using json::Value;
  // The address is built from product and platform, so atlas on linux-x64 gets
  // files/atlas_1.2.3.linux-x64.deb. Digest and size are the same for all entries, and the .deb
  // ending is used even for Windows.
  return Value::object({
      {"product", str(product)},
      {"platform", str(platform)},
      {"version", str("1.2.307")},
      {"upstream_version", str("1.2.3")},
      {"revision", num(7)},
      {"machine_version", str("1.2.307")},
      {"url", str("files/" + std::string(product) + "_1.2.3." + std::string(platform) + ".deb")},
      {"artifact_sha256", str(kArtifactDigest)},
      {"size", num(123'456)},
      {"min_os", Value::null()},
      {"requirements", Value::object({{"ram_mb", num(2048)}, {"cpu_features", Value::array({str("avx2")})},
                                      {"gpu", str("recommended")}})},
      {"published", str("2026-01-31T23:59:59Z")},
      {"release_notes", Value::object({{"en", str("notes/1.2.3/en.md")}, {"ar", str("notes/1.2.3/ar.md")}})},
      {"sha256", str(kManifestDigest)},
      {"manifest_url", str("releases/" + std::string(product) + "/1.2.3/" + std::string(platform) + ".json")},
  });
}

struct Product {
  std::string id;
  // A list of pairs, not a map, so the platforms keep the order in which a test wrote them.
  std::vector<std::pair<std::string, json::Value>> platforms;
};

struct Index {
  // Held as a JSON value so that a case can give it the wrong type, not just another number.
  json::Value schema = num(2);
  // By default created one hour before the fixed clock and expiring one day after it.
  std::int64_t created = kNow - 3'600;
  std::int64_t expires = kNow + 86'400;
  std::vector<Product> products;

  json::Value value() const {
    using json::Value;
    std::vector<Value> list;
    for (const auto& p : products) {
      // Copied, because this method is const and the object built below takes its members by move.
      std::vector<Value::Member> platforms(p.platforms.begin(), p.platforms.end());
      list.push_back(Value::object({{"id", str(p.id)}, {"platforms", Value::object(std::move(platforms))}}));
    }
    // Includes a member that readers do not know, so every index built here also exercises
    // skipping it.
    return Value::object({{"schema", schema},
                          {"created", num(created)},
                          {"expires", num(expires)},
                          {"note", str("ignored by readers")},
                          {"products", Value::array(std::move(list))}});
  }
  std::string text() const { return write(value()); }
};

// Two products, three entries, platforms written out of byte order.
inline Index sample_index() {
  Index index;
  index.products.push_back({"atlas", {{"linux-x64", entry("atlas", "linux-x64")},
                                      {"linux-arm64", entry("atlas", "linux-arm64")}}});
  index.products.push_back({"beacon", {{"windows-x64", entry("beacon", "windows-x64")}}});
  return index;
}

}  // namespace qo::feed::fixtures
