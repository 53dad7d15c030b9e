/*
 * Turns install records into JSON text and back, and loads and saves the file that holds them.
 * Loading reads the text with a size limit and parses it strictly; a file that cannot be used is
 * renamed aside and the caller goes on with no records. Saving encodes all the records, replaces
 * the file and then lets the revision intents that the saved records fulfil be dropped. Nothing
 * here takes the operation lock, so a caller that loads, changes and saves has to hold it across
 * all three steps.
 */
#include "native/install/records.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>

#include <cerrno>

#include "base/log.h"
#include "base/stored_file.h"
#include "base/utf8.h"
#include "native/install/revision_intent.h"
#include "native/install/system_error.h"
#include "native/net/replace_file.h"

namespace qo::native::install {
namespace {

constexpr std::string_view kLogTarget = "kestrum_launcher_native::install";
// Past this the file is not ours to read whole; it is set aside like any unreadable one.
constexpr std::size_t kManifestLimit = 16u << 20;
constexpr std::string_view kInvalidPath = "path contains invalid UTF-8 characters";

using core::FieldRule;
using core::FieldSpec;
using core::StoredRead;

// The position in this table is the number that the switch in read_install_record receives, so the
// two must change together: 0 is the version, 5 is needs_root. The same names are written out
// again in write_install_record.
constexpr std::array<FieldSpec, 6> kRecordFields{{{"version", FieldRule::Required},
                                                  {"kind", FieldRule::Required},
                                                  {"path", FieldRule::Required},
                                                  {"installed_at", FieldRule::Required},
                                                  {"files", FieldRule::Default},
                                                  {"needs_root", FieldRule::Default}}};
constexpr std::array<FieldSpec, 4> kSavedArtifactFields{{{"release", FieldRule::Required},
                                                         {"asset", FieldRule::Required},
                                                         {"kind", FieldRule::Required},
                                                         {"record", FieldRule::Required}}};
constexpr std::array<FieldSpec, 1> kManifestFields{{{"apps", FieldRule::Required}}};

void append_quoted_path(std::string& out, const std::filesystem::path& path) {
  const std::string_view bytes = path.native();
  out += '"';
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    const auto cp = next_utf8_code_point(bytes, i);
    if (!cp) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(bytes[i]));
      ++i;
      continue;
    }
    switch (*cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (*cp < 0x20 || *cp == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(*cp));
        } else {
          // Copies the original bytes from `start` up to the advanced `i`, two of them for an é,
          // so nothing has to be encoded again.
          out.append(bytes.substr(start, i - start));
        }
    }
  }
  out += '"';
}

bool is_text(const std::filesystem::path& path) { return is_valid_utf8(path.native()); }

}  // namespace

std::string debug_text(const InstalledLayout& layout) {
  std::string out;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, layout::Package>) {
          out = fmt::format("Package({}, ", core::package_kind_name(v.kind));
        } else if constexpr (std::is_same_v<T, layout::MacApp>) {
          out = "MacApp(";
        } else if constexpr (std::is_same_v<T, layout::Msi>) {
          out = "Msi(";
        } else if constexpr (std::is_same_v<T, layout::Portable>) {
          out = "Portable(";
        } else {
          // Reached for AppImage, the one alternative left. A type added to InstalledLayout
          // without a branch of its own would be logged under this name.
          out = "AppImage(";
        }
        append_quoted_path(out, v.path);
        out += ')';
      },
      layout);
  return out;
}

Record new_install_record(std::string_view version, PackageKind kind, std::filesystem::path path,
                          std::vector<std::filesystem::path> files, bool needs_root,
                          std::chrono::system_clock::time_point now) {
  // Rounds down, so 12.9 seconds is stored as 12, and half a second before 1970 becomes -1, which
  // the next statement turns into 0.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  return Record{std::string(version), kind,      std::move(path), seconds < 0 ? 0 : static_cast<std::int64_t>(seconds),
                std::move(files),     needs_root};
}

