/*
 * Turns one small JSON record per product into a checked value and back. Reading, writing and
 * removing share the same first step: the id is checked, the parent folder made sure of, and the
 * path itself checked. A read then goes through the size limit, the parser, the field checks and a
 * comparison with the supported schema, the requested product and the fixed updater. A write
 * builds its whole text in memory before the atomic writer touches the disk. A missing file counts
 * as success without a marker, which callers must keep apart from an error.
 */
#include "native/install/marker.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/json.h"
#include "base/stored_file.h"
#include "base/utf8.h"
#include "native/install/dirs.h"
#include "native/install/operation_lock.h"
#include "native/install/system_error.h"
#include "qo-launcher-feed/channel_index.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMarkerLimit = 4096;
// Counted in bytes, not characters: 64 two-byte characters fill it.
constexpr std::size_t kMaxVersionBytes = 128;
constexpr std::string_view kUnsafeId = "Unsafe managed product identifier";
constexpr std::string_view kNoParent = "Managed state has no parent";
// The order is part of the format: a name's index is the case number in parse_managed_marker, its
// bit in `found`, its place in the array form and the key written by write_managed_marker_json. A
// new or moved field must change all of them together.
constexpr std::array<std::string_view, 5> kFields = {"schema", "product", "version", "updater", "recorded_at"};

// Takes decoded code points, because single bytes would mislead: U+00C0 is stored as C3 80, and
// its second byte alone would look like a C1 control.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_valid_version(std::string_view version) {
  if (version.empty() || version.size() > kMaxVersionBytes) return false;
  // The loop has no increment of its own; next_utf8_code_point moves `i` past the character it
  // decodes. No result means malformed UTF-8 and refuses the version.
  for (std::size_t i = 0; i < version.size();) {
    const auto c = next_utf8_code_point(version, i);
    if (!c || is_control(*c)) return false;
  }
  return true;
}

// The marker's path with its parent folder made sure of, and the path itself
// an ordinary file or nothing.
Expected<fs::path, std::string> prepared_marker_path(const fs::path& data, std::string_view product_id) {
  auto path = managed_marker_path(data, product_id);
  if (!path) return path;
  if (!path->has_parent_path()) return fail(std::string(kNoParent));
  // The folder is made even when the caller only reads or removes, so those calls can fail here
  // too.
  if (auto made = create_dir_checked(path->parent_path(), data); !made) return fail(std::move(made.error()));
  if (auto checked = check_managed_state_file(*path); !checked) return fail(std::move(checked.error()));
  return path;
}

std::string with_error(std::string_view what, const std::error_code& code) {
  return fmt::format("{} ({})", what, system_error_text(code));
}

}  // namespace

Expected<fs::path, std::string> managed_marker_path(const fs::path& data, std::string_view product_id) {
  // This must come before the join below: joining an absolute path would discard `data`
  // altogether, and a ".." component would climb out of the folder.
  if (!check_product_id(product_id)) return fail(std::string(kUnsafeId));
  return data / "managed" / (std::string(product_id) + ".json");
}

Expected<void, std::string> check_marker_fields(std::string_view product_id, std::string_view version) {
  if (!check_product_id(product_id)) return fail(std::string(kUnsafeId));
  if (!is_valid_version(version)) return fail(std::string("Invalid managed product version"));
  return {};
}

std::optional<ManagedInstall> parse_managed_marker(std::string_view text) {
  json::Cursor cursor(text);
  ManagedInstall marker;
  unsigned found = 0;
  auto read_text = [&](std::string& out) {
    auto s = cursor.read_string();
    if (!s) {
      cursor.skip();
      return false;
    }
    out.assign(*s);
    return true;
  };
  auto read_field = [&](std::size_t field) {
    // One bit per field seen: "schema" sets 1, "recorded_at" sets 16.
    found |= 1u << field;
    switch (field) {
      case 0:
      case 4: {
        json::Value v;
        if (!cursor.read_value(v)) return false;
        if (field == 0) {
          // The bound is the largest value the 32-bit cast below can hold, so the cast loses
          // nothing.
          const auto schema = v.get_uint(UINT32_MAX);
          if (!schema) return false;
          marker.schema = static_cast<std::uint32_t>(*schema);
        } else {
          const auto at = v.get_int();
          if (!at) return false;
          marker.recorded_at = *at;
        }
        return true;
      }
      case 1: return read_text(marker.product);
      case 2: return read_text(marker.version);
      // Index 3, the only one left.
      default: return read_text(marker.updater);
    }
  };
  if (!json::read_record(cursor, kFields, json::Origin::Text, read_field)) return std::nullopt;
  // Refuses text that goes on after a complete record.
  if (!cursor.finish()) return std::nullopt;
  // With five fields the full mask is 32 - 1 = 31. A record without "version" reaches only 31 - 4
  // = 27 and is refused, so no default of ManagedInstall can stand in for a missing field.
  if (found != (1u << kFields.size()) - 1) return std::nullopt;
  return marker;
}

Expected<std::string, std::string> write_managed_marker_json(const ManagedInstall& marker) {
  // Matters to direct callers: write_managed_marker has already refused a malformed version.
  for (const auto* text : {&marker.product, &marker.version, &marker.updater}) {
    if (!is_valid_utf8(*text)) return fail(std::string("managed marker text contains invalid UTF-8 characters"));
  }
  json::Writer out(2);
  out.begin_object();
  out.key(kFields[0]).value(static_cast<std::uint64_t>(marker.schema));
  out.key(kFields[1]).value(marker.product);
  out.key(kFields[2]).value(marker.version);
  out.key(kFields[3]).value(marker.updater);
  out.key(kFields[4]).value(marker.recorded_at);
  out.end_object();
  return out.take();
}

