/*
 * Lists the graphics adapters of a Linux machine by joining two sources. The sysfs card folders
 * are read first and give one adapter per usable PCI card, named from its numeric identifiers. If
 * `lspci` can be found and run, its entries then lead the result: each takes the place of the
 * sysfs adapter it matches, by address or else by vendor, and the adapters left over follow. Both
 * sources pass addresses through `normalize_pci_address`, so plain string comparison can match and
 * sort them.
 */
#include "qorvel-machine/display_adapters.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/child_process.h"
#include "core/code_points.h"
#include "core/unicode_text.h"

namespace qo::machine {
namespace {

constexpr std::string_view kDrmFolder = "/sys/class/drm";
constexpr std::size_t kIdFileLimit = 4096;
constexpr std::size_t kMaxVendorChars = 256;

constexpr std::string_view kNoteDrmUnreadable = "Linux display adapter information could not be read";
constexpr std::string_view kNoteEntryUnreadable = "Linux display adapter directory entry could not be read";
constexpr std::string_view kNoteIdsUnreadable = "Linux display adapter PCI identifiers could not be read";
constexpr std::string_view kNoteIdsUnrecognized = "Linux display adapter PCI identifiers were not recognized";
constexpr std::string_view kNoteNoLocation = "Linux display adapter PCI location was unavailable";

// The address serves only for sorting and matching and is dropped from the result; it is empty
// when the device folder's real name is no PCI address.
struct DisplayAdapter {
  std::optional<std::string> address;
  Gpu gpu;
};

// At least one digit must follow the prefix: "card0" passes, while "card" and a connector such as
// "card0-HDMI-A-1" do not.
bool is_card_name(std::string_view name) {
  if (name.size() < 5 || name.substr(0, 4) != "card") return false;
  return std::all_of(name.begin() + 4, name.end(), core::is_ascii_digit);
}

// Counts code points rather than bytes, so text outside ASCII does not reach the vendor limit
// sooner.
std::size_t char_count(std::string_view utf8) {
  std::u32string cps;
  core::decode_utf8(utf8, cps);
  return cps.size();
}

// Splits one listing line into words the way a shell would; nothing when the
// line must be ignored (a control character, an open quote, a final backslash).
std::optional<std::vector<std::string>> shell_words(std::string_view line) {
  std::u32string cps;
  if (!core::decode_utf8(line, cps)) return std::nullopt;
  std::vector<std::string> words;
  std::u32string word;
  // Kept apart from `word` being empty, since an empty pair of quotes must still yield a word and
  // hold its column.
  bool in_word = false;
  bool quoted = false;
  auto append = [&](char32_t c) {
    word.push_back(c);
    in_word = true;
  };
  auto finish = [&] {
    if (!in_word) return;
    words.push_back(core::encode_utf8(word));
    word.clear();
    in_word = false;
  };
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    // Tested before the quote and alike inside and outside quotes, so an escaped quote becomes
    // text and does not toggle `quoted`.
    if (c == '\\') {
      if (i + 1 == cps.size()) return std::nullopt;
      const char32_t next = cps[++i];
      if (core::is_control_character(next)) return std::nullopt;
      append(next);
    } else if (c == '"') {
      // Quotes may open and close in mid-word: `ab"c d"e` gives the single word `abc de`.
      quoted = !quoted;
      in_word = true;  // "" is an empty word
    } else if (!quoted && core::is_unicode_white_space(c)) {
      // White space is tested before control characters, so a tab between words separates them,
      // while a tab inside quotes falls to the next branch and discards the line.
      finish();
    } else if (core::is_control_character(c)) {
      return std::nullopt;
    } else {
      append(c);
    }
  }
  if (quoted) return std::nullopt;
  finish();
  return words;
}

std::optional<LspciEntry> entry_from_line(std::string_view line) {
  auto words = shell_words(line);
  if (!words) return std::nullopt;
  // Options such as `-r02` can stand between the columns, so they go before columns are taken by
  // position. Empty words stay, or later columns would shift.
  std::erase_if(*words, [](const std::string& w) { return !w.empty() && w.front() == '-'; });
  if (words->size() < 4) return std::nullopt;
  auto address = normalize_pci_address((*words)[0]);
  if (!address) return std::nullopt;
  const std::string cls = core::ascii_lower((*words)[1]);
  if (cls != "vga compatible controller" && cls != "display controller" && cls != "3d controller") {
    return std::nullopt;
  }
  auto vendor = printable_text((*words)[2]);
  if (!vendor || char_count(*vendor) > kMaxVendorChars) return std::nullopt;
  auto device = bounded_printable_text((*words)[3]);
  if (!device) return std::nullopt;
  return LspciEntry{std::move(*address), std::move(*vendor), std::move(*device)};
}

std::vector<DisplayAdapter> sysfs_adapters(std::vector<std::string>& notes, const SystemRoot& root) {
  std::vector<DisplayAdapter> adapters;
  const auto entries = root.list(kDrmFolder);
  if (!entries) {
    push_note_once(notes, kNoteDrmUnreadable);
    return adapters;
  }
  for (const auto& entry : *entries) {
    if (!entry.readable) {
      push_note_once(notes, kNoteEntryUnreadable);
      continue;
    }
    if (!core::is_utf8(entry.name) || !is_card_name(entry.name)) continue;
    const std::string device_dir = fmt::format("{}/{}/device", kDrmFolder, entry.name);
    const std::string vendor_file = device_dir + "/vendor";
    const std::string device_file = device_dir + "/device";
    // A card without these files is not a PCI device.
    if (!root.has_file_info(vendor_file) && !root.has_file_info(device_file)) continue;
    const auto vendor_text = root.read(vendor_file, kIdFileLimit);
    const auto device_text = root.read(device_file, kIdFileLimit);
    if (!vendor_text || !device_text) {
      push_note_once(notes, kNoteIdsUnreadable);
      continue;
    }
    const auto vendor_id = parse_pci_id(*vendor_text);
    const auto device_id = parse_pci_id(*device_text);
    if (!vendor_id || !device_id) {
      push_note_once(notes, kNoteIdsUnrecognized);
      continue;
    }
    DisplayAdapter adapter;
    const auto vendor = pci_vendor_name(*vendor_id);
    // Identifiers 8086 and 9a49 give "Intel GPU (PCI 8086:9a49)". For an unlisted vendor
    // `gpu.vendor` stays unset, which keeps the adapter out of the vendor fallback in
    // `probe_display_adapters`.
    adapter.gpu.name = fmt::format("{} GPU (PCI {:04x}:{:04x})", vendor ? *vendor : "Unknown vendor", *vendor_id,
                                   *device_id);
    if (vendor) adapter.gpu.vendor = std::string(*vendor);
    const auto location = root.real_name(device_dir);
    adapter.address = location ? normalize_pci_address(*location) : std::nullopt;
    if (!adapter.address) push_note_once(notes, kNoteNoLocation);
    adapters.push_back(std::move(adapter));
  }
  // Adapters without an address come first, in listing order because the sort is stable. The rest
  // ascend by address; text order equals numeric order because normalized addresses have fixed
  // width and lower-case digits.
  std::stable_sort(adapters.begin(), adapters.end(), [](const DisplayAdapter& a, const DisplayAdapter& b) {
    if (!a.address || !b.address) return !a.address && b.address.has_value();
    return *a.address < *b.address;
  });
  return adapters;
}

}  // namespace