Record new_install_record(std::string_view version, PackageKind kind, std::filesystem::path path,
                          std::vector<std::filesystem::path> files, bool needs_root) {
  return new_install_record(version, kind, std::move(path), std::move(files), needs_root,
                            std::chrono::system_clock::now());
}

// Fills `out` field by field and hands it back only when the whole object was read, so a caller
// gets an error rather than a half-filled record.
StoredRead<Record> read_install_record(json::Cursor& c) {
  Record out;
  auto r = core::read_struct(c, {"Record", kRecordFields}, [&](std::size_t field) -> StoredRead<void> {
    switch (field) {
      case 0:
        return core::read_string_field(c).map([&](std::string s) { out.version = std::move(s); });
      case 1:
        return core::read_package_kind(c).map([&](PackageKind k) { out.kind = k; });
      case 2:
        return core::read_string_field(c).map([&](std::string s) { out.path = std::move(s); });
      case 3:
        return core::read_i64_field(c).map([&](std::int64_t t) { out.installed_at = t; });
      case 4:
        out.files.clear();
        return core::read_sequence(c, [&]() -> StoredRead<void> {
          return core::read_string_field(c).map([&](std::string s) { out.files.emplace_back(std::move(s)); });
        });
      // Takes number 5, needs_root. A seventh field would land here as well unless it is given its
      // own case.
      default:
        return core::read_bool_field(c).map([&](bool b) { out.needs_root = b; });
    }
  });
  if (!r) return fail(std::move(r.error()));
  return out;
}

// The package kind is stored both beside the record and inside it; the two are read independently
// and not compared here. The record goes through read_install_record, so a change to its fields
// also changes what is accepted here.
StoredRead<SavedArtifact> read_saved_artifact(json::Cursor& c) {
  SavedArtifact out;
  auto r = core::read_struct(c, {"SavedArtifact", kSavedArtifactFields}, [&](std::size_t field) -> StoredRead<void> {
    switch (field) {
      case 0:
        return core::read_release(c).map([&](Release v) { out.release = std::move(v); });
      case 1:
        return core::read_asset(c).map([&](Asset v) { out.asset = std::move(v); });
      case 2:
        return core::read_package_kind(c).map([&](PackageKind k) { out.kind = k; });
      default:
        return read_install_record(c).map([&](Record v) { out.record = std::move(v); });
    }
  });
  if (!r) return fail(std::move(r.error()));
  return out;
}

Expected<void, std::string> write_install_record(json::Writer& w, const Record& record) {
  // All paths are checked before the object is opened, so a refusal leaves the writer as it was.
  // The check is needed because a Linux file name may hold arbitrary bytes, while JSON text has to
  // be Unicode.
  if (!is_text(record.path)) return fail(std::string(kInvalidPath));
  for (const auto& f : record.files) {
    if (!is_text(f)) return fail(std::string(kInvalidPath));
  }
  w.begin_object();
  w.key("version").value(record.version);
  w.key("kind").value(core::package_kind_name(record.kind));
  w.key("path").value(record.path.native());
  w.key("installed_at").value(record.installed_at);
  w.key("files").begin_array();
  for (const auto& f : record.files) w.value(f.native());
  w.end_array();
  w.key("needs_root").value(record.needs_root);
  w.end_object();
  return {};
}

Expected<void, std::string> write_saved_artifact(json::Writer& w, const SavedArtifact& artifact) {
  // Checked before anything is written, so a refusal leaves no half record.
  if (!is_text(artifact.record.path)) return fail(std::string(kInvalidPath));
  for (const auto& f : artifact.record.files) {
    if (!is_text(f)) return fail(std::string(kInvalidPath));
  }
  w.begin_object();
  w.key("release");
  core::write_release(w, artifact.release);
  w.key("asset");
  core::write_asset(w, artifact.asset);
  w.key("kind").value(core::package_kind_name(artifact.kind));
  w.key("record");
  // The same checks have passed above, so this call has no path left to refuse. Its result is
  // still handed on, after the object is closed.
  auto written = write_install_record(w, artifact.record);
  w.end_object();
  return written;
}

