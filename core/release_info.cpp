#include "core/release_info.h"

#include <array>

#include "base/json.h"

namespace qo::core {

namespace {

using json::Value;

// Nesting allowed in the document, the top level counting as the first.
constexpr std::size_t kMaxDepth = 127;

// Below the top every record is read from the parsed tree, where the later of
// two equal names counts.
std::optional<json::Record> record_of(const Value& v, std::span<const std::string_view> fields) {
  return json::read_record(v, fields, json::Origin::Parsed);
}

std::string text(const Value* v) {
  if (v == nullptr || !v->is_string()) return {};
  return std::string(v->text());
}
std::optional<std::string> optional_text(const Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->text());
}
bool flag(const Value* v) { return v != nullptr && v->get_bool().value_or(false); }
// Only a plain non-negative integer counts; fractions, exponents, signs and
// strings of digits give 0.
std::uint64_t count(const Value* v) { return v == nullptr ? 0 : v->get_uint().value_or(0); }

template <class R, class ReadOne>
std::vector<R> list_of(const Value* v, ReadOne read_one) {
  std::vector<R> out;
  if (v == nullptr || !v->is_array()) return out;
  for (const auto& item : v->items()) {
    if (auto r = read_one(item)) out.push_back(std::move(*r));
  }
  return out;
}

std::optional<RawAsset> read_asset(const Value& v) {
  static constexpr std::array<std::string_view, 4> kFields = {"name", "size_bytes", "download_url", "sha256"};
  auto r = record_of(v, kFields);
  if (!r) return std::nullopt;
  RawAsset a;
  a.name = optional_text((*r)[0]);
  a.size_bytes = count((*r)[1]);
  a.download_url = optional_text((*r)[2]);
  a.sha256 = optional_text((*r)[3]);
  return a;
}

std::optional<RawRelease> read_release(const Value& v) {
  static constexpr std::array<std::string_view, 7> kFields = {
      "tag", "name", "published_at", "html_url", "prerelease", "notes_markdown", "assets"};
  auto r = record_of(v, kFields);
  if (!r) return std::nullopt;
  RawRelease rel;
  rel.tag = optional_text((*r)[0]);
  rel.name = optional_text((*r)[1]);
  rel.published_at = optional_text((*r)[2]);
  rel.html_url = optional_text((*r)[3]);
  rel.prerelease = flag((*r)[4]);
  rel.notes_markdown = optional_text((*r)[5]);
  rel.assets = list_of<RawAsset>((*r)[6], read_asset);
  return rel;
}

std::optional<RawApp> read_app(const Value& v) {
  static constexpr std::array<std::string_view, 3> kFields = {"repo", "latest_release", "app_last_fetched"};
  auto r = record_of(v, kFields);
  if (!r) return std::nullopt;
  RawApp app;
  app.repo = optional_text((*r)[0]);
  if (const Value* latest = (*r)[1]; latest != nullptr) app.latest_release = read_release(*latest);
  app.app_last_fetched = optional_text((*r)[2]);
  return app;
}

std::map<std::string, RawApp> app_map(const Value* v) {
  std::map<std::string, RawApp> apps;
  if (v == nullptr || !v->is_object()) return apps;
  // A name given twice keeps its last value, even when that one is unreadable.
  std::map<std::string_view, const Value*> last;
  for (const auto& [name, value] : v->members()) last[name] = &value;
  for (const auto& [name, value] : last) {
    if (auto app = read_app(*value)) apps.emplace(std::string(name), std::move(*app));
  }
  return apps;
}

RawReleaseInfo read_release_info(const Value& v) {
  static constexpr std::array<std::string_view, 2> kFields = {"apps", "last_fetched"};
  auto r = record_of(v, kFields);
  if (!r) return {};
  RawReleaseInfo info;
  info.apps = app_map((*r)[0]);
  info.last_fetched = optional_text((*r)[1]);
  return info;
}

std::optional<RawAppRename> read_app_rename(const Value& v) {
  static constexpr std::array<std::string_view, 6> kFields = {"old_name",       "old_name_lower", "new_name",
                                                              "new_name_lower", "description",    "renamed_at"};
  auto r = record_of(v, kFields);
  if (!r) return std::nullopt;
  RawAppRename rn;
  rn.old_name = text((*r)[0]);
  rn.old_name_lower = text((*r)[1]);
  rn.new_name = text((*r)[2]);
  rn.new_name_lower = text((*r)[3]);
  rn.description = text((*r)[4]);
  rn.renamed_at = optional_text((*r)[5]);
  return rn;
}

std::optional<RawRepoRename> read_repo_rename(const Value& v) {
  static constexpr std::array<std::string_view, 3> kFields = {"old_name", "new_name", "renamed_at"};
  auto r = record_of(v, kFields);
  if (!r) return std::nullopt;
  RawRepoRename rn;
  rn.old_name = text((*r)[0]);
  rn.new_name = text((*r)[1]);
  rn.renamed_at = optional_text((*r)[2]);
  return rn;
}

std::optional<RawNotice> read_notice(const Value& v) {
  static constexpr std::array<std::string_view, 4> kFields = {"title", "body", "maybe_web_link", "created_at"};
  auto r = record_of(v, kFields);
  if (!r) return std::nullopt;
  RawNotice n;
  n.title = text((*r)[0]);
  n.body = text((*r)[1]);
  n.maybe_web_link = optional_text((*r)[2]);
  n.created_at = optional_text((*r)[3]);
  return n;
}

RawNotices read_notices(const Value& v) {
  static constexpr std::array<std::string_view, 2> kFields = {"announcements", "alerts"};
  auto r = record_of(v, kFields);
  if (!r) return {};
  RawNotices n;
  n.announcements = list_of<RawNotice>((*r)[0], read_notice);
  n.alerts = list_of<RawNotice>((*r)[1], read_notice);
  return n;
}

// The top-level fields in declaration order, which is also the array form.
constexpr std::array<std::string_view, 4> kTopFields = {"release_info", "app_renames", "repo_renames",
                                                        "important_notices"};

void read_top_field(RawResponse& out, std::size_t field, const Value& v) {
  switch (field) {
    case 0: out.release_info = read_release_info(v); break;
    case 1: out.app_renames = list_of<RawAppRename>(&v, read_app_rename); break;
    case 2: out.repo_renames = list_of<RawRepoRename>(&v, read_repo_rename); break;
    case 3: out.important_notices = read_notices(v); break;
  }
}

}  // namespace

std::optional<RawResponse> read_release_response(std::string_view bytes) {
  if (bytes.size() > MAX_RELEASE_RESPONSE_BYTES) return std::nullopt;
  auto doc = json::parse_json(bytes, {.max_depth = kMaxDepth});
  if (!doc) return std::nullopt;

  RawResponse out;
  if (doc->is_object()) {
    std::array<bool, kTopFields.size()> seen{};
    for (const auto& [name, value] : doc->members()) {
      for (std::size_t i = 0; i < kTopFields.size(); ++i) {
        if (name != kTopFields[i]) continue;
        if (seen[i]) return std::nullopt;
        seen[i] = true;
        read_top_field(out, i, value);
        break;
      }
    }
    return out;
  }
  if (doc->is_array()) {
    const auto& items = doc->items();
    if (items.size() > kTopFields.size()) return std::nullopt;
    for (std::size_t i = 0; i < items.size(); ++i) read_top_field(out, i, items[i]);
    return out;
  }
  return std::nullopt;
}

}  // namespace qo::core
