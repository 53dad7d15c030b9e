/*
 * Finds the copies of a product that are already on a Linux system: entries of the package
 * managers, AppImage files and plain programs. `query_system_packages` runs the package tools and
 * keeps the entries whose names the profile can produce, and that list is then passed to the
 * lookups for single products, which can share it. `package_name_candidates` supplies the names
 * for both the filter and the lookup, so the two agree. The lookups come in two forms over the
 * same templates: one searches the folders when asked, the other reads a `ProductFiles` gathered
 * beforehand. A tool that fails, a folder that cannot be read or a line of the wrong shape counts
 * as nothing found, not as an error.
 */
#include "native/install/detection.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/utf8.h"
#include "base/scoped_workers.h"
#include "base/worker_streams.h"
#include "core/status.h"
#include "core/unicode_text.h"
#include "native/install/dirs.h"
#include "native/install/process.h"
#include "native/install/system_root.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;
using core::PackageKind;

// Lines end at a line feed, one carriage return before it dropped; a last
// line without a line feed counts too.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
  // Empty text visits nothing, and a line feed at the very end adds no extra empty line, while
  // empty lines in between are visited: "a\r\n\nb\n" gives "a", "" and "b".
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    visit(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// A fixed ASCII set without the vertical tab, which the pacman variant below adds. Unlike
// std::isspace it depends on no locale and takes negative char values.
constexpr bool is_word_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
constexpr bool is_pacman_space(char c) { return is_word_space(c) || c == '\v'; }

// The next run of non-space characters at or after `at`, which moves past it.
std::string_view next_word(std::string_view text, std::size_t& at, bool (*is_space)(char)) {
  while (at < text.size() && is_space(text[at])) ++at;
  const std::size_t start = at;
  while (at < text.size() && !is_space(text[at])) ++at;
  // At the end of the text `start` equals the size, for which substr gives an empty view instead
  // of throwing, so an empty word tells the caller that no word is left.
  return text.substr(start, at - start);
}

// One character outside the set refuses the whole name; nothing is dropped or replaced here.
bool is_package_name_text(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_';
  });
}

// A linear search instead of a set, because the order of the names is the order in which callers
// try them and a repeated name must keep its first place.
void append_unique(std::vector<std::string>& names, std::string name) {
  if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
}

// The two names a display name gives a package: its words joined with "-",
// and the name with everything but ASCII letters, digits, "-" and "_" dropped.
void append_derived_package_names(std::vector<std::string>& names, std::string_view display) {
  // "Qo Paint+ 2" gives the joined form "qo-paint+-2" and the compact form "qopaint2"; both are
  // lowercased in ASCII only.
  std::string hyphen;
  for (std::string_view word : core::split_unicode_white_space(display)) {
    if (!hyphen.empty()) hyphen += '-';
    hyphen += ascii_lower(word);
  }
  std::string compact;
  for (char c : display) {
    if (is_ascii_alnum(c) || c == '-' || c == '_') compact += ascii_lower(c);
  }
  // The joined form still holds whatever the words held, so "Café Pro" fails the test as
  // "café-pro" and leaves just "cafpro". A name without any ASCII letter, digit, "-" or "_" leaves
  // an empty compact form, which is refused too.
  for (std::string* form : {&hyphen, &compact}) {
    if (is_package_name_text(*form)) append_unique(names, std::move(*form));
  }
}

// Letters and digits of any script, "-" and "_"; bytes that are not UTF-8 go.
std::string reduce_to_program_name(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // The call has to move `i` forward even when it gives no code point, since the loop has no
    // other step and would not end otherwise.
    const auto c = next_utf8_code_point(text, i);
    if (!c) continue;
    if (*c == '-' || *c == '_' || core::is_unicode_letter_or_digit(*c)) append_utf8(out, *c);
  }
  return out;
}

// Logged only when a worker breaks an invariant; detection itself logs nothing.
constexpr std::string_view kLogTarget = "kestrum_launcher_native::install::linux";
// How many "flatpak info" questions run at once.
constexpr std::size_t kFlatpakInfoWorkers = 4;

