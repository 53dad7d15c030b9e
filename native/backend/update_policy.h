// The automatic-update consent of each managed product: true when the backend
// may update it on its own after an update check, false when the user turned
// that off. The consents live in "update-policy.json" in the data folder both
// programs share. Writers are serialised inside a program by one process-wide
// lock and across the two programs by the advisory lock on
// "update-policy.lock"; nothing is cached, so every call reads the file afresh
// and sees what the other program stored.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/expected.h"
#include "base/json.h"
#include "base/unique_fd.h"
#include "core/install_types.h"

namespace qo::native::backend {

// The consent file is read only up to this size.
inline constexpr std::size_t kUpdatePolicyLimit = 262144;

// Product id to consent, keys ordered by their bytes.
using ConsentMap = std::map<std::string, bool>;

// What "update-policy.json" holds.
struct Policy {
  ConsentMap automatic;
  friend bool operator==(const Policy&, const Policy&) = default;
};

// The held consent lock: the open "update-policy.lock" with an exclusive
// advisory lock, released when the holder drops it. Moved, never copied.
class UpdatePolicyLock {
 public:
  explicit UpdatePolicyLock(UniqueFd file) : file_(std::move(file)) {}
  UpdatePolicyLock(UpdatePolicyLock&&) noexcept = default;
  UpdatePolicyLock& operator=(UpdatePolicyLock&&) noexcept = default;

 private:
  UniqueFd file_;
};

// Reads the object at the cursor as a consent map: each member's value must be
// a JSON boolean; of a product id given twice the later value counts.
core::StoredRead<ConsentMap> parse_consent_map(json::Cursor& cursor);

// The text of a consent file: an object whose member "automatic" (at most
// once; missing gives an empty map) is a consent map; other members are
// ignored. Refusals read "{reason} at line {} column {}".
Expected<Policy, std::string> parse_update_policy(std::string_view text);

// The file's one written form: indented by two spaces, entries in key order,
// no final line feed; only "automatic" is written.
std::string format_update_policy(const Policy& policy);

// The metadata of `path` itself, never following a link: none when nothing is
// there, "The automatic-update policy must use ordinary files, never links"
// for a link, a folder or any other kind of file.
Expected<std::optional<struct stat>, std::string> inspect_update_policy_file(const std::filesystem::path& path);

// Takes "update-policy.lock" in `data` (the folder is made when missing),
// trying every 10 ms; after 750 ms without it fails with "Automatic-update
// consent is busy; try again shortly ({})". Sleeps on the calling thread.
Expected<UpdatePolicyLock, std::string> lock_update_policy(const std::filesystem::path& data);

// Reads the consent file of `data` (the folder is made when missing); no file
// is an empty policy. Takes no lock.
Expected<Policy, std::string> read_update_policy(const std::filesystem::path& data);

// Replaces the consent file of `data` through the shared atomic writer, so a
// reader sees the old or the new file whole. Takes no lock.
Expected<void, std::string> write_update_policy(const std::filesystem::path& data, const Policy& policy);

// Stores the user's choice for one product under both locks, rewriting the
// file even when the value is unchanged. Fails with "Invalid product id for
// automatic-update consent" before touching anything for an id that is not 1
// to 80 bytes of a-z, 0-9 and "-".
Expected<void, std::string> apply_automatic_update_choice(const std::filesystem::path& data,
                                                          std::string_view product_id, bool consent);

// Gives a newly managed product the consent true unless a choice, true or
// false, is already stored; "Invalid managed product id" for a bad id. Fits
// the install pipeline's `ConsentRecorder`.
Expected<void, std::string> ensure_automatic_update_consent(const std::filesystem::path& data,
                                                            std::string_view product_id);

// The stored consent of the product, or `fallback` when the file does not
// name it; false for a bad id or a file that cannot be read. Never fails.
bool automatic_update_consented(const std::filesystem::path& data, std::string_view product_id, bool fallback);

}  // namespace qo::native::backend
