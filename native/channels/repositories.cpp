/*
 * Keeps the process-wide state of the configured repositories in three stores, each with its own
 * mutex: the settings with a generation number, the time limits of each index, and the last
 * published refresh. A refresh starts from a copy of the settings and is published only if they
 * have not changed since; products found later are merged into it under the same condition. The
 * check of a single product then compares that refresh with the settings of the moment. Where two
 * locks are needed at once, the settings lock is taken before the refresh lock. The remaining
 * functions write the cache file and convert the signed envelope.
 */
#include "native/channels/repositories.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <variant>

#include "base/json.h"
#include "base/utf8.h"
#include "core/catalog.h"
#include "native/channels/seams.h"
#include "qo-launcher-feed/index_times.h"
#include "qo-launcher-feed/signature.h"

namespace qo::native {
namespace {

constexpr std::string_view kSettingsChangedRefreshAgain =
    "Repository settings changed; refresh again / تغيّرت إعدادات المستودع؛ حدّثه مجددًا";
constexpr std::string_view kProductLimitReached =
    "Repository product limit reached / تم بلوغ الحد الأقصى للتطبيقات";
constexpr std::string_view kNoLongerListed = "No longer listed / لم يعد مدرجًا";
constexpr std::string_view kNotSupported = "Not supported by this Qorvel Launcher version";
constexpr std::string_view kRepositoryDisabled = "Repository disabled";
constexpr std::string_view kSettingsChangedBeforeInstall =
    "Repository settings changed; refresh before installing / تغيّرت إعدادات المستودع؛ حدّثه قبل التثبيت";
constexpr std::string_view kRepositoryExpired = "Repository expired / انتهت صلاحية المستودع";

// The list starts with the official repository, so lookups work before any settings have been set.
struct SettingsStore {
  std::mutex mutex;
  std::vector<RepositoryConfig> list{feed::official_repository()};
  // Changed only while `mutex` is held.
  std::atomic<std::uint64_t> generation{0};
};

struct ValidityStore {
  std::mutex mutex;
  std::map<std::string, RepositoryValidity, std::less<>> map;
};

// `last` stays empty until a refresh is published; readers get a copy, so they never hold the lock
// while they search it.
struct RefreshStore {
  std::mutex mutex;
  std::optional<RepositoryRefresh> last;
};

SettingsStore& settings_store() {
  static SettingsStore s;
  return s;
}
ValidityStore& validity_store() {
  static ValidityStore s;
  return s;
}
RefreshStore& refresh_store() {
  static RefreshStore s;
  return s;
}

}  // namespace

// Order counts, and `status` is left out on purpose of the comparison's result: a refresh that
// only updates statuses still equals the settings it started from.
bool repository_lists_equal(const std::vector<RepositoryConfig>& a, const std::vector<RepositoryConfig>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].url != b[i].url || a[i].public_key != b[i].public_key ||
        a[i].enabled != b[i].enabled || a[i].core != b[i].core) {
      return false;
    }
  }
  return true;
}

// The list is normalised before it is compared, so a spelling that normalises to the stored list
// does not raise the generation. The list is stored even when equal, because fields outside the
// comparison, such as `status`, may differ.
void set_repository_settings(std::vector<RepositoryConfig> list) {
  feed::normalize_repositories(list);
  auto& s = settings_store();
  std::lock_guard lock(s.mutex);
  if (!repository_lists_equal(s.list, list)) s.generation.fetch_add(1);
  s.list = std::move(list);
}

bool repositories_unchanged(const std::vector<RepositoryConfig>& list) {
  auto& s = settings_store();
  std::lock_guard lock(s.mutex);
  return repository_lists_equal(s.list, list);
}

std::optional<RepositoryRefresh> snapshot_repository_documents() {
  auto& r = refresh_store();
  std::lock_guard lock(r.mutex);
  return r.last;
}

