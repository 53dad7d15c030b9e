// The display adapters of the computer, from the kernel's display devices
// under "/sys/class/drm" (PCI vendor and device numbers) and, when `lspci` is
// on the search path, its machine-readable listing (full names).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorvel-machine/probe_seams.h"
#include "qorvel-machine/profile.h"

namespace qo::machine {

// One display controller of an `lspci -D -mm` listing.
struct LspciEntry {
  std::string address;  // dddd:bb:dd.f, lower case
  std::string vendor;
  std::string device;
  friend bool operator==(const LspciEntry&, const LspciEntry&) = default;
};

// The short name of a PCI vendor ("Intel", "NVIDIA", ...), or nothing.
std::optional<std::string_view> pci_vendor_name(std::uint16_t vendor_id);

// The number in a sysfs vendor or device file: trimmed, an optional "0x",
// then exactly four hexadecimal digits.
std::optional<std::uint16_t> parse_pci_id(std::string_view text);

// A PCI address as dddd:bb:dd.f in lower case; bb:dd.f gets domain 0000.
std::optional<std::string> normalize_pci_address(std::string_view text);

// The display controllers of an `lspci -D -mm` listing, in listing order.
std::vector<LspciEntry> lspci_display_entries(std::string_view listing);

// The adapters from both sources, merged; adds its notes to `notes`.
std::vector<Gpu> probe_display_adapters(std::vector<std::string>& notes, const ProbeSystem& system);

}  // namespace qo::machine
