/*
 * Fetches and verifies the vault's index and installer catalogue, keeps the result in one
 * mutex-guarded slot, and answers from it whether the installer may be shown, selected and
 * accepted after download. build_platform_key fills the slot; without a state, authorize_vault
 * answers NotListed and selection refuses. The verdict, the offer, the build check and the
 * download checks work on a copy and judge expiry against the current clock, so a state that was
 * good when fetched can fail later. Showing a release asks for less than installing it, which also
 * needs a signed catalogue.
 */
#include "native/channels/vault_catalog.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "base/ascii.h"
#include "base/json.h"
#include "core/catalog.h"
#include "core/qo_version.h"
#include "native/channels/choice.h"
#include "native/channels/seams.h"
#include "native/channels/repositories.h"
#include "qo-launcher-feed/feed_platform.h"
#include "qo-launcher-feed/index_times.h"
#include "qo-launcher-feed/repositories.h"

namespace qo::native {
namespace {

using feed::FeedError;

// Byte limits passed to the fetcher: 1 MiB for the index, 16 KiB for a signature, 4 MiB for the
// catalogue. kMiB equals kIndexLimit but serves unit conversion, so the two can change separately.
constexpr std::uint64_t kIndexLimit = 1'048'576;
constexpr std::uint64_t kSignatureLimit = 16'384;
constexpr std::uint64_t kCatalogLimit = 4'194'304;
constexpr std::uint64_t kMiB = 1'048'576;
// Shown as the release page when the catalogue does not list the vault product.
constexpr std::string_view kVaultDownloadSite = "https://vault.qorvel.com/download/";

constexpr std::string_view kNotesEnglish =
    "The installer has its own authenticated version. Qorvel Vault also checks its signed component updates.";
constexpr std::string_view kNotesArabic =
    "للمثبّت إصدار موثّق مستقل. ويتحقق Qorvel Vault أيضًا من تحديثات مكوّناته الموقّعة.";

// The mutex is held only while `state` is copied, moved or swapped, never during a fetch or a
// verification.
struct Slot {
  std::mutex mutex;
  std::optional<InstallerCatalogState> state;
};

// A function-local static is built on first use, and the language makes that thread-safe, so no
// caller can meet an unbuilt mutex.
Slot& slot() {
  static Slot s;
  return s;
}

// The failure of a held state at `now`, if any.
std::optional<FeedError> state_failure(const InstallerCatalogState& state, std::int64_t now) {
  // Covers trust and the validity window only. `catalog_signed` is not an input, so a state can
  // pass here and still be unfit to install from.
  return feed::index_failure(feed::trust_byte(state.trust), state.created, state.expires, now);
}

// Spelled-out ASCII ranges keep the locale out of it. Slash, backslash, percent sign and space all
// fail.
bool is_plain_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Dividing first avoids the overflow that adding kMiB - 1 could cause near the top of the range.
// 1,048,577 bytes gives 1 plus 1 for the remainder, so 2; zero gives 0.
std::uint64_t mib_rounded_up(std::uint64_t bytes) { return bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0); }

}  // namespace

// Goes by the native processor, so an emulated process still gets the key of the machine it runs
// on. Processors other than X64 and Arm64 have no key.
std::optional<std::string> vault_platform_key(const machine::Profile& profile) {
  using machine::CpuArch;
  using machine::OsFamily;
  const bool x64 = profile.native_arch == CpuArch::X64;
  if (!x64 && profile.native_arch != CpuArch::Arm64) return std::nullopt;
  switch (profile.os) {
    case OsFamily::Windows: return std::string(x64 ? "windows-x64" : "windows-arm64");
    case OsFamily::Macos: return std::string(x64 ? "macos-x64" : "macos-arm64");
    case OsFamily::Linux: return std::string(x64 ? "linux-x64" : "linux-arm64");
    case OsFamily::Other: return std::nullopt;
  }
  // Reached only when `os` holds a value outside the enumerators. Leaving out a default case lets
  // compilers warn when a new system is added.
  return std::nullopt;
}

// Returns an error text, or nullopt for no error. nullopt does not prove that a state is held: a
// machine without a key and a verifier that returns no record end the same way.
std::optional<std::string> build_platform_key(const DocumentFetcher& fetch, std::string_view index_url,
                                              std::string_view catalog_url) {
  // Dropping the old state first means that an unsupported machine or a failed fetch does not
  // leave the previous catalogue in force.
  forget_vault_installer_catalog();
  const auto key = vault_platform_key(cached_system_profile());
  if (!key) return std::nullopt;
  auto state = fetch_installer_catalog(fetch, index_url, catalog_url, *key);
  if (!state) return state.error();
  if (*state) {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    s.state = std::move(**state);
  }
  return std::nullopt;
}

