/*
 * Keeps one intent file per product that names the revision an install or rollback puts in place
 * and the identity of its directory tree, so that an interruption can be finished later. In the
 * normal course the intent is written, the record is saved, and that save drops the intent through
 * spend_saved_revisions. If the record was not saved, settle_interrupted_revisions compares the
 * tree in place with the intent: on a match it brings history, marker, desktop entry and record up
 * to date, otherwise it drops the intent.
 */
#include "native/install/revision_intent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/log.h"
#include "base/stored_file.h"
#include "core/catalog.h"
#include "core/install_types.h"
#include "native/install/desktop_entry.h"
#include "native/install/dirs.h"
#include "native/install/history.h"
#include "native/install/marker.h"
#include "native/install/staged_install.h"
#include "native/install/system_error.h"
#include "native/install/temp_files.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;
using core::FieldRule;
using core::FieldSpec;
using core::StoredRead;

constexpr std::string_view kLogTarget = "kestrum_launcher_native::install";
constexpr std::string_view kManifestName = "installed.json";
constexpr std::size_t kIntentLimit = 1024 * 1024;
constexpr std::array<FieldSpec, 4> kIntentFields{{{"operation", FieldRule::Required},
                                                  {"revision", FieldRule::Required},
                                                  {"tree", FieldRule::Required},
                                                  {"settled", FieldRule::Required}}};

// These words are stored in the intent file, and parse_intent accepts just these two, so both
// places must change together.
std::string_view operation_name(RevisionIntent::Operation operation) {
  return operation == RevisionIntent::Operation::Rollback ? "rollback" : "install";
}

Expected<std::string, std::string> encode_intent(const RevisionIntent& intent) {
  json::Writer w(2);
  w.begin_object();
  w.key("operation").value(operation_name(intent.operation));
  w.key("revision");
  if (auto written = write_saved_artifact(w, intent.revision); !written) return fail(std::move(written.error()));
  w.key("tree").value(intent.tree);
  w.key("settled").value(intent.settled);
  w.end_object();
  return w.take();
}

std::optional<RevisionIntent> parse_intent(std::string_view text) {
  json::Cursor c(text);
  RevisionIntent intent;
  // The field callback only stores values, so an unknown word is noted here and refused after the
  // reading; the Install set for it meanwhile is thrown away with the rest.
  bool known_operation = true;
  auto r = core::read_document(c, [&]() -> StoredRead<void> {
    return core::read_struct(c, {"RevisionIntent", kIntentFields}, [&](std::size_t field) -> StoredRead<void> {
      switch (field) {
        case 0:
          return core::read_string_field(c).map([&](std::string s) {
            known_operation = s == "install" || s == "rollback";
            using Operation = RevisionIntent::Operation;
            intent.operation = s == "rollback" ? Operation::Rollback : Operation::Install;
          });
        case 1:
          return read_saved_artifact(c).map([&](SavedArtifact a) { intent.revision = std::move(a); });
        case 2:
          return core::read_string_field(c).map([&](std::string s) { intent.tree = std::move(s); });
        default:
          return core::read_bool_field(c).map([&](bool b) { intent.settled = b; });
      }
    });
  });
  if (!r || !known_operation) return std::nullopt;
  return intent;
}

// The result of unlink is ignored, so dropping an intent that is already gone does no harm.
void drop_intent(const fs::path& folder) { ::unlink((folder / kRevisionIntentName).c_str()); }

// The entry the record lists starts the record's program, rewritten when it
// still starts the tree the exchange replaced.
Expected<void, std::string> point_entry_at(std::string_view product_id, const Record& record) {
  if (record.files.empty()) return {};
  const fs::path& entry = record.files.front();
  // An entry that is missing or cannot be read skips this block and is written anew, just like one
  // that starts another program. One that already starts the record's path is left untouched.
  if (auto text = files::read_file_limited(entry, kDesktopEntryReadLimit)) {
    const auto program = desktop_entry_program(*text);
    if (program && same_path(fs::path(*program), record.path)) return {};
  }
  const core::ProfileProduct* product = core::find_profile_product(product_id);
  if (product == nullptr) return fail(std::string("Unknown product identifier"));
  const auto text = write_desktop_entry(*product, record.path, false);
  if (!text) return fail(std::string("Invalid desktop entry path"));
  if (auto written = files::atomic_replace(entry, *text); !written) return fail(system_error_text(written.error()));
  return {};
}

// Makes the history, the marker, the entry and the record name the revision
// the tree holds.
Expected<void, std::string> settle(std::string_view product_id, const fs::path& data, const RevisionIntent& intent) {
  // The record is saved last on purpose. A matching record is what marks the operation as
  // finished, so saving it earlier would keep a failed marker or entry step from being tried
  // again.
  const SavedArtifact& revision = intent.revision;
  if (auto recorded = record_installed_artifact(product_id, data, revision.release, revision.asset, revision.kind,
                                                revision.record);
      !recorded) {
    return recorded;
  }
  if (auto marked = write_managed_marker(data, product_id, revision.record.version); !marked) return marked;
  if (auto pointed = point_entry_at(product_id, revision.record); !pointed) return pointed;
  const fs::path manifest = data / kManifestName;
  Manifest records = load_install_manifest(manifest);
  records[std::string(product_id)] = revision.record;
  return save_install_manifest(records, manifest);
}

