#include "core/release_info.h"

#include <array>

#include "base/json.h"

namespace qo::core {

namespace {

using json::Cursor;

// Nesting allowed in the document, the top level counting as the first.
constexpr std::size_t kMaxDepth = 127;

// Maps the values below the top onto their fields while reading. Every reader
// consumes its value whatever it holds; a wrong type gives the field's default
// or fails the record, never the document, while a syntax fault stops the
// cursor and so the whole read. Below the top every value counts as read, so
// even skipped numbers must lie within a double's range.
class Reader {
 public:
  Reader(Cursor& cursor, const ReleaseReadLimits& limits) : c_(cursor), limits_(limits) {}

  std::string text() { return optional_text().value_or(std::string()); }
  std::optional<std::string> optional_text() {
    if (auto s = c_.read_string()) return std::string(*s);
    c_.skip();
    return std::nullopt;
  }
  bool flag() { return scalar().get_bool().value_or(false); }
  // Only a plain non-negative integer counts; fractions, exponents, signs and
  // strings of digits give 0.
  std::uint64_t count() { return scalar().get_uint().value_or(0); }

  // A record below the top: the later of two equal names counts.
  template <std::size_t N, class ReadField>
  bool record(const std::array<std::string_view, N>& fields, ReadField&& read_field) {
    return json::read_record(c_, fields, json::Origin::Parsed, [&](std::size_t i) {
      read_field(i);
      return true;
    }).has_value();
  }

  // A list whose elements are records; unreadable ones are left out.
  template <class R, class ReadOne>
  std::vector<R> list(ReadOne read_one, std::size_t max, bool (*keep)(const R&)) {
    std::vector<R> out;
    if (!c_.begin_array()) {
      c_.skip();
      return out;
    }
    while (c_.next_item()) {
      if (out.size() >= max) {
        c_.skip();
        continue;
      }
      R r;
      if ((this->*read_one)(r) && (keep == nullptr || keep(r))) out.push_back(std::move(r));
    }
    // The records outlive the read; the room doubling left is given back.
    out.shrink_to_fit();
    return out;
  }

  bool asset(RawAsset& a) {
    static constexpr std::array<std::string_view, 4> kFields = {"name", "size_bytes", "download_url", "sha256"};
    return record(kFields, [&](std::size_t i) {
      switch (i) {
        case 0: a.name = optional_text(); break;
        case 1: a.size_bytes = count(); break;
        case 2: a.download_url = optional_text(); break;
        case 3: a.sha256 = optional_text(); break;
      }
    });
  }

  bool release(RawRelease& rel) {
    static constexpr std::array<std::string_view, 7> kFields = {
        "tag", "name", "published_at", "html_url", "prerelease", "notes_markdown", "assets"};
    return record(kFields, [&](std::size_t i) {
      switch (i) {
        case 0: rel.tag = optional_text(); break;
        case 1: rel.name = optional_text(); break;
        case 2: rel.published_at = optional_text(); break;
        case 3: rel.html_url = optional_text(); break;
        case 4: rel.prerelease = flag(); break;
        case 5: rel.notes_markdown = optional_text(); break;
        case 6: rel.assets = list<RawAsset>(&Reader::asset, limits_.max_assets, limits_.keep_asset); break;
      }
    });
  }

  bool app(RawApp& app) {
    static constexpr std::array<std::string_view, 3> kFields = {"repo", "latest_release", "app_last_fetched"};
    return record(kFields, [&](std::size_t i) {
      switch (i) {
        case 0: app.repo = optional_text(); break;
        case 1: {
          RawRelease rel;
          if (release(rel)) {
            app.latest_release = std::move(rel);
          } else {
            app.latest_release.reset();
          }
          break;
        }
        case 2: app.app_last_fetched = optional_text(); break;
      }
    });
  }

  std::map<std::string, RawApp> app_map() {
    std::map<std::string, RawApp> apps;
    if (!c_.begin_object()) {
      c_.skip();
      return apps;
    }
    // A name given twice keeps its last value, even when that one is unreadable.
    while (c_.next_member()) {
      std::string name(c_.key());
      if (apps.size() >= limits_.max_apps && !apps.contains(name)) {
        c_.skip();
        continue;
      }
      RawApp one;
      if (app(one)) {
        apps.insert_or_assign(std::move(name), std::move(one));
      } else {
        apps.erase(name);
      }
    }
    return apps;
  }

  RawReleaseInfo release_info() {
    static constexpr std::array<std::string_view, 2> kFields = {"apps", "last_fetched"};
    RawReleaseInfo info;
    const bool ok = record(kFields, [&](std::size_t i) {
      if (i == 0) {
        info.apps = app_map();
      } else {
        info.last_fetched = optional_text();
      }
    });
    // Not `ok ? info : ...`, which would copy every app.
    if (!ok) return {};
    return info;
  }