// The order counts twice: it is the preference among package kinds in `unmanaged_copy`, and the
// position of a kind here is its index into the sets of `KnownPackageNames`.
constexpr std::array<CopyKind, 4> kPackageKinds = {CopyKind::DebianPackage, CopyKind::RpmPackage,
                                                   CopyKind::PacmanPackage, CopyKind::FlatpakApp};

// The launcher's own product is not part of `products`, so it is visited separately; without it
// the launcher's package would be filtered out of the query's result.
template <typename Visit>
void for_each_known_product(const BrandProfile& profile, Visit visit) {
  for (const ProfileProduct& product : profile.products) visit(product);
  if (profile.launcher_product) visit(*profile.launcher_product);
}

// Every package name the profile knows, per package kind, gathered once so
// that sorting out a tool's whole output costs one lookup per line.
class KnownPackageNames {
 public:
  // Builds one set per kind, since the same product has different names under different package
  // managers. Names shared by several products collapse into one entry, which is enough for a yes
  // or no answer.
  explicit KnownPackageNames(const BrandProfile& profile) {
    for (std::size_t k = 0; k < kPackageKinds.size(); ++k) {
      for_each_known_product(profile, [&](const ProfileProduct& product) {
        for (std::string& name : package_name_candidates(product, kPackageKinds[k], profile)) {
          names_[k].insert(std::move(name));
        }
      });
    }
  }

  bool contains(std::string_view name, CopyKind kind) const {
    // A kind that is not in the list makes find return the end, so `k` becomes 4, one past the
    // last set; the size test on the next line must therefore come before the indexing.
    const auto k = static_cast<std::size_t>(std::ranges::find(kPackageKinds, kind) - kPackageKinds.begin());
    return k < kPackageKinds.size() && names_[k].contains(std::string(name));
  }

 private:
  std::array<std::unordered_set<std::string>, kPackageKinds.size()> names_;
};

// Moves the matching packages to the end of `out` in the order the tool printed them, which later
// decides between two entries of the same name and kind.
void keep_known(std::vector<SystemPackage>& out, std::vector<SystemPackage> found, const KnownPackageNames& known) {
  for (SystemPackage& package : found) {
    if (known.contains(package.name, package.kind)) out.push_back(std::move(package));
  }
}

// Shared by "flatpak list" and "flatpak info", so that a version is asked for the same
// architecture the app was listed under.
std::string flatpak_arch_argument() { return fmt::format("--arch={}", kFlatpakArch); }

// Follows symbolic links, so a link to a regular file counts. The error code overload turns a
// missing or unreadable path into false instead of an exception.
bool is_ordinary_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Highest version first, finds without one last; equal ones keep their order.
void sort_newest_first(std::vector<FoundAppImage>& finds) {
  std::ranges::stable_sort(finds, [](const FoundAppImage& a, const FoundAppImage& b) {
    // Two finds without a version compare as equal, as a strict weak ordering demands. The finds
    // none, 1.2, none, 2.0 come out as 2.0, 1.2, none, none.
    if (!a.version || !b.version) return a.version.has_value() && !b.version.has_value();
    return core::compare_precedence(*a.version, *b.version) == std::strong_ordering::greater;
  });
}

// The id and the program names as they stand; unlike `product_program_names` it adds nothing
// derived from the display name.
std::vector<std::string> appimage_names(const ProfileProduct& product) {
  std::vector<std::string> names{std::string(product.id)};
  for (std::string_view name : product.program_names) names.emplace_back(name);
  return names;
}

// What a program's "--version" says: the first word after one of `names`
// (ASCII case ignored) read leniently, else the whole text as a package
// manager would print it.
std::optional<Version> read_version_output(std::string_view output, std::span<const std::string> names) {
  // With the name "qostudio" the text "QoStudio 1.4.2 beta" gives the word "1.4.2". "qostudio-cli
  // 1.0" does not match that name, because a space must follow it, and goes on to the last step as
  // a whole.
  const std::string_view text = core::trim_unicode_white_space(output);
  for (const std::string& name : names) {
    // Requires at least one character after the name, which keeps the index `text[name.size()]`
    // below in range. An empty name would match every text.
    if (name.empty() || text.size() <= name.size()) continue;
    if (!equals_ignoring_ascii_case(text.substr(0, name.size()), name) || !is_word_space(text[name.size()])) continue;
    std::size_t at = name.size();
    // A word that does not read as a version does not end the search: when one name is the
    // beginning of a longer one, the longer one still gets its turn.
    if (auto version = core::parse_version(next_word(text, at, is_word_space))) return version;
  }
  return core::parse_package_version(text);
}

