/*
 * Keeps one small JSON document per product, holding its current and previous saved artifact, and
 * works out the path under which an artifact is stored beside it. The typed functions convert
 * between ProductHistory and text and leave file access to the two document functions, which cap
 * the size read and replace the file atomically. Reads, writes and artifact paths all get the
 * folder from rollback_dir, which creates it, so even a read can leave a new empty folder. A
 * missing document reads as an empty history, and failures come back as texts for the caller.
 */
#include "native/install/history.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/stored_file.h"
#include "native/install/dirs.h"
#include "native/install/system_error.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHistoryFileName = "history.json";
constexpr std::string_view kUnsafeMetadata = "Unsafe rollback metadata";
constexpr std::string_view kTarGz = ".tar.gz";
// Counts the bytes after the dot. The "tar.gz" ending is returned before this limit applies.
constexpr std::size_t kMaxExtensionBytes = 12;

using core::FieldRule;
using core::FieldSpec;
using core::StoredRead;

// The order matters: parse_product_history tells the fields apart by index, with 0 as `current`
// and anything else as `previous`. A reordered or added field needs a change there too.
constexpr std::array<FieldSpec, 2> kHistoryFields{{{"current", FieldRule::Optional},
                                                   {"previous", FieldRule::Optional}}};

bool is_ascii_alnum(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The last component of `name` as a file name: "." components and repeated
// or trailing separators do not count, and a name ending in ".." has none.
std::optional<std::string_view> file_name_of(std::string_view name) {
  // Remembers the latest part that counts, so "pkg/app.deb/" and "pkg/app.deb/." both give
  // "app.deb". A ".." matters only as the last such part: "../app.deb" still gives "app.deb".
  std::optional<std::string_view> last;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const auto part = name.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    // After the last part `end` is the size, so `start` lands one past it and the loop ends before
    // substr could throw.
    start = end + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

// A null becomes an empty member. Peeking does not consume it, so it is skipped before the
// enclosing object is read further.
StoredRead<std::optional<SavedArtifact>> read_optional_artifact(json::Cursor& c) {
  if (c.peek() == json::Cursor::Next::Null) {
    c.skip();
    return std::optional<SavedArtifact>();
  }
  return read_saved_artifact(c).map([](SavedArtifact a) { return std::optional<SavedArtifact>(std::move(a)); });
}

// The readers fill `history` by reference while the document is parsed. It is returned only when
// the whole document was read, so a failure halfway never hands out a partly filled history.
Expected<ProductHistory, std::string> parse_product_history(std::string_view text) {
  json::Cursor c(text);
  ProductHistory history;
  auto r = core::read_document(c, [&]() -> StoredRead<void> {
    return core::read_struct(c, {"ProductHistory", kHistoryFields}, [&](std::size_t field) {
      auto& member = field == 0 ? history.current : history.previous;
      return read_optional_artifact(c).map([&](std::optional<SavedArtifact> a) { member = std::move(a); });
    });
  });
  if (!r) return fail(core::stored_error_text(r.error(), text));
  return history;
}

Expected<void, std::string> write_optional_artifact(json::Writer& w, const std::optional<SavedArtifact>& artifact) {
  if (!artifact) {
    w.null();
    return {};
  }
  return write_saved_artifact(w, *artifact);
}

// Both keys are written even when a member is empty, then with null. If one artifact can't be
// encoded, its error is returned and the text begun so far is dropped with the writer.
Expected<std::string, std::string> encode_product_history(const ProductHistory& history) {
  json::Writer w(2);
  w.begin_object();
  w.key("current");
  if (auto written = write_optional_artifact(w, history.current); !written) return fail(std::move(written.error()));
  w.key("previous");
  if (auto written = write_optional_artifact(w, history.previous); !written) return fail(std::move(written.error()));
  w.end_object();
  return w.take();
}

}  // namespace

Expected<fs::path, std::string> rollback_dir(std::string_view product_id, const fs::path& base) {
  // Runs before the id joins the path; an id of ".." would otherwise make the folder `base`
  // itself.
  if (auto checked = check_product_id(product_id); !checked) return fail(std::move(checked.error()));
  fs::path dir = base / "rollback" / std::string(product_id);
  if (auto made = create_dir_checked(dir, base); !made) return fail(std::move(made.error()));
  return dir;
}

// "App-1.2.TAR.GZ" gives "tar.gz", and "App-1.2.AppImage" gives "AppImage" with its case kept.
// ".deb", "app." and a name without a dot give none.
std::optional<std::string> kept_installer_extension(std::string_view asset_name) {
  // The size is tested first because the subtraction would wrap for a shorter name and substr
  // would throw. This ending comes before the search for the last dot, which would find only "gz".
  if (asset_name.size() >= kTarGz.size() && ascii_lower(asset_name.substr(asset_name.size() - kTarGz.size())) == kTarGz) {
    return std::string("tar.gz");
  }
  const auto file_name = file_name_of(asset_name);
  if (!file_name) return std::nullopt;
  const auto dot = file_name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const auto extension = file_name->substr(dot + 1);
  if (extension.empty() || extension.size() > kMaxExtensionBytes) return std::nullopt;
  // The extension becomes part of a stored file name, so spaces, control characters and non-ASCII
  // bytes are refused.
  for (const char c : extension) {
    if (!is_ascii_alnum(c)) return std::nullopt;
  }
  return std::string(extension);
}

Expected<fs::path, std::string> saved_artifact_path(std::string_view product_id, const fs::path& base,
                                                    std::string_view asset_name,
                                                    const std::optional<std::string>& sha256) {
  // The hash and the extension are settled before rollback_dir runs, so a refused artifact creates
  // no folder.
  if (!sha256 || !is_sha256_hex(*sha256)) return fail(std::string("Missing valid SHA-256"));
  const auto extension = kept_installer_extension(asset_name);
  if (!extension) return fail(std::string("Unsupported artifact filename"));
  auto dir = rollback_dir(product_id, base);
  if (!dir) return dir;
  // The name depends on the hash and extension, not on the asset's own name. Lower case makes both
  // spellings of a hash lead to one file, and assets with equal hash and extension share it.
  return *dir / fmt::format("{}.{}", ascii_lower(*sha256), *extension);
}

Expected<fs::path, std::string> saved_artifact_path(std::string_view product_id, const fs::path& base,
                                                    const Asset& asset) {
  return saved_artifact_path(product_id, base, asset.name, asset.sha256);
}

Expected<ProductHistory, std::string> read_rollback_history(std::string_view product_id, const fs::path& base) {
  auto text = read_history_document(product_id, base);
  if (!text) return fail(std::move(text.error()));
  // The outer result tells of failure, the inner optional of a file that isn't there. An empty
  // file is different from a missing one and goes to the parser.
  if (!*text) return ProductHistory{};
  auto history = parse_product_history(**text);
  if (!history) return fail(fmt::format("Could not read rollback metadata ({})", history.error()));
  return history;
}

Expected<void, std::string> write_rollback_history(std::string_view product_id, const fs::path& base,
                                                   const ProductHistory& history,
                                                   const std::function<bool(const fs::path& temporary)>& before_rename) {
  // Encoding happens inside this call, after the folder and the existing file have been checked.
  return write_history_document(
      product_id, base, [&] { return encode_product_history(history); }, before_rename);
}

Expected<std::optional<std::string>, std::string> read_history_document(std::string_view product_id,
                                                                        const fs::path& base) {
  auto dir = rollback_dir(product_id, base);
  if (!dir) return fail(std::move(dir.error()));
  auto bytes = files::read_file_limited(*dir / kHistoryFileName, kRollbackHistoryLimit);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  using Kind = files::ReadError::Kind;
  // Only a missing file counts as success. Io leaves the switch for the return below, which
  // reports the system's own error text.
  switch (bytes.error().kind) {
    case Kind::NotFound: return std::optional<std::string>();
    case Kind::Link:
    case Kind::NotRegular:
    case Kind::TooLarge: return fail(std::string(kUnsafeMetadata));
    case Kind::Io: break;
  }
  return fail(system_error_text(bytes.error().code));
}

// `render` is called once, after the checks and before anything is written, so its failure leaves
// the existing document as it was.
Expected<void, std::string> write_history_document(
    std::string_view product_id, const fs::path& base,
    const std::function<Expected<std::string, std::string>()>& render,
    const std::function<bool(const fs::path& temporary)>& before_rename) {
  auto dir = rollback_dir(product_id, base);
  if (!dir) return fail(std::move(dir.error()));
  const fs::path path = *dir / kHistoryFileName;
  // A failure to look is left to the write, which then fails on its own.
  struct stat st {};
  // lstat does not follow links, so a link under this name is refused even when it leads to an
  // ordinary file.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail(std::string(kUnsafeMetadata));

  auto text = render();
  if (!text) return fail(std::move(text.error()));

  // The atomic writer calls the hook only once the new file is written and
  // synced, so a failure before it is the writing's, after it the rename's.
  bool written = false;
  files::AtomicWriteOptions options;
  options.mode = 0600;
  // The flag is set before the caller's hook is asked, so a failure after the hook said no is
  // worded as the rename's. An empty hook counts as consent, since calling an empty std::function
  // throws. The lambda refers to locals that outlive the atomic_replace call.
  options.before_rename = [&](const fs::path& temporary) {
    written = true;
    return !before_rename || before_rename(temporary);
  };
  auto replaced = files::atomic_replace(path, *text, options);
  if (!replaced) {
    if (written) return fail("failed to persist temporary file: " + system_error_text(replaced.error()));
    return fail(fmt::format("{} at path \"{}\"", system_error_text(replaced.error()), dir->string()));
  }
  return {};
}

}  // namespace qo::native::install