// The settings lock is held from the comparison to the publication, so no settings change can slip
// in between. On success the caller's refresh and the published one are the same.
Expected<void, std::string> collect_repository_products(RepositoryRefresh& refresh,
                                                        std::vector<RepositoryProduct> products) {
  auto& s = settings_store();
  std::lock_guard settings_lock(s.mutex);
  if (!repository_lists_equal(s.list, refresh.repositories)) return fail(std::string(kSettingsChangedRefreshAgain));

  // Work on a copy so that a refusal half way leaves the caller's refresh as it was.
  RepositoryRefresh updated = refresh;
  for (auto& product : products) {
    auto found = std::find_if(updated.products.begin(), updated.products.end(),
                              [&](const RepositoryProduct& p) { return p.id == product.id; });
    if (found != updated.products.end()) {
      // The first product under an id wins. Only an entry marked as no longer listed gives way,
      // and only to a product of its own repository, so another repository cannot take over the
      // id.
      if (found->no_longer_listed && found->repo_id == product.repo_id) *found = std::move(product);
      continue;
    }
    // Tested only for ids that are really added, so replacing an entry still works at the limit.
    // One product too many refuses the whole batch, including those merged before it.
    if (updated.products.size() >= feed::kMaxMergedProducts) return fail(std::string(kProductLimitReached));
    if (!core::find_catalogue_product(product.id)) updated.new_product_ids.push_back(product.id);
    updated.products.push_back(std::move(product));
  }
  refresh = std::move(updated);
  auto& r = refresh_store();
  std::lock_guard refresh_lock(r.mutex);
  r.last = refresh;
  return {};
}

// Drops the products that are neither listed nor in `keep`; the launcher's own id is always kept.
// It changes only the caller's refresh and publishes nothing.
void filter_repository_products(RepositoryRefresh& refresh, const ProductIdSet& keep) {
  ProductIdSet kept = keep;
  kept.emplace(kLauncherProductId);
  std::erase_if(refresh.products,
                [&](const RepositoryProduct& p) { return !p.listed && !kept.contains(p.id); });
  // Runs after the products are filtered, so that no id is reported as new once its product is
  // gone.
  std::erase_if(refresh.new_product_ids, [&](const std::string& id) {
    return std::none_of(refresh.products.begin(), refresh.products.end(),
                        [&](const RepositoryProduct& p) { return p.id == id; });
  });
}

// Gives the reason against installing the product, or nothing when there is no objection, which
// includes a product the last refresh does not hold or no refresh at all. The first failing test
// decides the text. The stores are read one after another, each under its own lock.
std::optional<std::string> check_repository_settings(std::string_view product_id) {
  const auto refresh = snapshot_repository_documents();
  if (!refresh) return std::nullopt;
  const auto product = std::find_if(refresh->products.begin(), refresh->products.end(),
                                    [&](const RepositoryProduct& p) { return p.id == product_id; });
  if (product == refresh->products.end()) return std::nullopt;
  if (product->no_longer_listed) return std::string(kNoLongerListed);
  if (std::holds_alternative<core::Unsupported>(product->source)) return std::string(kNotSupported);

  std::optional<RepositoryConfig> current;
  {
    auto& s = settings_store();
    std::lock_guard lock(s.mutex);
    for (const auto& config : s.list) {
      if (config.id == product->repo_id && config.enabled) {
        current = config;
        break;
      }
    }
  }
  // A repository that was removed from the settings ends here too, with the same text as a
  // disabled one.
  if (!current) return std::string(kRepositoryDisabled);

  const auto stored = std::find_if(refresh->repositories.begin(), refresh->repositories.end(),
                                   [&](const RepositoryConfig& c) { return c.id == current->id; });
  // The product was read under the address and key in the refresh's own list; if either differs
  // now, its data no longer belongs to the configured repository.
  if (stored == refresh->repositories.end() || stored->url != current->url ||
      stored->public_key != current->public_key) {
    return std::string(kSettingsChangedBeforeInstall);
  }
  // A core repository passes with any status; the others need a fresh or an offline cached index.
  if (current->status != feed::RepositoryStatus::Ok && current->status != feed::RepositoryStatus::OfflineCached &&
      !current->core) {
    return std::string(feed::repository_status_label(current->status, "en"));
  }

  std::optional<RepositoryValidity> validity;
  {
    auto& v = validity_store();
    std::lock_guard lock(v.mutex);
    if (auto it = v.map.find(current->id); it != v.map.end()) validity = it->second;
  }
  if (!validity) return std::nullopt;
  // The clock is read at each check, so an index that was valid during the refresh can be refused
  // later. Without recorded times this test is skipped.
  const std::int64_t now = channel_now();
  if (feed::index_time_failure(validity->created, validity->expires, now)) {
    return std::string(kRepositoryExpired);
  }
  return std::nullopt;
}

// The folder depends on address and key together, so changing either one leads to another cache
// file. The line break keeps the parts apart: "ab" with "c" and "a" with "bc" give different
// hashes.
std::filesystem::path repository_cache_path(const std::filesystem::path& data_folder, const RepositoryConfig& config) {
  const std::string key = feed::sha256_hex(config.url + "\n" + config.public_key);
  return data_folder / "repositories" / key / "repository.json";
}