// Three outcomes: an error text, success without a state when the verifier returns no record, and
// success with a state. The slot is not touched here, so the caller decides what to keep.
Expected<std::optional<InstallerCatalogState>, std::string> fetch_installer_catalog(const DocumentFetcher& fetch,
                                                                                    std::string_view index_url,
                                                                                    std::string_view catalog_url,
                                                                                    std::string_view platform_key) {
  // Both addresses are checked before the first request, so a bad catalogue address does not cost
  // a fetch of the index.
  if (!feed::is_valid_repository_url(index_url, false) || !feed::is_valid_repository_url(catalog_url, false)) {
    return fail(std::string("Invalid Qorvel Vault source URL"));
  }
  // The result has two layers: the outer one carries a fetch error, the inner optional is empty
  // when there is no document. The index and the catalogue must be there.
  auto index = fetch.get(index_url, kIndexLimit);
  if (!index) return fail(index.error());
  if (!*index) return fail(std::string("Qorvel Vault index unavailable"));
  auto index_signature = fetch.get(std::string(index_url) + ".sig", kSignatureLimit);
  if (!index_signature) return fail(index_signature.error());
  // A fetch error on a signature stops here, but an absent signature goes on to the verifier. For
  // the catalogue that ends in `catalog_signed` being false, not in a failure.
  auto catalog_signature = fetch.get(std::string(catalog_url) + ".sig", kSignatureLimit);
  if (!catalog_signature) return fail(catalog_signature.error());
  auto catalog = fetch.get(catalog_url, kCatalogLimit);
  if (!catalog) return fail(catalog.error());
  if (!*catalog) return fail(std::string("Qorvel Vault catalog unavailable"));

  // The view points into the optional it is given, so the fetched signatures must live until the
  // verifier returns. An absent signature stays distinct from an empty one.
  auto opt_view = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
    if (!s) return std::nullopt;
    return std::string_view(*s);
  };
  auto checked = feed::verify_installer_catalog(**index, opt_view(*index_signature), **catalog,
                                                opt_view(*catalog_signature), platform_key, channel_now());
  if (!checked) return fail(feed_error_text(checked.error()));
  if (!*checked) return std::optional<InstallerCatalogState>();
  InstallerCatalogState state;
  state.entry = (*checked)->entry;
  state.signed_update_version = (*checked)->version;
  state.created = (*checked)->created;
  state.expires = (*checked)->expires;
  state.trust = static_cast<feed::SignatureTrust>((*checked)->trust);
  // Kept apart from `trust`, so code that leads to an installation has to test it as well as
  // state_failure.
  state.catalog_signed = (*checked)->catalog_signed;
  return std::optional<InstallerCatalogState>(std::move(state));
}

void forget_vault_installer_catalog() {
  // Declared before the lock and therefore destroyed after it: the old state's strings are freed
  // once the mutex is released.
  std::optional<InstallerCatalogState> old;
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  std::swap(s.state, old);
}

// Returns a copy that stays usable while another thread replaces the slot. Two calls can see
// different states, so take one snapshot per decision.
std::optional<InstallerCatalogState> vault_catalog_snapshot() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  return s.state;
}

std::optional<core::Asset> vault_asset(const InstallerCatalogState& state) {
  if (!state.entry) return std::nullopt;
  const std::string& url = state.entry->url;
  const auto slash = url.rfind('/');
  const std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
  // The name becomes a file name in the download folder: a single component, never "." or "..".
  if (name.empty() || name == "." || name == ".." || !std::all_of(name.begin(), name.end(), is_plain_name_char)) {
    return std::nullopt;
  }
  core::Asset asset;
  asset.name = name;
  asset.url = url;
  asset.sha256 = ascii_lower(state.entry->sha256);
  asset.size = state.entry->size;
  return asset;
}

// A kind without a match, such as `msi`, makes vault_build_check block a signed catalogue and
// leaves resolve_vault_offer with no offer.
std::optional<core::PackageKind> vault_kind_from_text(std::string_view kind) {
  if (kind == "tar.gz") return core::PackageKind::TarGz;
  if (kind == "AppImage" || kind == "appimage") return core::PackageKind::AppImage;
  return std::nullopt;
}

// Compares with an asset rebuilt from the current state. Expiry and signature are not looked at,
// so true means identity, not permission to install.
bool is_vault_asset(const core::Asset& asset) {
  const auto state = vault_catalog_snapshot();
  if (!state) return false;
  const auto own = vault_asset(*state);
  return own && assets_equal(*own, asset);
}

// No state gives NotListed, a state that fails its check gives Unavailable, and the rest is
// Offered, with or without an asset. A missing catalogue signature does not change the verdict;
// the offer and the selection act on it.
ChannelVerdict authorize_vault(const core::ProfileProduct& product) {
  const auto state = vault_catalog_snapshot();
  if (!state) return NotListed{};
  if (auto failure = state_failure(*state, channel_now())) return Unavailable{feed_error_text(*failure)};

  // The installer's own version comes first. The index's update version stands in when there is no
  // catalogue entry.
  const std::string version = state->entry ? state->entry->version : state->signed_update_version;
  core::Release release;
  release.tag = version;
  release.version = core::parse_version(version);
  release.name = "Qorvel Vault " + version;
  if (state->entry) release.published_at = state->entry->published;
  if (auto listed = core::find_catalogue_product(product.id)) {
    release.html_url = listed->page.en;
  } else {
    release.html_url = std::string(kVaultDownloadSite);
  }
  // Both versions are written out because they come from different documents and can differ. Key
  // order is part of the text that callers compare.
  json::Writer notes;
  notes.begin_object()
      .key("ar")
      .value(kNotesArabic)
      .key("en")
      .value(kNotesEnglish)
      .key("installer_version")
      .value(version)
      .key("signed_update_version")
      .value(state->signed_update_version)
      .end_object();
  release.notes = notes.take();
  release.prerelease = false;
  // An entry whose address gives no usable file name still yields a release, only without a
  // download.
  if (auto asset = vault_asset(*state)) release.assets.push_back(std::move(*asset));
  return Offered{std::move(release)};
}

