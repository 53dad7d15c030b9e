/*
 * Builds the JSON reports of two diagnostics from channel index bytes. Both load the index against
 * the built-in key and the current time. `run_inspect_index` then writes the loaded entries as
 * they stand, while `run_fit_index` keeps one product, reads its release manifests from a local
 * folder, matches the resulting files against this computer and writes the outcome with sorted
 * keys. The first error ends a report, and it comes back as plain text without an exit code.
 */
#include "native/cli/index_diagnostics.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/stored_file.h"
#include "base/unique_fd.h"
#include "native/backend/machine_report.h"
#include "native/channels/choice.h"
#include "native/channels/seams.h"
#include "native/channels/state.h"
#include "native/cli/diagnostics.h"
#include "native/cli/output.h"
#include "native/cli/product_status.h"
#include "qo-launcher-feed/candidates.h"
#include "qo-launcher-feed/channel_address.h"
#include "qo-launcher-feed/channel_index.h"
#include "qo-launcher-feed/manifest.h"
#include "qo-launcher-feed/signature.h"
#include "qo_build_config.h"

namespace qo::cli {

namespace {

using feed::FeedError;
using json::Value;

constexpr int kIndent = 2;
// openat2 gives EAGAIN when a rename elsewhere races the lookup.
constexpr int kLookupRetries = 8;

std::string feed_text(FeedError error) { return format_index_error_both_languages(error); }

// There is no default case, so a compiler can point out a kind that is added but not named here.
// `Unknown` leaves the switch and shares the final return.
std::string_view package_name(feed::ArtifactKind kind) {
  switch (kind) {
    case feed::ArtifactKind::Msi: return "msi";
    case feed::ArtifactKind::Zip: return "portable-zip";
    case feed::ArtifactKind::Dmg: return "dmg";
    case feed::ArtifactKind::AppImage: return "appimage";
    case feed::ArtifactKind::Deb: return "deb";
    case feed::ArtifactKind::Rpm: return "rpm";
    case feed::ArtifactKind::TarGz: return "tar-gz";
    case feed::ArtifactKind::Unknown: break;
  }
  return "unknown";
}

// A missing value becomes JSON null, which keeps the key present for readers of the report.
Value optional_text(const std::optional<std::string>& text) { return text ? Value::string(*text) : Value::null(); }

template <class N>
Value optional_number(const std::optional<N>& n) {
  return n ? Value::unsigned_integer(*n) : Value::null();
}

Value texts(std::span<const std::string> items) {
  std::vector<Value> out;
  out.reserve(items.size());
  for (const std::string& item : items) out.push_back(Value::string(item));
  return Value::array(std::move(out));
}

// Members in the order the index documents give them; `fit-index` writes the
// same value with its keys sorted.
Value requirements_value(const feed::Requirements& r) {
  Value min_os = Value::null();
  // Without a minimum system the whole member is null. With one, its three keys are present even
  // when unset: only glibc "2.31" gives windows_build null, macos null, glibc "2.31".
  if (r.min_os) {
    min_os = Value::object({{"windows_build", optional_number(r.min_os->windows_build)},
                            {"macos", optional_text(r.min_os->macos)},
                            {"glibc", optional_text(r.min_os->glibc)}});
  }
  return Value::object({
      {"min_os", std::move(min_os)},
      {"ram_mb", optional_number(r.ram_mb)},
      {"disk_mb", optional_number(r.disk_mb)},
      {"cpu_features", texts(r.cpu_features)},
      {"gpu", r.gpu ? Value::string(feed::gpu_requirement_name(*r.gpu)) : Value::null()},
  });
}

// The order of the calls is the order in the output, and each key must be followed by exactly one
// value, written here or by a helper. Mind the two digests: "sha256" is the file's, from
// `artifact_sha256`, while "manifest_sha256" comes from the entry's own `sha256`.
void write_entry(json::Writer& w, const feed::ChannelEntry& e) {
  w.begin_object();
  w.key("product").value(e.product);
  w.key("platform").value(feed::feed_platform_name(e.platform));
  w.key("version").value(e.upstream_version);
  w.key("revision").value(static_cast<std::uint64_t>(e.revision));
  w.key("machine_version").value(e.machine_version);
  w.key("url").value(e.url);
  w.key("sha256").value(e.artifact_sha256);
  w.key("size");
  write_size_json(w, e.size);
  w.key("min_os").value(optional_text(e.min_os));
  w.key("requirements").value(e.requirements ? requirements_value(*e.requirements) : Value::null());
  // Loaded entries keep their publication time as Unix seconds.
  w.key("published");
  if (e.published) {
    w.value(*e.published);
  } else {
    w.null();
  }
  w.key("release_notes");
  write_release_notes_json(w, e.release_notes);
  w.key("manifest_sha256").value(optional_text(e.sha256));
  w.key("manifest_url").value(optional_text(e.manifest_url));
  w.end_object();
}

// Writes `v` with the members of every object in ascending byte order of
// their keys.
void write_sorted(json::Writer& w, const Value& v) {
  // Arrays keep their order, since position carries meaning there, as in the pairs of `fit_value`;
  // only objects nested inside them are sorted.
  if (v.is_array()) {
    w.begin_array();
    for (const Value& item : v.items()) write_sorted(w, item);
    w.end_array();
    return;
  }
  if (!v.is_object()) {
    w.value(v);
    return;
  }
  // Sorting pointers leaves the const value untouched and copies no subtree. They stay valid
  // because `v` outlives the call.
  std::vector<const Value::Member*> members;
  for (const Value::Member& m : v.members()) members.push_back(&m);
  // Equal keys would keep their original order. The `min_os` members windows_build, macos, glibc
  // come out as glibc, macos, windows_build.
  std::stable_sort(members.begin(), members.end(),
                   [](const Value::Member* a, const Value::Member* b) { return a->first < b->first; });
  w.begin_object();
  for (const Value::Member* m : members) {
    w.key(m->first);
    write_sorted(w, m->second);
  }
  w.end_object();
}

// The manifest at `relative` (a checked relative path) under the folder open
// at `root`: opened beneath it without following any link, so neither a link
// nor a mount trick leads out; a device or pipe is refused without waiting.
Expected<std::string, std::string> read_manifest_beneath(int root, const std::string& relative) {
  // Zeroed in full because the kernel rejects the call when fields it does not expect are set,
  // such as a mode without a creating flag.
  open_how how{};
  // O_NONBLOCK lets the open of a pipe without a writer return at once, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = -1;
  for (int attempt = 0; attempt < kLookupRetries; ++attempt) {
    fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    // Only EAGAIN earns another try. After eight of them, or on any other error, including a
    // kernel without openat2, `fd` is negative and the manifest is reported as unavailable.
    if (fd >= 0 || errno != EAGAIN) break;
  }
  if (fd < 0) return fail(std::string(kLocalManifestUnavailableText));
  // Owns the descriptor from here on, so each return below closes it.
  const UniqueFd file(static_cast<int>(fd));
  auto bytes = files::read_open_file_limited(file.get(), feed::kMaxManifestBytes);
  if (bytes) return std::move(*bytes);
  // Over the limit is the manifest check's own refusal.
  if (bytes.error().kind == files::ReadError::Kind::TooLarge) return fail(feed_text(FeedError::TooLarge));
  return fail(std::string(kLocalManifestUnavailableText));
}

// The product's entries with each release manifest proved against its copy
// under `manifest_root` and expanded into one entry per file.
Expected<std::vector<feed::ChannelEntry>, std::string> local_entries(const feed::ChannelIndex& index,
                                                                     std::string_view product_id,
                                                                     const std::filesystem::path& manifest_root) {
  std::vector<feed::ChannelEntry> entries;
  UniqueFd root;
  for (const feed::ChannelEntry& entry : index.entries) {
    if (entry.product != product_id) continue;
    // An entry without a manifest address already describes its file and is taken as it is.
    if (!entry.manifest_url) {
      entries.push_back(entry);
      continue;
    }
    // The path must be checked before it is opened, as `read_manifest_beneath` relies on it. A
    // failure from here on ends the whole list instead of skipping the entry, so a report never
    // rests on part of the product's files.
    auto relative = feed::check_manifest_url(*entry.manifest_url);
    if (!relative) return fail(feed_text(relative.error()));
    // The folder is opened at the first entry that needs it, so a product without manifests works
    // with no folder at all. The handle is then kept, so later manifests come from the same folder
    // even if its path is renamed meanwhile.
    if (!root.valid()) {
      // O_PATH gives a handle that serves only as the starting point of lookups and needs no read
      // permission on the folder; O_DIRECTORY makes a plain file fail here.
      root = UniqueFd(::open(manifest_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!root.valid()) return fail(std::string(kLocalManifestUnavailableText));
    }
    auto body = read_manifest_beneath(root.get(), *relative);
    if (!body) return fail(std::move(body.error()));
    auto files = feed::load_platform_manifest(entry, *body);
    if (!files) return fail(feed_text(files.error()));
    entries.insert(entries.end(), std::make_move_iterator(files->begin()), std::make_move_iterator(files->end()));
  }
  // Empty when the index has no entry for the product; that is not an error here.
  return entries;
}

// This computer's machine report without "rosetta_installed".
Expected<Value, std::string> machine_value(const machine::Profile& profile) {
  // The report comes as JSON text, so it is parsed back into a value before a member can be
  // removed and the rest placed inside the larger report. Both ways to fail give the same text.
  const auto report = native::backend::machine_report_json(profile);
  if (!report) return fail(std::string(kMachineReportNotUtf8Text));
  auto value = json::parse_json(*report);
  if (!value) return fail(std::string(kMachineReportNotUtf8Text));
  value->erase_members("rosetta_installed");
  return std::move(*value);
}

Value issues_value(std::span<const machine::RequirementIssue> issues) {
  std::vector<Value> out;
  for (const machine::RequirementIssue& issue : issues) {
    out.push_back(Value::object({{"code", Value::string(issue.code)},
                                 {"en", Value::string(issue.english)},
                                 {"ar", Value::string(issue.arabic)}}));
  }
  return Value::array(std::move(out));
}

// "offer_index" counts in the expanded list from `local_entries`, not in the index document: if
// the product's first entry expands to two files, they are 0 and 1, and the next entry's first
// file is 2. "fit" is the plain string "Ok", or an object whose single key, "Warn" or "Blocked",
// holds the findings.
Value choice_value(const native::Chosen& chosen, const feed::ChannelEntry& entry) {
  Value fit = Value::string("Ok");
  if (chosen.outcome == machine::RequirementOutcome::CompatibleWithNotes) {
    fit = Value::object({{"Warn", issues_value(chosen.findings)}});
  } else if (chosen.outcome == machine::RequirementOutcome::Blocked) {
    fit = Value::object({{"Blocked", issues_value(chosen.findings)}});
  }
  return Value::object({{"offer_index", Value::unsigned_integer(chosen.entry_index)},
                        {"platform", Value::string(feed::feed_platform_name(entry.platform))},
                        {"package", Value::string(package_name(chosen.artifact_kind))},
                        {"native", Value::boolean(chosen.native)},
                        {"fit", std::move(fit)}});
}

// The shape is a pair: the blocked flag, then a list of English and Arabic pairs. One blocking
// reason gives [true, [[en, ar]]]; no reasons and no block give [false, []].
Value fit_value(const RequirementReasons& reasons) {
  std::vector<Value> pairs;
  for (const core::Localized& reason : reasons.reasons) {
    pairs.push_back(Value::array({Value::string(reason.en), Value::string(reason.ar)}));
  }
  return Value::array({Value::boolean(reasons.blocked), Value::array(std::move(pairs))});
}

std::string builtin_key() { return std::string(build::kBuiltinVerifyKey); }

}  // namespace

Expected<std::string, std::string> run_inspect_index(std::string_view index_bytes,
                                                     std::optional<std::string_view> signature_bytes,
                                                     bool allow_unsigned) {
  const std::string key = builtin_key();
  // The key id is derived from the same key that is passed along, so the two cannot disagree.
  auto index = feed::load_channel_index(index_bytes, signature_bytes, allow_unsigned, native::channel_now(),
                                        feed::key_id_for(key), key);
  if (!index) return fail(feed_text(index.error()));

  json::Writer w(kIndent);
  w.begin_object();
  w.key("trust");
  // The index keeps its trust as a byte, while the writer takes the enum.
  write_trust_json(w, static_cast<feed::SignatureTrust>(index->trust));
  w.key("created").value(index->created);
  w.key("expires").value(index->expires);
  w.key("entries").begin_array();
  for (const feed::ChannelEntry& entry : index->entries) write_entry(w, entry);
  w.end_array();
  w.key("skipped").value(texts(index->skipped));
  w.end_object();
  return w.take();
}

Expected<std::string, std::string> run_fit_index(std::string_view index_bytes, std::string_view product_id,
                                                 const std::filesystem::path& manifest_root, bool allow_unsigned) {
  // Read once, so that the load and the second time check judge the index by the same instant.
  const std::int64_t now = native::channel_now();
  const std::string key = builtin_key();
  // No signature is passed here, unlike in `run_inspect_index`, so the trust in the report is what
  // the loader grants without one.
  auto index = feed::load_channel_index(index_bytes, std::nullopt, allow_unsigned, now, feed::key_id_for(key), key);
  if (!index) return fail(feed_text(index.error()));
  // The byte is either the passed mark or the number of a `FeedError`, so the cast makes sense
  // only once the passed mark is ruled out.
  if (const std::uint8_t check = feed::recheck_index_times(*index, now); check != feed::kCheckPassed) {
    return fail(feed_text(static_cast<FeedError>(check)));
  }

  auto entries = local_entries(*index, product_id, manifest_root);
  if (!entries) return fail(std::move(entries.error()));

  const machine::Profile profile = native::cached_system_profile();
  // The same base address serves the match and the candidate below, so both resolve the entry's
  // address alike.
  auto endpoints = feed::channel_index_url([](std::string_view name) { return native::channel_env(name); });
  if (!endpoints) return fail(feed_text(endpoints.error()));
  // No stored preference: the kinds the launcher takes by default.
  const native::EntryMatch match = native::match_channel_entry(profile, *entries, product_id, endpoints->base_url, {});
  if (const auto* failed = std::get_if<native::Failed<FeedError>>(&match)) return fail(feed_text(failed->error));

  // These stay null, and the verdict empty, when the match neither chose an entry nor failed. The
  // report is still written, so finding no fitting file is an answer and not an error.
  Value choice = Value::null();
  Value requirements = Value::null();
  std::optional<machine::RequirementVerdict> verdict;
  if (const auto* chosen = std::get_if<native::Chosen>(&match)) {
    const feed::ChannelEntry& entry = (*entries)[chosen->entry_index];
    choice = choice_value(*chosen, entry);
    // The requirements come from the release candidate, which needs a known file kind. When the
    // name in the address gives none, they stay null although a choice is reported.
    if (const feed::ArtifactKind kind = feed::artifact_kind_from_name(entry.url); kind != feed::ArtifactKind::Unknown) {
      auto candidate = feed::release_candidate(entry, endpoints->base_url, kind);
      if (!candidate) return fail(feed_text(candidate.error()));
      requirements = requirements_value(candidate->requirements);
    }
    // Rebuilt from the chosen entry's outcome and findings, because `requirement_reasons` takes a
    // verdict and not a match.
    verdict = machine::RequirementVerdict{};
    verdict->outcome = chosen->outcome;
    verdict->issues = chosen->findings;
  }

  auto machine = machine_value(profile);
  if (!machine) return fail(std::move(machine.error()));
  // The order of members does not matter here, since `write_sorted` arranges them. Any trust other
  // than signed is written as "UnsignedTest".
  const Value report = Value::object({
      {"choice", std::move(choice)},
      {"fit", fit_value(requirement_reasons(verdict))},
      {"machine", std::move(*machine)},
      {"product", Value::string(product_id)},
      {"requirements", std::move(requirements)},
      {"trust", Value::string(index->trust == feed::trust_byte(feed::SignatureTrust::Signed) ? "Signed"
                                                                                              : "UnsignedTest")},
  });
  json::Writer w(kIndent);
  write_sorted(w, report);
  return w.take();
}

}  // namespace qo::cli