Expected<void, std::string> save_repository_cache(const std::filesystem::path& path, std::string_view bytes,
                                                  const files::AtomicWriteOptions& options) {
  // A bare "repository.json" has no parent folder and is refused before anything is created.
  if (!path.has_parent_path() || !path.has_filename()) return fail(std::string("Invalid repository cache"));
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(std::string("Cannot create repository cache"));

  // The temporary sibling is complete once the hook runs; a failure after it
  // is the rename's.
  bool written = false;
  // The caller's hook still runs, wrapped by one that first sets `written`. If that hook returns
  // false, the flag is already set, so a resulting failure is reported as a commit failure.
  files::AtomicWriteOptions staged = options;
  staged.before_rename = [&](const std::filesystem::path& temporary) {
    written = true;
    return options.before_rename ? options.before_rename(temporary) : true;
  };
  if (!files::atomic_replace(path, bytes, staged)) {
    return fail(std::string(written ? "Cannot commit repository cache" : "Cannot save repository cache"));
  }
  return {};
}

// The body is stored as a JSON string and not as nested JSON, so its exact text can be read back.
// A missing signature becomes null, while an empty one stays an empty string.
Expected<std::string, std::string> encode_signed_envelope(std::string_view body,
                                                          std::optional<std::string_view> signature) {
  if (!is_valid_utf8(body) || (signature && !is_valid_utf8(*signature))) {
    return fail(std::string("signed envelope text is not UTF-8"));
  }
  json::Writer w;
  w.begin_object().key("body").value(body).key("signature");
  if (signature) {
    w.value(*signature);
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

// A signature that is absent or null gives an envelope without one; a signature of another type,
// or a body that is missing or no string, refuses the whole envelope.
std::optional<SignedEnvelope> read_signed_envelope(std::string_view bytes) {
  static constexpr std::array<std::string_view, 2> kFields = {"body", "signature"};
  auto value = json::parse_json(bytes);
  if (!value) return std::nullopt;
  auto record = json::read_record(*value, kFields, json::Origin::Text);
  if (!record) return std::nullopt;
  const json::Value* body = (*record)[0];
  const json::Value* signature = (*record)[1];
  if (body == nullptr || !body->is_string()) return std::nullopt;
  SignedEnvelope envelope{std::string(body->text()), std::nullopt};
  if (signature != nullptr && !signature->is_null()) {
    if (!signature->is_string()) return std::nullopt;
    envelope.signature = signature->text();
  }
  return envelope;
}

// List and generation are copied under one lock, so the number really belongs to the list;
// `store_repository_refresh` takes it back to detect a change.
RepositorySettingsCopy copy_repository_settings() {
  auto& s = settings_store();
  std::lock_guard lock(s.mutex);
  return {s.list, s.generation.load()};
}

bool store_repository_refresh(std::uint64_t generation, const RepositoryRefresh& refresh) {
  auto& s = settings_store();
  std::lock_guard settings_lock(s.mutex);
  // If the copy was made at generation 4 and new settings raised it to 5, the refresh is dropped
  // and both stores stay as they were.
  if (s.generation.load() != generation) return false;
  // Carries the refreshed statuses into the settings. The generation is left alone, since this is
  // not a change of settings.
  s.list = refresh.repositories;
  auto& r = refresh_store();
  std::lock_guard refresh_lock(r.mutex);
  r.last = refresh;
  return true;
}

// Either match is enough, and disabled repositories count as well.
bool repository_configured(std::string_view id, std::string_view url) {
  auto& s = settings_store();
  std::lock_guard lock(s.mutex);
  return std::any_of(s.list.begin(), s.list.end(),
                     [&](const RepositoryConfig& c) { return c.id == id || c.url == url; });
}

// A disabled repository gives nothing, just like an unknown id.
std::optional<std::string> enabled_repository_key(std::string_view repository_id) {
  auto& s = settings_store();
  std::lock_guard lock(s.mutex);
  for (const auto& config : s.list) {
    if (config.id == repository_id && config.enabled) return config.public_key;
  }
  return std::nullopt;
}

void clear_repository_validity() {
  auto& v = validity_store();
  std::lock_guard lock(v.mutex);
  v.map.clear();
}

void record_repository_validity(std::string_view repository_id, RepositoryValidity validity) {
  auto& v = validity_store();
  std::lock_guard lock(v.mutex);
  v.map.insert_or_assign(std::string(repository_id), validity);
}

// The settings lock is released before the other stores are cleared, so the three are reset in
// turn and not as one step.
void reset_repository_state() {
  {
    auto& s = settings_store();
    std::lock_guard lock(s.mutex);
    s.list = {feed::official_repository()};
    s.generation.store(0);
  }
  clear_repository_validity();
  auto& r = refresh_store();
  std::lock_guard lock(r.mutex);
  r.last.reset();
}

}  // namespace qo::native