  bool app_rename(RawAppRename& rn) {
    static constexpr std::array<std::string_view, 6> kFields = {"old_name",       "old_name_lower", "new_name",
                                                                "new_name_lower", "description",    "renamed_at"};
    return record(kFields, [&](std::size_t i) {
      switch (i) {
        case 0: rn.old_name = text(); break;
        case 1: rn.old_name_lower = text(); break;
        case 2: rn.new_name = text(); break;
        case 3: rn.new_name_lower = text(); break;
        case 4: rn.description = text(); break;
        case 5: rn.renamed_at = optional_text(); break;
      }
    });
  }

  bool repo_rename(RawRepoRename& rn) {
    static constexpr std::array<std::string_view, 3> kFields = {"old_name", "new_name", "renamed_at"};
    return record(kFields, [&](std::size_t i) {
      switch (i) {
        case 0: rn.old_name = text(); break;
        case 1: rn.new_name = text(); break;
        case 2: rn.renamed_at = optional_text(); break;
      }
    });
  }

  bool notice(RawNotice& n) {
    static constexpr std::array<std::string_view, 4> kFields = {"title", "body", "maybe_web_link", "created_at"};
    return record(kFields, [&](std::size_t i) {
      switch (i) {
        case 0: n.title = text(); break;
        case 1: n.body = text(); break;
        case 2: n.maybe_web_link = optional_text(); break;
        case 3: n.created_at = optional_text(); break;
      }
    });
  }

  RawNotices notices() {
    static constexpr std::array<std::string_view, 2> kFields = {"announcements", "alerts"};
    RawNotices n;
    const bool ok = record(kFields, [&](std::size_t i) {
      if (i == 0) {
        n.announcements = list<RawNotice>(&Reader::notice, limits_.max_announcements, limits_.keep_notice);
      } else {
        n.alerts = list<RawNotice>(&Reader::notice, limits_.max_alerts, limits_.keep_notice);
      }
    });
    if (!ok) return {};
    return n;
  }

  // The top-level fields in declaration order, which is also the array form.
  void top_field(RawResponse& out, std::size_t field) {
    switch (field) {
      case 0: out.release_info = release_info(); break;
      case 1:
        out.app_renames = list<RawAppRename>(&Reader::app_rename, limits_.max_app_renames, limits_.keep_app_rename);
        break;
      case 2: out.repo_renames = list<RawRepoRename>(&Reader::repo_rename, SIZE_MAX, limits_.keep_repo_rename); break;
      case 3: out.important_notices = notices(); break;
    }
  }

 private:
  // A value read whole; only scalars are wanted here, so nothing large is built.
  json::Value scalar() {
    json::Value v;
    const auto next = c_.peek();
    if (next == Cursor::Next::Array || next == Cursor::Next::Object) {
      c_.skip();
    } else {
      c_.read_value(v);
    }
    return v;
  }

  Cursor& c_;
  const ReleaseReadLimits& limits_;
};

constexpr std::array<std::string_view, 4> kTopFields = {"release_info", "app_renames", "repo_renames",
                                                        "important_notices"};

}  // namespace

std::optional<RawResponse> read_release_response(std::string_view bytes, const ReleaseReadLimits& limits) {
  if (bytes.size() > MAX_RELEASE_RESPONSE_BYTES) return std::nullopt;
  Cursor cursor(bytes, {.max_depth = kMaxDepth});
  cursor.check_ranges(true);
  Reader reader(cursor, limits);
  RawResponse out;
  if (cursor.begin_object()) {
    std::array<bool, kTopFields.size()> seen{};
    while (cursor.next_member()) {
      const std::string_view name = cursor.key();
      std::size_t i = 0;
      while (i < kTopFields.size() && kTopFields[i] != name) ++i;
      if (i == kTopFields.size()) {
        // An unknown top-level member is only checked for syntax.
        cursor.check_ranges(false);
        cursor.skip();
        cursor.check_ranges(true);
        continue;
      }
      if (seen[i]) return std::nullopt;
      seen[i] = true;
      reader.top_field(out, i);
    }
  } else if (cursor.begin_array()) {
    std::size_t n = 0;
    while (cursor.next_item()) {
      if (n == kTopFields.size()) return std::nullopt;
      reader.top_field(out, n++);
    }
  } else {
    return std::nullopt;
  }
  if (!cursor.finish()) return std::nullopt;
  return out;
}

}  // namespace qo::core