std::optional<OfferedAsset> resolve_vault_offer(const core::Release& release) {
  const auto state = vault_catalog_snapshot();
  if (!state || state_failure(*state, channel_now()) || !state->catalog_signed || !state->entry) return std::nullopt;
  auto asset = vault_asset(*state);
  if (!asset) return std::nullopt;
  const auto kind = vault_kind_from_text(state->entry->kind);
  if (!kind) return std::nullopt;
  // The release may have been built from an earlier state, so its assets must contain the one that
  // the current state names.
  if (!is_listed_download(release.assets, *asset)) return std::nullopt;
  return OfferedAsset{std::move(*asset), *kind};
}

// Gives the reason an installation is blocked, in English and Arabic. Validity comes first, so an
// expired index is reported even when the catalogue signature is missing too. No state or no entry
// is not a block, as there is no installer to judge.
BuildCheck vault_build_check() {
  const auto state = vault_catalog_snapshot();
  if (!state) return {};
  if (auto failure = state_failure(*state, channel_now())) {
    return {true, {{std::string(feed::feed_error_message(*failure, "en")),
                    std::string(feed::feed_error_message(*failure, "ar"))}}};
  }
  if (!state->entry) return {};
  if (state->catalog_signed) {
    // A signed catalogue can still name a kind that vault_kind_from_text does not know, so the
    // signature alone does not unblock it.
    if (vault_kind_from_text(state->entry->kind)) return {};
    return {true,
            {{"This Qorvel Vault installer format is unsupported on this platform.",
              "صيغة مثبّت Qorvel Vault هذه غير مدعومة على هذه المنصة."}}};
  }
  return {true,
          {{"Qorvel Vault installer catalog signature is missing. Its signed update version does not authenticate "
            "the installer.",
            "توقيع قائمة مثبّتات Qorvel Vault غير متاح. رقم إصدار التحديث الموقّع لا يوثّق ملف المثبّت."}}};
}

// nullopt means go ahead; a string is the refusal. Disk space comes last, so the profile of the
// folder is read only for an asset that is already authorised.
std::optional<std::string> select_vault_artifact(const core::Asset& asset,
                                                 const std::filesystem::path& install_folder) {
  if (auto refusal = check_repository_settings(kVaultProductId)) return refusal;
  const auto state = vault_catalog_snapshot();
  if (!state) return std::string("Qorvel Vault channel unavailable");
  if (auto failure = state_failure(*state, channel_now())) return feed_error_text(*failure);
  if (!state->catalog_signed) {
    return std::string(
        "Qorvel Vault installer catalog signature is missing; installation and rollback authorization require "
        "authenticated installer bytes.");
  }
  const auto own = vault_asset(*state);
  if (!own || !assets_equal(*own, asset)) return std::string("Qorvel Vault download not authorized");
  const auto profile = requirements_profile(install_folder.string());
  // An unknown amount of free space is not treated as a shortage, and an exact fit passes.
  if (profile.disk_free_mb && *profile.disk_free_mb < mib_rounded_up(asset.size)) {
    return std::string("Not enough disk space / مساحة القرص غير كافية");
  }
  return std::nullopt;
}

std::optional<std::string> check_vault_download(const core::Asset& asset, const std::filesystem::path& file) {
  // A bare file name has an empty parent path, so `.` stands in and the space check has a folder
  // to ask about.
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  // The whole selection runs again, so a state that expired or was replaced during the download
  // refuses the file even though it was authorised at the start.
  if (auto refusal = select_vault_artifact(asset, folder)) return refusal;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::string("Cannot inspect Qorvel Vault installer");
  // The cheap size comparison precedes check_download_file, so a truncated or extended file is
  // refused with its own message.
  if (static_cast<std::uint64_t>(st.st_size) != asset.size) return std::string("Qorvel Vault installer size mismatch");
  if (!asset.sha256) return std::string("Missing Qorvel Vault checksum");
  // check_download_file takes a channel entry, so one is made up with the product, digest and
  // size; its other fields keep their defaults.
  feed::ChannelEntry entry;
  entry.product = std::string(kVaultProductId);
  entry.artifact_sha256 = *asset.sha256;
  entry.size = asset.size;
  if (auto checked = check_download_file(entry, file); !checked) return feed_error_text(checked.error());
  return std::nullopt;
}

}  // namespace qo::native