std::optional<Version> probe_program_version(const fs::path& program, std::span<const std::string> names) {
  // Only a program at an absolute path is started: a name that PATH's empty
  // or relative entries found would run whatever sits in the working folder.
  const std::string text = program.native();
  if (!program.is_absolute() || !is_valid_utf8(text)) return std::nullopt;
  // Starts the found program itself, so the wait is bounded by the time limit. A failed run costs
  // the version alone; `unmanaged_copy` still reports the copy.
  auto output = run_command_captured(text, {"--version"}, kVersionProbeTimeLimit);
  if (!output) return std::nullopt;
  return read_version_output(*output, names);
}

// Where `find_per_user_program` looks, in order: PATH's entries (an empty one
// is the working folder), "/usr/bin", "/usr/local/bin", the home folder's
// ".local/bin". A folder named twice is looked in once: the second look
// could only repeat the first one's answer.
std::vector<fs::path> program_folders() {
  std::vector<fs::path> folders;
  // Compares the paths as written, without resolving links, so two spellings of one folder can
  // both stay in the list; that costs a second look but changes no answer.
  const auto add = [&](fs::path folder) {
    if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(std::move(folder));
  };
  // An unset PATH adds nothing, whereas an empty one adds a single empty entry. "/a::/b" gives
  // "/a", "" and "/b"; for the last entry `colon` is npos and substr takes the rest.
  if (const char* path_variable = std::getenv("PATH")) {
    std::string_view entries = path_variable;
    while (true) {
      const std::size_t colon = entries.find(':');
      add(fs::path(entries.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      entries.remove_prefix(colon + 1);
    }
  }
  // These follow PATH's entries, so PATH's order wins, yet they are searched even when PATH is
  // unset or does not name them.
  for (std::string_view folder : {kFallbackProgramFolder, std::string_view("/usr/local/bin")}) {
    add(system_path(folder));
  }
  if (auto home = user_home_dir()) add(*home / ".local/bin");
  return folders;
}

std::optional<fs::path> first_in_folders(std::span<const fs::path> folders, std::string_view name) {
  for (const fs::path& folder : folders) {
    // An empty folder gives a relative path such as "qomail", looked up in the working folder.
    // Such a find can be reported, but `probe_program_version` does not start it.
    fs::path candidate = folder / name;
    if (is_ordinary_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// The first of the product's program names found by `find_per_user_program`;
// the folders are read once for all the names.
std::optional<fs::path> first_program_found(const ProfileProduct& product, const BrandProfile& profile) {
  const std::vector<fs::path> folders = program_folders();
  // Names are the outer loop, so an earlier name found in the last folder wins over a later name
  // found in the first.
  for (const std::string& name : product_program_names(product, profile)) {
    if (auto found = first_in_folders(folders, name)) return found;
  }
  return std::nullopt;
}

// The product's package as a copy. `find_program` gives the first of its
// programs found by name; it is asked only for a package that is not a Flatpak.
template <typename FindProgram>
std::optional<InstalledCopy> package_copy(const ProfileProduct& product, std::span<const SystemPackage> packages,
                                          std::span<const CopyKind> kinds, const BrandProfile& profile,
                                          FindProgram find_program) {
  std::optional<SystemPackage> package = find_installed_package(product, packages, kinds, profile);
  if (!package) return std::nullopt;
  // A version text that cannot be parsed leaves the version empty; the package still counts as
  // installed.
  InstalledCopy copy{.kind = package->kind, .version = core::parse_package_version(package->version)};
  if (package->kind == CopyKind::FlatpakApp) {
    // For a Flatpak the location is the application id, not a path, so code that reads `location`
    // must look at the kind first.
    copy.location = core::product_app_id(profile, product);
  } else if (std::optional<fs::path> program = find_program()) {
    copy.location = program->string();
  } else {
    // An assumed path for a package whose program was not found under any known name; nothing here
    // checks that the file exists.
    copy.location = fmt::format("{}/{}", kFallbackProgramFolder, product.id);
  }
  // Keeps the name the tool reported, which may differ from the product id, as "qostudio-bin"
  // does. It is moved out last, after the other fields of the package have been read.
  copy.package_name = std::move(package->name);
  return copy;
}

// `detect_unmanaged_install`'s order; `find_appimages` and `find_program` are
// asked only when the step before found nothing.
template <typename FindAppImages, typename FindProgram>
std::optional<InstalledCopy> unmanaged_copy(const ProfileProduct& product, std::span<const SystemPackage> packages,
                                            const BrandProfile& profile, FindAppImages find_appimages,
                                            FindProgram find_program) {
  // The list arrives newest first, so the front is the highest version, or a find without a
  // version when none has one.
  if (std::vector<FoundAppImage> found = find_appimages(); !found.empty()) {
    return InstalledCopy{.kind = CopyKind::AppImage, .location = found.front().path.string(),
                         .version = std::move(found.front().version)};
  }
  if (auto copy = package_copy(product, packages, kPackageKinds, profile, find_program)) return copy;
  // `package_copy` asks for the program only when it has a package, and then it returns a copy, so
  // the search for programs runs at most once per call.
  std::optional<fs::path> path = find_program();
  if (!path) return std::nullopt;
  std::vector<std::string> version_names = product_program_names(product, profile);
  // A program may introduce itself by its display name, spaces included, as in "Qo Studio 2.1";
  // the program names hold that name at most in its reduced form "QoStudio".
  version_names.emplace_back(product.name);
  return InstalledCopy{.kind = CopyKind::SystemBinary, .location = path->string(),
                       .version = probe_program_version(*path, version_names)};
}

}  // namespace

// Translates how a copy was found into the kind of download it corresponds to. None means that no
// kind can be told: a recorded copy without its record, or a pacman package, which has no
// counterpart in `PackageKind`.
std::optional<PackageKind> copy_package_kind(const InstalledCopy& copy, const Record* record) {
  switch (copy.kind) {
    case CopyKind::Recorded:
      if (record) return record->kind;
      return std::nullopt;
    case CopyKind::MacApplication: return PackageKind::Dmg;
    case CopyKind::WindowsInstaller: return PackageKind::Msi;
    case CopyKind::DebianPackage: return PackageKind::Deb;
    case CopyKind::RpmPackage: return PackageKind::Rpm;
    case CopyKind::PacmanPackage: return std::nullopt;
    case CopyKind::FlatpakApp: return PackageKind::Flatpak;
    case CopyKind::AppImage: return PackageKind::AppImage;
    // A program found by name alone carries no trace of its packaging and is treated as unpacked
    // from an archive.
    case CopyKind::SystemBinary: return PackageKind::TarGz;
  }
  return std::nullopt;
}

// Expects "name|status|version", the format `query_system_packages` asks for:
// "qostudio:amd64|installed|1.4.2-1" gives the name "qostudio" and the version "1.4.2-1".
std::vector<SystemPackage> read_dpkg_query_output(std::string_view output) {
  std::vector<SystemPackage> packages;
  for_each_line(output, [&](std::string_view line) {
    const std::size_t first = line.find('|');
    if (first == std::string_view::npos) return;
    const std::size_t second = line.find('|', first + 1);
    if (second == std::string_view::npos) return;
    // dpkg also lists packages that were removed but left their configuration files behind; their
    // status differs, and they must not count as installed.
    if (line.substr(first + 1, second - first - 1) != "installed") return;
    // Cuts an architecture suffix off the name. A version with an epoch such as "1:2.0" also holds
    // a colon, but that one lies behind the first bar, so the smaller position is the bar; with no
    // colon at all npos loses as well.
    const std::string_view name = line.substr(0, std::min(first, line.find(':')));
    const std::string_view rest = line.substr(second + 1);
    packages.push_back({std::string(name), std::string(rest.substr(0, rest.find('|'))), CopyKind::DebianPackage});
  });
  return packages;
}

std::vector<SystemPackage> read_rpm_output(std::string_view output) {
  std::vector<SystemPackage> packages;
  for_each_line(output, [&](std::string_view line) {
    const std::size_t bar = line.find('|');
    // Skips lines that are not in the requested "name|version" form, such as a message printed
    // among the packages.
    if (bar == std::string_view::npos) return;
    packages.push_back({std::string(line.substr(0, bar)), std::string(line.substr(bar + 1)), CopyKind::RpmPackage});
  });
  return packages;
}

std::vector<SystemPackage> read_pacman_output(std::string_view output) {
  std::vector<SystemPackage> packages;
  for_each_line(output, [&](std::string_view line) {
    std::size_t at = 0;
    const std::string_view name = next_word(line, at, is_pacman_space);
    const std::string_view version = next_word(line, at, is_pacman_space);
    // Testing the version is enough: a line without a name has no second word either.
    // "qostudio-bin 1.4.2-1" gives both words, and anything after them is ignored.
    if (version.empty()) return;
    packages.push_back({std::string(name), std::string(version), CopyKind::PacmanPackage});
  });
  return packages;
}

// Unlike the other readers this one keeps an entry without a version, because
// `query_system_packages` asks "flatpak info" for it afterwards.
std::vector<SystemPackage> read_flatpak_list_output(std::string_view output) {
  std::vector<SystemPackage> packages;
  for_each_line(output, [&](std::string_view line) {
    const std::size_t tab = line.find('\t');
    const std::string_view name = core::trim_unicode_white_space(line.substr(0, tab));
    if (name.empty()) return;
    std::string_view version;
    if (tab != std::string_view::npos) {
      const std::string_view rest = line.substr(tab + 1);
      version = core::trim_unicode_white_space(rest.substr(0, rest.find('\t')));
    }
    packages.push_back({std::string(name), std::string(version), CopyKind::FlatpakApp});
  });
  return packages;
}

std::optional<std::string> read_flatpak_info_version(std::string_view output) {
  constexpr std::string_view kLabel = "Version:";
  std::optional<std::string> version;
  // `for_each_line` cannot be stopped early, so the flag makes the first "Version:" line final. It
  // is set even when that line has no value, and the result is then none.
  bool seen = false;
  for_each_line(output, [&](std::string_view line) {
    if (seen) return;
    const std::string_view trimmed = core::trim_unicode_white_space(line);
    if (!trimmed.starts_with(kLabel)) return;
    seen = true;
    const std::string_view rest = core::trim_unicode_white_space(trimmed.substr(kLabel.size()));
    if (!rest.empty()) version = std::string(rest);
  });
  return version;
}

// Gives the known packages in the order dpkg, rpm, pacman, Flatpak, each tool's entries in its own
// order. Packages the profile cannot name are left out, so the result is no full list of what is
// installed.
std::vector<SystemPackage> query_system_packages(const BrandProfile& profile) {
  // The tools read their own databases and share nothing, so they run at the
  // same time, each within its own limit; what they found is put together in
  // the fixed tool order afterwards. The known names are gathered meanwhile.
  std::vector<std::function<std::vector<SystemPackage>()>> tools;
  tools.emplace_back([] {
    auto out = run_command_captured("dpkg-query", {"-W", "-f", "${Package}|${db:Status-Status}|${Version}\n"},
                                    kPackageToolTimeLimit);
    return out ? read_dpkg_query_output(*out) : std::vector<SystemPackage>();
  });
  tools.emplace_back([] {
    auto out = run_command_captured("rpm", {"-qa", "--qf", "%{NAME}|%{VERSION}\n"}, kPackageToolTimeLimit);
    return out ? read_rpm_output(*out) : std::vector<SystemPackage>();
  });
  tools.emplace_back([] {
    std::error_code error;
    // Without pacman's database folder there is nothing to list, and no process is started.
    if (!fs::is_directory(system_path(kPacmanDatabaseFolder), error)) return std::vector<SystemPackage>();
    auto out = run_command_captured("pacman", {"-Q"}, kPackageToolTimeLimit);
    return out ? read_pacman_output(*out) : std::vector<SystemPackage>();
  });
  // Has to stay the last tool, since the code below takes the last list apart from the others to
  // fill in versions.
  tools.emplace_back([] {
    auto out = run_flatpak_captured({"list", "--app", flatpak_arch_argument(), "--columns=application,version"},
                                    kPackageToolTimeLimit);
    return out ? read_flatpak_list_output(*out) : std::vector<SystemPackage>();
  });

  std::optional<KnownPackageNames> known;
  // Read beforehand because the order in which arguments are evaluated is unspecified: inside the
  // call the vector might already have been moved from.
  const std::size_t tool_count = tools.size();
  // `known` is filled by the callback while the tools run and is dereferenced right after, so the
  // call must not return before the callback is done.
  auto lists = run_scoped_beside<std::vector<SystemPackage>>(std::move(tools), kLogTarget, tool_count,
                                                            [&] { known.emplace(profile); });
  // A tool whose worker failed found nothing, like a tool that failed.
  const auto found = [&](std::size_t tool) {
    // Moves the list out, so each tool's result can be taken once.
    return lists[tool] ? std::move(*lists[tool]) : std::vector<SystemPackage>();
  };
  std::vector<SystemPackage> result;
  for (std::size_t tool = 0; tool + 1 < lists.size(); ++tool) keep_known(result, found(tool), *known);

  // The Flatpak list, last, still waits for the versions "flatpak info" gives.
  std::vector<SystemPackage> apps = found(lists.size() - 1);
  // Holds pointers into `apps`, which must neither grow nor be moved from until the versions are
  // written back.
  std::vector<SystemPackage*> unversioned;
  for (SystemPackage& app : apps) {
    // Asks just about apps the profile knows; otherwise every foreign app without a version would
    // cost a process of its own.
    if (app.version.empty() && known->contains(app.name, app.kind)) unversioned.push_back(&app);
  }
  std::vector<std::function<std::optional<std::string>()>> questions;
  for (const SystemPackage* app : unversioned) {
    // Each question carries its own copy of the name, so the workers do not read `apps`.
    questions.emplace_back([name = app->name]() -> std::optional<std::string> {
      auto info = run_flatpak_captured({"info", flatpak_arch_argument(), name}, kPackageToolTimeLimit);
      return info ? read_flatpak_info_version(*info) : std::nullopt;
    });
  }
  auto versions = run_scoped(std::move(questions), kLogTarget, kFlatpakInfoWorkers);
  for (std::size_t i = 0; i < unversioned.size(); ++i) {
    // The outer optional is empty when the worker failed, the inner one when no version was found.
    // Either way the app keeps its empty version and stays in the list.
    if (versions[i] && *versions[i]) unversioned[i]->version = std::move(**versions[i]);
  }
  keep_known(result, std::move(apps), *known);
  return result;
}

// Builds the candidate names anew for each product until one matches, which suits a single
// question; `KnownPackageNames` serves whole lists. Kinds outside `kPackageKinds` are answered
// here too, through the default names.
bool is_known_product_package(const BrandProfile& profile, std::string_view name, CopyKind kind) {
  bool known = false;
  for_each_known_product(profile, [&](const ProfileProduct& product) {
    if (known) return;
    const std::vector<std::string> names = package_name_candidates(product, kind, profile);
    known = std::ranges::find(names, name) != names.end();
  });
  return known;
}

// The order is the order of preference, since `find_installed_package` takes the first candidate
// that is installed. Changing the names here also changes what `query_system_packages` lets
// through.
std::vector<std::string> package_name_candidates(const ProfileProduct& product, CopyKind kind,
                                                 const BrandProfile& profile) {
  std::vector<std::string> names;
  switch (kind) {
    case CopyKind::DebianPackage:
    case CopyKind::RpmPackage:
      names.emplace_back(product.id);
      for (std::string_view name : product.program_names) names.emplace_back(name);
      names.push_back(core::product_app_id(profile, product));
      break;
    case CopyKind::PacmanPackage: {
      // Adds the usual suffixes of Arch user packages for prebuilt and development versions:
      // "qomail" gives "qomail", "qomail-bin" and "qomail-git". The derived names added further
      // down do not get these forms.
      auto add_forms = [&](std::string_view name) {
        names.emplace_back(name);
        names.push_back(fmt::format("{}-bin", name));
        names.push_back(fmt::format("{}-git", name));
      };
      add_forms(product.id);
      for (std::string_view name : product.program_names) add_forms(name);
      names.push_back(core::product_app_id(profile, product));
      break;
    }
    case CopyKind::FlatpakApp:
      names.push_back(core::product_app_id(profile, product));
      break;
    default:
      names.emplace_back(product.id);
      for (std::string_view name : product.program_names) names.emplace_back(name);
      break;
  }
  const bool derives =
      kind == CopyKind::DebianPackage || kind == CopyKind::RpmPackage || kind == CopyKind::PacmanPackage;
  // Names derived from display names are less exact than ids, so they come last, and a profile
  // that is not publishable matches by its exact names alone.
  if (derives && profile.publishable) {
    append_derived_package_names(names, product.name);
    for (std::string_view name : product.package_names) append_derived_package_names(names, name);
  }
  return names;
}

std::optional<SystemPackage> find_installed_package(const ProfileProduct& product,
                                                    std::span<const SystemPackage> packages,
                                                    std::span<const CopyKind> kinds, const BrandProfile& profile) {
  // The kind decides first, then the candidate's place, then the order of the list: with Debian
  // before Flatpak in `kinds`, a Debian package wins whatever its position in `packages`.
  for (CopyKind kind : kinds) {
    for (const std::string& candidate : package_name_candidates(product, kind, profile)) {
      for (const SystemPackage& package : packages) {
        if (package.kind == kind && package.name == candidate) return package;
      }
    }
  }
  return std::nullopt;
}

// Does both searches at once, without the shortcuts of `unmanaged_copy`, so that several later
// questions about the product can be answered without reading the folders again.
ProductFiles look_for_product_files(const ProfileProduct& product, const BrandProfile& profile) {
  const std::vector<fs::path> folders = appimage_folders();
  return ProductFiles{list_appimages(product, folders), first_program_found(product, profile)};
}

std::optional<InstalledCopy> system_package_install(const ProfileProduct& product,
                                                    std::span<const SystemPackage> packages,
                                                    std::span<const CopyKind> kinds, const BrandProfile& profile) {
  return package_copy(product, packages, kinds, profile, [&] { return first_program_found(product, profile); });
}

// Reads the program from `files`, which must have been gathered for the same product and profile;
// nothing here checks that.
std::optional<InstalledCopy> system_package_install(const ProfileProduct& product,
                                                    std::span<const SystemPackage> packages,
                                                    std::span<const CopyKind> kinds, const ProductFiles& files,
                                                    const BrandProfile& profile) {
  return package_copy(product, packages, kinds, profile, [&] { return files.program; });
}

std::optional<InstalledCopy> detect_unmanaged_install(const ProfileProduct& product,
                                                      std::span<const SystemPackage> packages,
                                                      const BrandProfile& profile) {
  // The searches are passed as functions, so a found AppImage spares the search for programs.
  return unmanaged_copy(
      product, packages, profile, [&] { return list_appimages(product, appimage_folders()); },
      [&] { return first_program_found(product, profile); });
}

std::optional<InstalledCopy> detect_unmanaged_install(const ProfileProduct& product,
                                                      std::span<const SystemPackage> packages,
                                                      const ProductFiles& files, const BrandProfile& profile) {
  // The list is returned as a copy because `unmanaged_copy` moves the version out of its first
  // element, and `files` must stay usable.
  return unmanaged_copy(
      product, packages, profile, [&] { return files.appimages; }, [&] { return files.program; });
}

std::optional<fs::path> find_per_user_program(std::string_view name) {
  return first_in_folders(program_folders(), name);
}

// The order settles ties: of two AppImages with equal versions, `list_appimages` puts the one from
// the earlier folder first. Without a home folder the list is empty, and so is every search over
// it.
std::vector<fs::path> appimage_folders() {
  auto home = user_home_dir();
  if (!home) return {};
  return {*home / "Applications", *home / "AppImages", *home / ".local/bin"};
}

std::vector<FoundAppImage> list_appimages(const ProfileProduct& product, std::span<const fs::path> folders) {
  const std::vector<std::string> names = appimage_names(product);
  std::vector<FoundAppImage> result;
  for (const fs::path& folder : folders) {
    std::vector<FoundAppImage> finds;
    std::error_code error;
    // A folder that is missing or unreadable sets the error and ends the loop before its first
    // step. An error midway ends it too, with the finds made so far kept.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      if (auto found = parse_appimage_name(it->path(), names)) finds.push_back(std::move(*found));
    }
    sort_newest_first(finds);
    result.insert(result.end(), std::make_move_iterator(finds.begin()), std::make_move_iterator(finds.end()));
  }
  // Merges the folders by version. With 1.2 in "Applications" and 2.0 and 1.2 in ".local/bin" the
  // order is 2.0, then the 1.2 of "Applications", then the other 1.2.
  sort_newest_first(result);
  return result;
}

std::optional<FoundAppImage> parse_appimage_name(const fs::path& entry, std::span<const std::string> appimage_names) {
  constexpr std::string_view kSuffix = ".AppImage";
  const std::string file_name = entry.filename().string();
  // The length is tested first, as the subtraction would otherwise wrap around for names shorter
  // than the suffix.
  if (file_name.size() < kSuffix.size() ||
      !equals_ignoring_ascii_case(std::string_view(file_name).substr(file_name.size() - kSuffix.size()), kSuffix)) {
    return std::nullopt;
  }
  const std::string_view stem = std::string_view(file_name).substr(0, file_name.size() - kSuffix.size());
  FoundAppImage found{.path = entry};
  // A file named just like the product, such as "qostudio.appimage", is accepted without a version
  // and therefore sorts behind those that have one.
  const bool bare = std::ranges::any_of(appimage_names, [&](const std::string& name) {
    return equals_ignoring_ascii_case(stem, name);
  });
  if (!bare) {
    // The suffix is put back in its usual spelling, so a file ending in ".appimage" is classified
    // like one ending in ".AppImage". Names for another platform or package kind are refused
    // below.
    const auto parts = core::classify_asset_name(fmt::format("{}{}", stem, kSuffix), appimage_names);
    if (!parts || parts->kind != PackageKind::AppImage || !parts->platform.starts_with("linux-")) return std::nullopt;
    found.version = core::parse_version(parts->version);
  }
  // Left to the end so that the disk is asked only about entries whose name fits; it refuses
  // folders and dangling links.
  if (!is_ordinary_file(entry)) return std::nullopt;
  return found;
}

// Looks in "Applications" alone, not in the other folders of `appimage_folders`, so AppImages
// elsewhere do not appear. The paths come newest first.
std::vector<fs::path> list_placed_appimages(const ProfileProduct& product) {
  auto home = user_home_dir();
  if (!home) return {};
  const std::array<fs::path, 1> folder = {*home / "Applications"};
  std::vector<fs::path> paths;
  for (FoundAppImage& found : list_appimages(product, folder)) paths.push_back(std::move(found.path));
  return paths;
}

std::vector<std::string> product_program_names(const ProfileProduct& product, const BrandProfile& profile) {
  std::vector<std::string> names{std::string(product.id)};
  for (std::string_view name : product.program_names) names.emplace_back(name);
  if (profile.publishable) {
    auto add = [&](std::string_view text) {
      // Letter case is kept, unlike in package names, since program files are looked up by exact
      // name: "Qo Studio" gives "QoStudio". A text with nothing usable reduces to an empty name,
      // which would point at the folder itself.
      std::string reduced = reduce_to_program_name(text);
      if (!reduced.empty()) append_unique(names, std::move(reduced));
    };
    add(product.name);
    for (std::string_view name : product.package_names) add(name);
  }
  return names;
}

// None means the change may go ahead; otherwise the text is the message that refuses it. A Debian
// copy refuses a request for an AppImage, while a plain program lets an archive through.
std::optional<std::string> check_kind_change(const std::optional<InstalledCopy>& copy, const Record* record,
                                             PackageKind requested) {
  if (!copy) return std::nullopt;
  const std::optional<PackageKind> installed = copy_package_kind(*copy, record);
  // A copy whose kind cannot be told, such as a pacman package, does not block the request.
  if (!installed || *installed == requested) return std::nullopt;
  return fmt::format("This product is installed as {}. Remove that installation before changing to {}.",
                     package_kind_label(*installed), package_kind_label(requested));
}

}  // namespace qo::native::install
