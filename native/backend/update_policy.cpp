/*
 * Stores which products may update themselves, as a small JSON file guarded by two locks. A change
 * runs through `change_policy`, which takes the in-process mutex, then the file lock, reads the
 * file, alters the map and writes the whole file back. A lookup takes the mutex alone and relies
 * on the file being replaced by a rename. A missing file counts as an empty policy, while an
 * unreadable one stops a change and makes a lookup answer false.
 */
#include "native/backend/update_policy.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/stored_file.h"
#include "native/install/dirs.h"
#include "native/install/system_error.h"
#include "native/net/replace_file.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;
using core::StoredError;
using core::StoredRead;

constexpr const char* kPolicyFileName = "update-policy.json";
constexpr const char* kLockFileName = "update-policy.lock";
constexpr const char* kNotOrdinary = "The automatic-update policy must use ordinary files, never links";
constexpr const char* kTooLarge = "The automatic-update policy is too large";
constexpr std::size_t kMaxConsentIdBytes = 80;
constexpr std::chrono::milliseconds kLockPatience{750};
constexpr std::chrono::milliseconds kLockRetry{10};

// Serialises the consent operations of this program; the file lock does the
// same between the two programs.
std::mutex& consent_mutex() {
  // The mutex is not recursive, so code that holds it must not call `change_policy` or
  // `automatic_update_consented`.
  static std::mutex mutex;
  return mutex;
}

// Compares plain bytes, so the locale has no say: "my-app2" passes, "My-App" and "a.b" do not.
// Parsing does not apply this test, so entries with other ids already in the file survive a
// rewrite.
bool is_consent_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxConsentIdBytes && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string read_failure(std::string_view reason) {
  return fmt::format("Could not read automatic-update consent ({})", reason);
}

// Reads, changes and writes the file under both locks.
template <class Change>
Expected<void, std::string> change_policy(const fs::path& data, Change&& change) {
  // The mutex comes first because `flock` also conflicts between two separate opens in one
  // process. Without it, threads of this program would compete for the file lock and could use up
  // its 750 ms against each other.
  const std::lock_guard in_process(consent_mutex());
  auto lock = lock_update_policy(data);
  if (!lock) return fail(std::move(lock.error()));
  // Reading has to happen under the locks, or a choice the other program stored between the read
  // and the write would be lost. A failed read returns before the write, so a damaged file is left
  // as it is instead of being replaced by a nearly empty one.
  auto policy = read_update_policy(data);
  if (!policy) return fail(std::move(policy.error()));
  change(policy->automatic);
  return write_update_policy(data, *policy);
}

}  // namespace

StoredRead<ConsentMap> parse_consent_map(json::Cursor& cursor) {
  ConsentMap consents;
  auto read = core::read_map(cursor, [&](std::string id) -> StoredRead<void> {
    auto consent = core::read_bool_field(cursor);
    if (!consent) return fail(std::move(consent.error()));
    consents.insert_or_assign(std::move(id), *consent);
    return {};
  });
  if (!read) return fail(std::move(read.error()));
  return consents;
}

Expected<Policy, std::string> parse_update_policy(std::string_view text) {
  json::Cursor cursor(text);
  Policy policy;
  // A separate flag is needed because an empty map does not show whether the member was there: a
  // first "automatic": {} also makes a second one a duplicate.
  bool seen = false;
  // The document is an object (never a record's array form) whose members
  // other than "automatic" are only checked for syntax.
  auto read = core::read_document(cursor, [&]() -> StoredRead<void> {
    return core::read_map(cursor, [&](std::string name) -> StoredRead<void> {
      if (name != "automatic") {
        cursor.skip();
        return {};
      }
      if (seen) {
        // The duplicate is refused before its value is parsed, so a second "automatic" holding a
        // number is reported as a duplicate and not as a wrong type.
        cursor.peek();
        return fail(StoredError{"duplicate field `automatic`", cursor.offset()});
      }
      seen = true;
      auto consents = parse_consent_map(cursor);
      if (!consents) return fail(std::move(consents.error()));
      policy.automatic = std::move(*consents);
      return {};
    });
  });
  // The error carries an offset, so the original text is needed to turn it into a line and column.
  if (!read) return fail(core::stored_error_text(read.error(), text));
  return policy;
}

std::string format_update_policy(const Policy& policy) {
  json::Writer w(2);
  w.begin_object().key("automatic").begin_object();
  for (const auto& [id, consent] : policy.automatic) w.key(id).value(consent);
  w.end_object().end_object();
  return w.take();
}

// There are three outcomes: an error, success without a value when nothing is at the path, and
// success with metadata. Just ENOENT counts as absent; a permission error, for example, is a
// failure, so it can't pass for an empty policy.
Expected<std::optional<struct stat>, std::string> inspect_update_policy_file(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<struct stat>();
    return fail(fmt::format("Could not inspect automatic-update consent ({})", install::system_error_text(errno)));
  }
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotOrdinary));
  return std::optional<struct stat>(st);
}