// Compares version, kind and path only; a record that differs just in its time stamp or file list
// still counts as saved.
bool record_saved(const Manifest& records, std::string_view product_id, const Record& record) {
  const auto saved = records.find(std::string(product_id));
  return saved != records.end() && saved->second.version == record.version && saved->second.kind == record.kind &&
         saved->second.path == record.path;
}

}  // namespace

// Device and inode number, such as 2049:131, stay with a directory when it is renamed within its
// file system, so a tree can be recognised after it was moved into place. lstat does not follow
// links, so a link to a directory has no identity here.
std::optional<std::string> tree_identity(const fs::path& tree) {
  struct stat st {};
  if (::lstat(tree.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return fmt::format("{}:{}", static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
}

Expected<void, std::string> write_revision_intent(std::string_view product_id, const fs::path& data,
                                                  const RevisionIntent& intent) {
  auto folder = rollback_dir(product_id, data);
  if (!folder) return fail(std::move(folder.error()));
  auto text = encode_intent(intent);
  if (!text) return fail(std::move(text.error()));
  files::AtomicWriteOptions options;
  options.mode = 0600;
  // The replacement is atomic, so an interruption leaves the earlier intent or the new one, not a
  // mixture. Mode 0600 lets only the owning user read and write it.
  if (auto written = files::atomic_replace(*folder / kRevisionIntentName, *text, options); !written) {
    return fail(system_error_text(written.error()));
  }
  return {};
}

// Gives nothing for a missing, oversized or malformed file alike; callers that need to know
// whether a file exists check that themselves first.
std::optional<RevisionIntent> read_revision_intent(std::string_view product_id, const fs::path& data) {
  auto folder = rollback_dir(product_id, data);
  if (!folder) return std::nullopt;
  auto text = files::read_file_limited(*folder / kRevisionIntentName, kIntentLimit);
  if (!text) return std::nullopt;
  return parse_intent(*text);
}

void spend_saved_revisions(const fs::path& data, const Manifest& records) {
  for (const auto& [id, record] : records) {
    // The id comes from the records and becomes a folder name below, so one that fails the check
    // is passed over before it is joined to a path.
    if (!check_product_id(id)) continue;
    const fs::path folder = data / "rollback" / id;
    struct stat st {};
    if (::lstat((folder / kRevisionIntentName).c_str(), &st) != 0) continue;
    const auto intent = read_revision_intent(id, data);
    // An intent already marked settled stays, and so does one whose revision differs from the
    // saved record, since its operation is not finished yet.
    if (intent && !intent->settled && record_saved(records, id, intent->revision.record)) drop_intent(folder);
  }
}

// The unnamed lock parameter makes the caller show that it holds the operation lock; the manifest
// is loaded and saved below without taking it.
void settle_interrupted_revisions(const OperationLock&, const fs::path& data) {
  const fs::path rollback = data / "rollback";
  std::error_code ec;
  if (fs::symlink_status(rollback, ec).type() != fs::file_type::directory) return;
  // The ids are gathered first and settled after the walk. An error while listing ends the walk,
  // and the products found until then are still handled.
  std::vector<std::string> products;
  for (fs::directory_iterator it(rollback, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_error;
    if (it->symlink_status(kind_error).type() != fs::file_type::directory) continue;
    std::string id = it->path().filename().native();
    if (!check_product_id(id)) continue;
    std::error_code intent_error;
    if (!fs::exists(fs::symlink_status(it->path() / kRevisionIntentName, intent_error))) continue;
    products.push_back(std::move(id));
  }
  const auto app_dirs = per_user_app_dirs();
  for (const std::string& id : products) {
    const fs::path folder = rollback / id;
    const auto intent = read_revision_intent(id, data);
    // A torn or foreign intent names nothing the tree can be checked against.
    if (!intent || intent->settled ||
        record_saved(load_install_manifest(data / kManifestName), id, intent->revision.record)) {
      drop_intent(folder);
      continue;
    }
    // Without the app folders there is no identity to compare. If the intent names 2049:131 and
    // the current tree is 2049:97, the new tree is not in place and the intent is dropped without
    // changing the records.
    const auto in_place = app_dirs ? tree_identity(app_dirs->apps / id / "current") : std::nullopt;
    if (!in_place || *in_place != intent->tree) {
      drop_intent(folder);
      continue;
    }
    log::info(kLogTarget, "{}: settles the {} that was interrupted at {}", id, operation_name(intent->operation),
              intent->revision.record.version);
    if (auto settled = settle(id, data, *intent); !settled) {
      log::warn(kLogTarget, "{}: the interrupted {} could not be settled: {}", id, operation_name(intent->operation),
                settled.error());
      // The intent is still there, because it is spent only after the record was saved, so the
      // next call tries again.
      continue;
    }
    // Saving the record inside settle has just removed the unsettled intent, so this writes it
    // afresh with the settled mark. The next call of this function finds the mark and drops the
    // file.
    RevisionIntent done = *intent;
    done.settled = true;
    if (auto marked = write_revision_intent(id, data, done); !marked) drop_intent(folder);
  }
}

}  // namespace qo::native::install