// The returned view points at a string literal, so it stays valid for the whole run.
std::optional<std::string_view> pci_vendor_name(std::uint16_t vendor_id) {
  static constexpr std::array<std::pair<std::uint16_t, std::string_view>, 10> kVendors = {{
      {0x1002, "AMD"},
      {0x106b, "Apple"},
      {0x10de, "NVIDIA"},
      {0x13b5, "Arm"},
      {0x1414, "Microsoft"},
      {0x15ad, "VMware"},
      {0x17cb, "Qualcomm"},
      {0x1a03, "ASPEED"},
      {0x1af4, "Red Hat"},
      {0x8086, "Intel"},
  }};
  for (const auto& [id, name] : kVendors) {
    if (id == vendor_id) return name;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> parse_pci_id(std::string_view raw) {
  if (!core::is_utf8(raw)) return std::nullopt;
  std::string_view t = core::trim_unicode_white_space(raw);
  if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.remove_prefix(2);
  if (t.size() != 4 || !std::all_of(t.begin(), t.end(), core::is_ascii_hex)) return std::nullopt;
  // Exactly four digits cannot overflow 16 bits: "0x8086" plus a newline is cut to "8086" and runs
  // through 8, 128 and 2056 to 32902.
  std::uint16_t value = 0;
  for (char c : t) {
    value = static_cast<std::uint16_t>(value * 16 + hex_digit_value(c));
  }
  return value;
}

std::optional<std::string> normalize_pci_address(std::string_view raw) {
  std::string t(raw);
  // "00:02.0" has 7 characters and becomes "0000:00:02.0", whose colons stand at 4 and 7 and whose
  // dot stands at 10. A domain of more than four digits fails the length test.
  if (t.size() == 7) t = "0000:" + t;
  if (t.size() != 12) return std::nullopt;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool ok = i == 4 || i == 7 ? t[i] == ':' : i == 10 ? t[i] == '.' : core::is_ascii_hex(t[i]);
    if (!ok) return std::nullopt;
  }
  return core::ascii_lower(t);
}

std::vector<LspciEntry> lspci_display_entries(std::string_view listing) {
  std::vector<LspciEntry> entries;
  for (std::string_view line : core::split_lines(listing)) {
    if (auto entry = entry_from_line(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::vector<Gpu> probe_display_adapters(std::vector<std::string>& notes, const ProbeSystem& system) {
  std::vector<DisplayAdapter> remaining = sysfs_adapters(notes, system.root);
  std::vector<Gpu> result;

  auto path = system.env ? system.env("PATH") : std::nullopt;
  // A search path that is not UTF-8 counts as none, which leaves the sysfs adapters as the whole
  // result.
  if (path && !core::is_utf8(*path)) path.reset();
  if (path && regular_file_on_search_path("lspci", *path) && system.run) {
    if (auto listing = system.run("lspci", {"-D", "-mm"}, notes)) {
      for (auto& entry : lspci_display_entries(*listing)) {
        // An adapter without an address never equals an entry's address, so it can only be matched
        // by the fallback below.
        auto found = std::find_if(remaining.begin(), remaining.end(),
                                  [&](const DisplayAdapter& a) { return a.address == entry.address; });
        if (found == remaining.end()) {
          const std::string vendor_text = core::ascii_lower(entry.vendor);
          // Limited to adapters without an address, since one with a different address is another
          // card. The short name is sought within the long one: "intel" occurs in "intel
          // corporation".
          found = std::find_if(remaining.begin(), remaining.end(), [&](const DisplayAdapter& a) {
            return !a.address && a.gpu.vendor &&
                   vendor_text.find(core::ascii_lower(*a.gpu.vendor)) != std::string::npos;
          });
        }
        // Removing the match lets it stand for one entry only, so two equal cards need two entries
        // before both are gone.
        if (found != remaining.end()) remaining.erase(found);
        result.push_back(Gpu{std::move(entry.device), std::move(entry.vendor), std::nullopt});
      }
    }
  }
  for (auto& adapter : remaining) result.push_back(std::move(adapter.gpu));
  return result;
}

}  // namespace qo::machine
