// The documents that cost the JSON readers the most memory for their size,
// each at a chosen size within its reader's byte limit, and a counter of the
// live bytes the process holds, for the memory test and benchmark. A program
// that uses the counter defines QO_COUNT_ALLOCATIONS in exactly one file
// before including this header: that file then replaces the global
// operator new and delete.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/catalog.h"
#include "core/release_feed.h"
#include "native/net/download_catalog_document.h"
#include "qo-launcher-feed/channel_index.h"
#include "qo-launcher-feed/repositories.h"

namespace qo::testing::memory {

// Live bytes (as the allocator gives them: usable size, not the request)
// and the highest mark since the last reset.
inline std::atomic<std::size_t> g_live{0};
inline std::atomic<std::size_t> g_peak{0};

inline void note_alloc(void* p) {
  if (p == nullptr) return;
  const std::size_t now = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
inline void note_free(void* p) {
  if (p != nullptr) g_live.fetch_sub(malloc_usable_size(p));
}

// Peak growth of live bytes while `run` runs, over what was live before it.
inline std::size_t peak_growth(const std::function<void()>& run) {
  const std::size_t before = g_live.load();
  g_peak.store(before);
  run();
  return g_peak.load() - before;
}

struct Shape {
  std::string name;
  std::string document;
  std::function<void(std::string_view)> read;  // reads the document as its program does
};

// `head`, then `unit` repeated (joined by `sep`) while the document stays
// within `size` with `tail`, then `tail`.
inline std::string fill(std::string_view head, std::string_view unit, std::string_view sep, std::string_view tail,
                        std::size_t size) {
  std::string s(head);
  bool first = true;
  while (s.size() + sep.size() + unit.size() + tail.size() <= size) {
    if (!first) s += sep;
    s += unit;
    first = false;
  }
  s += tail;
  return s;
}

inline void read_release(std::string_view doc) {
  if (!core::convert_release_feed(doc)) std::abort();
}
inline void read_index(std::string_view doc) {
  // Unsigned and not admitted: the trust says so, the document is read all the same.
  (void)feed::load_channel_index(doc, std::nullopt, false, 1'770'000'000, "0000000000000000", "");
}
inline void read_catalog(std::string_view doc) {
  (void)native::parse_download_catalog(doc, "https://h.example/channel/beta/index.json");
}
inline void read_repository(std::string_view doc) {
  feed::RepositoryConfig config;
  config.url = "https://repo.example/acme.json";
  config.public_key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";  // RFC 8032, test 1
  // Unsigned but admitted; the shapes are read whole and then refused as expired.
  auto loaded = feed::load_repository_document(doc, std::nullopt, config, true, 1'770'000'000);
  if (loaded || loaded.error() != feed::FeedError::Expired) std::abort();
}
inline void read_catalogue(std::string_view doc) {
  if (core::read_catalogue_document(doc).empty()) std::abort();
}
inline void read_generic(std::string_view doc) {
  if (!json::parse_json(doc)) std::abort();
}

// The release-information documents at `size`, read and converted into the
// feed: the shapes that keep the most, and those that keep nothing.
inline std::vector<Shape> release_shapes(std::size_t size) {
  std::vector<Shape> out;
  const std::string release_head = R"({"release_info":{"apps":{"atlas":{"latest_release":{"tag":"v1","assets":[)";
  for (const std::string unit : {"0", "[]", "{}", "\"\""}) {
    out.push_back({"release: one release's assets " + unit, fill(release_head, unit, ",", "]}}}}}", size),
                   read_release});
    out.push_back({"release: ignored member of " + unit, fill(R"({"other":[)", unit, ",", "]}", size), read_release});
  }
  out.push_back({"release: announcements of blank notices",
                 fill(R"({"important_notices":{"announcements":[)", "{}", ",", "]}}", size), read_release});
  out.push_back({"release: renames with empty names", fill(R"({"app_renames":[)", "{}", ",", "]}", size),
                 read_release});
  out.push_back({"release: renames of one-letter names",
                 fill(R"({"app_renames":[)", R"(["","a","","b"])", ",", "]}", size), read_release});
  out.push_back({"release: repository renames within the organisation",
                 fill(R"({"repo_renames":[)", R"(["qorvel/a","qorvel/b"])", ",", "]}", size), read_release});
  // Names each given once: empty apps, and apps whose release has the most assets.
  auto apps = [&](std::string_view value) {
    std::string doc = R"({"release_info":{"apps":{)";
    for (std::size_t i = 0; doc.size() + value.size() + 16 < size; ++i) {
      if (i > 0) doc += ',';
      doc += '"' + std::to_string(i) + "\":";
      doc += value;
    }
    return doc + "}}}";
  };
  out.push_back({"release: distinct apps, each empty", apps("[]"), read_release});
  std::string most_assets = R"({"latest_release":{"tag":"1","assets":[)";
  for (std::size_t i = 0; i < core::MAX_FEED_ASSETS; ++i) most_assets += i > 0 ? R"(,["a",0,"u"])" : R"(["a",0,"u"])";
  out.push_back({"release: distinct apps, each with the most assets", apps(most_assets + "]}}"), read_release});
  return out;
}

// Every worst shape, the release documents at `release_size` and the 1 MiB
// documents (channel index, download catalogue, a generic value) at `small_size`.
inline std::vector<Shape> worst_shapes(std::size_t release_size, std::size_t small_size) {
  std::vector<Shape> out = release_shapes(release_size);
  const std::string index_head = R"({"schema":2,"created":1769996400,"expires":1770086400,"products":[)"
                                 R"({"id":"atlas","platforms":{"linux-x64":)";
  const std::string repository_head = R"({"schema":1,"id":"acme","name":{"en":"A","ar":"B"},"publisher":"P",)"
                                      R"("created":0,"expires":1,"products":[)";
  const std::string product_head = R"({"id":"p","name":"n","app_id":"a","category":{"en":"c","ar":"c"},)"
                                   R"("tagline":{"en":"t","ar":"t"},"icon":{"url":"u","sha256":"s","size":1},)"
                                   R"("page":{"en":"e","ar":"a"},"status":"s","stage":"s","order":0,)";
  const std::string source = R"("source":{"type":"qorvel-channel","index":"i"})";
  for (const auto& [what, unit] : std::vector<std::pair<std::string, std::string>>{
           {"0", "0"}, {"[]", "[]"}, {"{}", "{}"}, {"\"\"", "\"\""}, {"{\"\":0}", R"({"":0})"}}) {
    out.push_back({"repository: ignored member of " + what,
                   fill(repository_head + "]," + R"("other":[)", unit, ",", "]}", small_size), read_repository});
    out.push_back({"repository: product's ignored member of " + what,
                   fill(repository_head + product_head + source + R"(,"other":[)", unit, ",", "]}]}", small_size),
                   read_repository});
    out.push_back({"repository: source's ignored member of " + what,
                   fill(repository_head + product_head + R"("source":{"type":"qorvel-channel","index":"i","other":[)",
                        unit, ",", "]}}]}", small_size),
                   read_repository});
    out.push_back({"catalogue: product's ignored member of " + what,
                   fill("[" + product_head + source + R"(,"other":[)", unit, ",", "]}]", small_size), read_catalogue});
    if (what == "{\"\":0}") continue;
    out.push_back({"index: ignored member of " + what,
                   fill(R"({"schema":2,"created":0,"expires":1,"products":[],"other":[)", unit, ",", "]}", small_size),
                   read_index});
    out.push_back({"index: entry value of " + what, fill(index_head + "[", unit, ",", "]}}]}", small_size),
                   read_index});
    out.push_back({"catalogue: releases of " + what,
                   fill(R"({"schema":1,"releases":[)", unit, ",", "]}", small_size), read_catalog});
    out.push_back({"parse_json: array of " + what, fill("[", unit, ",", "]", small_size), read_generic});
  }
  out.push_back({"index: entry object of empty members", fill(index_head + "{", R"("":0)", ",", "}}}]}", small_size),
                 read_index});
  out.push_back({"index: release_notes of many names",
                 fill(index_head + R"({"release_notes":{)", R"("":"")", ",", "}}}}]}", small_size), read_index});
  // Names each given once: a `release_notes` object, and a `platforms`
  // object whose members name no platform (each is kept in `skipped`).
  auto distinct = [&](std::string head, std::string_view value, std::string_view tail) {
    for (std::size_t i = 0; head.size() + 24 + tail.size() < small_size; ++i) {
      if (i > 0) head += ',';
      head += '"' + std::to_string(i) + "\":";
      head += value;
    }
    return head + std::string(tail);
  };
  out.push_back({"index: release_notes of distinct names",
                 distinct(index_head + R"({"release_notes":{)", R"("")", "}}}}]}"), read_index});
  out.push_back({"index: platforms of distinct unknown names",
                 distinct(R"({"schema":2,"created":0,"expires":1,"products":[{"id":"atlas","platforms":{)", "0",
                          "}}]}"),
                 read_index});
  out.push_back({"index: cpu_features of empty strings",
                 fill(index_head + R"({"requirements":{"cpu_features":[)", R"("")", ",", "]}}}}]}", small_size),
                 read_index});
  out.push_back({"index: a platform named again and again",
                 fill(R"({"schema":2,"created":0,"expires":1,"products":[{"id":"atlas","platforms":{)",
                      R"("linux-x64":[])", ",", "}}]}", small_size),
                 read_index});
  out.push_back({"index: one unknown platform name again and again",
                 fill(R"({"schema":2,"created":0,"expires":1,"products":[{"id":"atlas","platforms":{)", R"("x":0)",
                      ",", "}}]}", small_size),
                 read_index});
  out.push_back({"repository: products of the least size",
                 fill(repository_head, R"(["","","","",["",""],["",""],["","",0],["",""],"","",0,["x"]])", ",", "]}",
                      small_size),
                 read_repository});
  out.push_back({"repository: a source repeating its index",
                 fill(repository_head + product_head + R"("source":{"type":"x",)", R"("index":"")", ",", "}}]}",
                      small_size),
                 read_repository});
  out.push_back({"parse_json: nested one-element arrays", fill("[", "[[0]]", ",", "]", small_size), read_generic});
  out.push_back({"parse_json: objects of one member", fill("[", R"({"":0})", ",", "]", small_size), read_generic});
  return out;
}

}  // namespace qo::testing::memory

#ifdef QO_COUNT_ALLOCATIONS
void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  qo::testing::memory::note_alloc(p);
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  qo::testing::memory::note_free(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
#endif