// All or nothing: the first record that fails stops the reading, and the caller gets its error
// without the records collected so far. An empty map is a success and means a valid document with
// no apps.
Expected<Manifest, std::string> parse_install_manifest(std::string_view text) {
  json::Cursor c(text);
  Manifest apps;
  auto r = core::read_document(c, [&]() -> StoredRead<void> {
    return core::read_struct(c, {"Manifest", kManifestFields}, [&](std::size_t) {
      apps.clear();
      // Ids are data, not field names: of two equal ones the later counts.
      return core::read_map(c, [&](std::string id) -> StoredRead<void> {
        auto record = read_install_record(c);
        if (!record) return fail(std::move(record.error()));
        apps.insert_or_assign(std::move(id), std::move(*record));
        return {};
      });
    });
  });
  if (!r) return fail(core::stored_error_text(r.error(), text));
  return apps;
}

Expected<std::string, std::string> encode_install_manifest(const Manifest& apps) {
  json::Writer w(2);
  w.begin_object();
  w.key("apps").begin_object();
  for (const auto& [id, record] : apps) {
    w.key(id);
    // One refused path gives up the whole text, so the half-written document in `w` does not reach
    // a caller.
    if (auto written = write_install_record(w, record); !written) return fail(std::move(written.error()));
  }
  w.end_object();
  w.end_object();
  return w.take();
}

// Failures to read and failures to parse both end up in `reason` and share the steps that set the
// file aside. An empty result can therefore mean no file, no apps or an unusable file; only the
// log tells the last one apart.
Manifest load_install_manifest(const std::filesystem::path& path, std::int64_t now) {
  auto text = files::read_file_limited(path, kManifestLimit);
  std::string reason;
  if (text) {
    auto apps = parse_install_manifest(*text);
    if (apps) return std::move(*apps);
    reason = std::move(apps.error());
  } else {
    switch (text.error().kind) {
      case files::ReadError::Kind::TooLarge:
        reason = fmt::format("larger than {} bytes", kManifestLimit);
        break;
      case files::ReadError::Kind::Io:
        reason = system_error_text(text.error().code);
        break;
      default:
        // Missing, a link or no regular file: the next save replaces no
        // records of ours, so there is nothing to keep.
        return {};
    }
  }
  // One bad record hides every record; keep the file so the next save,
  // which writes only what the caller holds, cannot destroy them.
  std::filesystem::path aside = path;
  // A sibling name, so the rename stays in one folder. With `now` at 1700000000, installed.json
  // becomes installed.json.unreadable-1700000000.
  aside += fmt::format(".unreadable-{}", now);
  // RENAME_NOREPLACE makes the call fail when the target exists, so a second unusable file within
  // the same second does not overwrite the one kept before.
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
    log::warn(kLogTarget, "install records {} could not be read ({}); kept as {}", path.string(), reason,
              aside.string());
  } else {
    // Taken at once, because building the strings and logging may change errno.
    const int error_number = errno;
    log::warn(kLogTarget, "install records {} could not be read ({}) nor be kept as {} ({})", path.string(), reason,
              aside.string(), system_error_text(error_number));
  }
  return {};
}

Manifest load_install_manifest(const std::filesystem::path& path) {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return load_install_manifest(path, static_cast<std::int64_t>(now.count()));
}

Expected<void, std::string> save_install_manifest(const Manifest& apps, const std::filesystem::path& path) {
  // Encoding comes first, so a refused path ends the call before the file is touched.
  auto bytes = encode_install_manifest(apps);
  if (!bytes) return fail(std::move(bytes.error()));
  if (auto written = write_file_replacing(path, *bytes); !written) return written;
  // Must follow the successful write: an interrupted operation is finished from its intent, so
  // dropping it before the record is stored would leave nothing to finish from if the write
  // failed.
  spend_saved_revisions(path.parent_path(), apps);
  return {};
}

}  // namespace qo::native::install
