#include "qo-launcher-feed/repositories.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/code_points.h"
#include "core/unicode_text.h"
#include "qo_build_config.h"

namespace qo::feed {

namespace {

struct StatusLabel {
  std::string_view en;
  std::string_view ar;
};

constexpr std::array<StatusLabel, 7> kStatusLabels = {{
    {"OK", "محدّث"},
    {"Offline (cached)", "غير متصل (نسخة محفوظة)"},
    {"Signature not valid", "التوقيع غير صالح"},
    {"Expired", "منتهي الصلاحية"},
    {"Not supported by this Qorvel Launcher version", "غير مدعوم في هذا الإصدار من Qorvel Launcher"},
    {"Offline", "غير متصل"},
    {"Disabled", "معطّل"},
}};

bool wants_arabic(std::string_view language) { return language.size() >= 2 && language.starts_with("ar"); }

void make_official(RepositoryConfig& entry) {
  entry.id = kOfficialRepositoryId;
  entry.url = kOfficialRepositoryUrl;
  entry.public_key = build::kBuiltinVerifyKey;
  entry.enabled = true;
  entry.core = true;
}

}  // namespace

bool is_valid_repository_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

RepositoryConfig official_repository() {
  RepositoryConfig entry;
  entry.name = {"Qorvel repository", "مستودع Qorvel"};
  make_official(entry);
  entry.status = RepositoryStatus::Offline;
  return entry;
}

void normalize_repositories(std::vector<RepositoryConfig>& list) {
  auto found = std::find_if(list.begin(), list.end(), [](const RepositoryConfig& e) {
    return e.id == kOfficialRepositoryId && e.url == kOfficialRepositoryUrl;
  });
  RepositoryConfig official = found != list.end() ? *found : official_repository();
  make_official(official);

  std::unordered_set<std::string> ids = {std::string(kOfficialRepositoryId)};
  std::unordered_set<std::string> urls = {std::string(kOfficialRepositoryUrl)};
  std::vector<RepositoryConfig> kept;
  kept.push_back(std::move(official));
  for (auto& entry : list) {
    if (kept.size() > kMaxUserRepositories) break;
    if (entry.core || entry.id == kOfficialRepositoryId || !is_valid_repository_id(entry.id)) continue;
    // Each set takes its text as soon as that text passes, so an entry dropped
    // for its address still claims its id.
    if (!ids.insert(entry.id).second) continue;
    if (!urls.insert(entry.url).second) continue;
    kept.push_back(std::move(entry));
  }
  list = std::move(kept);
}

std::string_view repository_status_label(RepositoryStatus status, std::string_view language) {
  const auto index = static_cast<std::size_t>(status);
  if (index >= kStatusLabels.size()) return {};
  return wants_arabic(language) ? kStatusLabels[index].ar : kStatusLabels[index].en;
}

MergeResult merge_repository_products(std::span<const RepositoryProducts> repositories,
                                      std::span<const RepositoryProduct> previous, const ProductIdSet& keep) {
  MergeResult result;
  // Product id to the repository that gave it.
  std::unordered_map<std::string_view, std::string_view> taken;
  for (const auto& repository : repositories) {
    for (const auto& product : repository.products) {
      if (auto it = taken.find(product.id); it != taken.end()) {
        result.conflicts[std::string(repository.id)].push_back(product.id + " (" + std::string(it->second) + ")");
        continue;
      }
      if (result.products.size() >= kMaxMergedProducts) break;
      RepositoryProduct copy = product;
      copy.repo_id = repository.id;
      copy.no_longer_listed = false;
      result.products.push_back(std::move(copy));
      taken.emplace(product.id, repository.id);
    }
  }
  for (const auto& product : previous) {
    if (taken.contains(product.id)) continue;
    if (keep.empty() || !keep.contains(product.id) || result.products.size() >= kMaxMergedProducts) continue;
    RepositoryProduct copy = product;
    copy.no_longer_listed = true;
    result.products.push_back(std::move(copy));
    taken.emplace(product.id, product.repo_id);
  }
  std::stable_sort(result.products.begin(), result.products.end(),
                   [](const RepositoryProduct& a, const RepositoryProduct& b) {
                     if (a.order != b.order) return a.order < b.order;
                     return a.id < b.id;
                   });
  return result;
}

std::vector<RepositoryProduct> filter_listed_products(std::span<const RepositoryProduct> products,
                                                      const ProductIdSet& ids) {
  std::vector<RepositoryProduct> out;
  for (const auto& product : products) {
    if (product.listed || ids.contains(product.id)) out.push_back(product);
  }
  return out;
}

std::string product_display_name(std::string_view name) {
  static constexpr std::string_view kPrefix = "Qorvel ";
  std::string_view text = core::trim_unicode_white_space(name);
  if (text.starts_with(kPrefix)) return std::string(text);
  if (text.starts_with("Qo") || text.starts_with("qo")) text.remove_prefix(2);
  const std::size_t first = core::first_code_point_length(text);
  std::string out(kPrefix);
  out += core::unicode_upper(text.substr(0, first));
  out += text.substr(first);
  return out;
}

}  // namespace qo::feed