Expected<std::optional<ManagedInstall>, std::string> read_managed_marker(const fs::path& data,
                                                                          std::string_view product_id) {
  auto path = prepared_marker_path(data, product_id);
  if (!path) return fail(std::move(path.error()));

  auto bytes = files::read_file_limited(*path, kMarkerLimit);
  if (!bytes) {
    using Kind = files::ReadError::Kind;
    switch (bytes.error().kind) {
      // An empty optional inside a success, so that refresh_managed_marker can go on to write a
      // first marker.
      case Kind::NotFound: return std::optional<ManagedInstall>();
      case Kind::NotRegular:
      case Kind::TooLarge: return fail(std::string("Managed marker exceeds its size limit or is not an ordinary file"));
      case Kind::Link:
      case Kind::Io: return fail(with_error("Could not read managed marker", bytes.error().code));
    }
  }
  // The path itself must still be the ordinary file that was read.
  if (auto checked = check_managed_state_file(*path); !checked) return fail(std::move(checked.error()));

  auto marker = parse_managed_marker(*bytes);
  if (!marker) return fail(std::string("Invalid managed marker"));
  if (auto fields = check_marker_fields(marker->product, marker->version); !fields) {
    return fail(std::move(fields.error()));
  }
  // Reached only by well-formed records. Schema 2 ends here, and so does a marker for product "b"
  // stored under the file name of product "a".
  if (marker->schema != kManagedMarkerSchema || marker->product != product_id || marker->updater != kManagedUpdater) {
    return fail(std::string("Unsupported managed marker"));
  }
  return marker;
}

Expected<void, std::string> write_managed_marker(const fs::path& data, std::string_view product_id,
                                                 std::string_view version) {
  return write_managed_marker(data, product_id, version, feed::unix_now());
}

Expected<void, std::string> write_managed_marker(
    const fs::path& data, std::string_view product_id, std::string_view version, std::int64_t now,
    const std::function<bool(const fs::path& temporary)>& before_rename) {
  // Checked before the path is prepared, so a bad version leaves no new folder behind.
  if (auto fields = check_marker_fields(product_id, version); !fields) return fields;
  // Schema and updater keep the struct's defaults, the very values read_managed_marker requires.
  ManagedInstall marker;
  marker.product = std::string(product_id);
  marker.version = std::string(version);
  marker.recorded_at = now;

  auto path = prepared_marker_path(data, product_id);
  if (!path) return fail(std::move(path.error()));
  auto text = write_managed_marker_json(marker);
  if (!text) return fail(std::move(text.error()));

  // The atomic writer calls the hook only once the new file is written and
  // synced, so a failure before it is the writing's, after it the rename's.
  bool written = false;
  // The hook can answer only true or false, so the reason for a refusal travels out through this
  // variable.
  std::optional<std::string> refused;
  files::AtomicWriteOptions options;
  options.mode = 0600;
  options.before_rename = [&](const fs::path& temporary) {
    written = true;
    // An empty std::function is the default argument, and calling one would throw; hence the test
    // before the call.
    if (before_rename && !before_rename(temporary)) return false;
    // The path may have changed while the file was written.
    if (auto checked = check_managed_state_file(*path); !checked) {
      refused = std::move(checked.error());
      return false;
    }
    return true;
  };
  auto replaced = files::atomic_replace(*path, *text, options);
  // Looked at before the writer's own error, which would otherwise hide why the hook said no.
  if (refused) return fail(std::move(*refused));
  if (!replaced) {
    return fail(with_error(written ? "Could not replace managed marker" : "Could not write managed marker",
                           replaced.error()));
  }
  return {};
}

Expected<void, std::string> remove_managed_marker(const fs::path& data, std::string_view product_id) {
  auto path = prepared_marker_path(data, product_id);
  if (!path) return fail(std::move(path.error()));
  // unlink removes the name itself and follows no link. ENOENT means the wanted state is already
  // there.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return fail(with_error("Could not remove managed marker", {errno, std::generic_category()}));
  }
  return {};
}

Expected<void, std::string> refresh_managed_marker(const fs::path& data, std::string_view product_id,
                                                   std::string_view version) {
  auto current = read_managed_marker(data, product_id);
  if (!current) return fail(std::move(current.error()));
  // Versions are compared byte for byte, so "1.0" and "1.0.0" differ. On a match the file stays as
  // it is, with its old recorded_at.
  if (*current && (*current)->version == version) return {};
  return write_managed_marker(data, product_id, version);
}

Expected<void, std::string> check_managed_registration(const fs::path& data, std::string_view product_id,
                                                       std::string_view version) {
  auto current = read_managed_marker(data, product_id);
  if (!current) {
    return fail(fmt::format("The app is installed, but managed-update registration failed: {}", current.error()));
  }
  // A missing marker and one for another version get the same answer below; neither is repaired
  // here.
  if (*current && (*current)->version == version) return {};
  return fail(std::string(
      "The app is installed, but managed-update registration is incomplete. Retry adoption before handing updates "
      "to the launcher."));
}

}  // namespace qo::native::install