Expected<UpdatePolicyLock, std::string> lock_update_policy(const fs::path& data) {
  if (auto made = install::create_dir_checked(data, data); !made) return fail(std::move(made.error()));
  // The lock needs a file of its own because saving renames a new file over the policy. A lock on
  // the policy itself would stay with the replaced file, and the next opener would lock a
  // different one.
  const fs::path path = data / kLockFileName;
  if (auto checked = inspect_update_policy_file(path); !checked) return fail(std::move(checked.error()));

  // O_NOFOLLOW and the fstat below keep a link or another kind of file that
  // was swapped in after the check from being used.
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!file.valid()) {
    return fail(
        fmt::format("Could not open the automatic-update consent lock ({})", install::system_error_text(errno)));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    return fail(fmt::format("Could not inspect automatic-update consent ({})", install::system_error_text(errno)));
  }
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotOrdinary));

  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    // LOCK_NB makes the call return at once, which lets the loop keep its own deadline. On success
    // the descriptor moves into the result; on the failure path `file` closes it.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) return UpdatePolicyLock(std::move(file));
    const int error_number = errno;
    // The deadline is tested after a try, so at least one attempt is made. Any error is retried
    // until then, and the last one picks the reason in the message.
    if (std::chrono::steady_clock::now() >= deadline) {
      const char* reason = error_number == EWOULDBLOCK ? "lock acquisition failed because the operation would block"
                                                       : "lock acquisition failed due to I/O error";
      return fail(fmt::format("Automatic-update consent is busy; try again shortly ({})", reason));
    }
    std::this_thread::sleep_for(kLockRetry);
  }
}

Expected<Policy, std::string> read_update_policy(const fs::path& data) {
  if (auto made = install::create_dir_checked(data, data); !made) return fail(std::move(made.error()));
  const fs::path path = data / kPolicyFileName;
  auto inspected = inspect_update_policy_file(path);
  if (!inspected) return fail(std::move(inspected.error()));
  if (!*inspected) return Policy{};
  // A file of exactly 262144 bytes is accepted and one of 262145 is refused here, before it is
  // opened.
  if (static_cast<std::uint64_t>((*inspected)->st_size) > kUpdatePolicyLimit) return fail(std::string(kTooLarge));

  // The reader opens without following a link and reads at most one byte past
  // the limit, so a file swapped or grown since the look above costs nothing.
  auto text = files::read_file_limited(path, kUpdatePolicyLimit);
  if (!text) {
    switch (text.error().kind) {
      // The file can vanish between the inspection and the open; that counts as no file, just as
      // above.
      case files::ReadError::Kind::NotFound: return Policy{};
      case files::ReadError::Kind::Link:
      case files::ReadError::Kind::NotRegular: return fail(std::string(kNotOrdinary));
      case files::ReadError::Kind::TooLarge: return fail(std::string(kTooLarge));
      case files::ReadError::Kind::Io: return fail(read_failure(install::system_error_text(text.error().code)));
    }
  }
  auto policy = parse_update_policy(*text);
  if (!policy) return fail(read_failure(policy.error()));
  return policy;
}

Expected<void, std::string> write_update_policy(const fs::path& data, const Policy& policy) {
  if (auto made = install::create_dir_checked(data, data); !made) return fail(std::move(made.error()));
  const fs::path path = data / kPolicyFileName;
  if (auto checked = inspect_update_policy_file(path); !checked) return fail(std::move(checked.error()));
  // The shared writer renames a unique temporary sibling over the file, which
  // replaces a link put there meanwhile instead of writing through it.
  if (auto written = write_file_replacing(path, format_update_policy(policy)); !written) {
    return fail(fmt::format("Could not save automatic-update consent ({})", written.error()));
  }
  return {};
}

Expected<void, std::string> apply_automatic_update_choice(const fs::path& data, std::string_view product_id,
                                                          bool consent) {
  if (!is_consent_id(product_id)) return fail(std::string("Invalid product id for automatic-update consent"));
  return change_policy(data, [&](ConsentMap& consents) { consents.insert_or_assign(std::string(product_id), consent); });
}

Expected<void, std::string> ensure_automatic_update_consent(const fs::path& data, std::string_view product_id) {
  if (!is_consent_id(product_id)) return fail(std::string("Invalid managed product id"));
  // `try_emplace` leaves a stored false alone. Assigning here would turn updates back on for a
  // user who had turned them off.
  return change_policy(data, [&](ConsentMap& consents) { consents.try_emplace(std::string(product_id), true); });
}

// Does not take the file lock itself, though it can wait on the mutex while another thread is
// inside `change_policy`. The fallback applies just to a readable policy without this id: an
// unreadable file gives false even when the fallback is true.
bool automatic_update_consented(const fs::path& data, std::string_view product_id, bool fallback) {
  if (!is_consent_id(product_id)) return false;
  const std::lock_guard in_process(consent_mutex());
  auto policy = read_update_policy(data);
  if (!policy) return false;
  const auto it = policy->automatic.find(std::string(product_id));
  return it != policy->automatic.end() ? it->second : fallback;
}

}  // namespace qo::native::backend
