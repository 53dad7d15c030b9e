/*
 * Checks display adapter detection from its text parsers up to the whole probe. The parser tests
 * feed literal strings and compare exact results, including input that must be refused. The probe
 * tests run on fixture folders and vary `PATH` to cover a usable listing, no `lspci` and a failing
 * one. Notes are compared along with the adapters, since a partial failure has to show up there
 * while the other cards are still reported.
 */
#include "qorvel-machine/display_adapters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qorvel-machine/tests/machine_fixtures.h"
#include "testing/temp_home.h"

namespace qo::machine {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testing::fixture_root;
using testing::fixture_system;

// Leaves the last field empty, so the expected adapters carry no memory figure.
Gpu gpu(std::string name, std::optional<std::string> vendor) { return Gpu{std::move(name), std::move(vendor), {}}; }

// Blanks around the number are accepted but not inside it, and the digit count is exact: "0x10de0"
// is refused, not shortened to 0x10de.
TEST(ParsePciId, AcceptsFourHexDigitsWithOptionalPrefix) {
  const struct {
    std::string_view text;
    std::optional<std::uint16_t> id;
  } cases[] = {
      {"0x10de\n", 0x10de}, {"10DE", 0x10de}, {"  0X8086 ", 0x8086}, {"0x0001", 0x0001},
      {"0x10de0", std::nullopt}, {"0x10d", std::nullopt}, {"0x", std::nullopt}, {"", std::nullopt},
      {"0x10dg", std::nullopt}, {"x10de", std::nullopt}, {"0x 10de", std::nullopt},
  };
  // The quotes make blanks and line ends visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(parse_pci_id(c.text), c.id) << "'" << c.text << "'";
}

// A short address gains the domain "0000", so both spellings of one device compare equal. The
// separators and the width of each part are strict, and names such as "card0" give nothing.
TEST(NormalizePciAddress, GivesDomainBusDeviceFunctionInLowerCase) {
  const struct {
    std::string_view text;
    std::optional<std::string> address;
  } cases[] = {
      {"0000:01:00.0", "0000:01:00.0"}, {"0000:0E:1F.7", "0000:0e:1f.7"}, {"01:00.0", "0000:01:00.0"},
      {"10000:01:00.0", std::nullopt},  {"0000-01:00.0", std::nullopt},   {"0000:01:00:0", std::nullopt},
      {"0000:0g:00.0", std::nullopt},   {"1:00.0", std::nullopt},         {"card0", std::nullopt},
      {"virtio-gpu", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_pci_address(c.text), c.address) << c.text;
}

TEST(LspciListing, KeepsDisplayControllersAndIgnoresEverythingElse) {
  // Each bad line fails in its own way: an open quote, a tab inside a name, a trailing backslash,
  // a missing device, a bad address, an empty vendor. The good 07:00.0 line stands among them to
  // show that a bad line, even one with an open quote, does not swallow what follows. That line
  // also has an option before the class and blanks to trim.
  const std::string listing =
      "0000:00:02.0 \"VGA compatible controller\" \"Intel Corporation\" \"UHD Graphics 620\" -r07 \"Lenovo\" \"D\"\n"
      "00:1f.3 \"Audio device\" \"Intel Corporation\" \"Sunrise Point-LP HD Audio\" -r21\n"
      "01:00.0 \"3D controller\" \"NVIDIA Corporation\" \"GP108M [GeForce MX150]\"\r\n"
      "02:00.0 \"DISPLAY CONTROLLER\" Vendor\\ X \"Dev\"\"ice\" \"\"\n"  // escaped blank, joined quotes
      "03:00.0 \"VGA compatible controller\" \"Unterminated\n"
      "04:00.0 \"VGA compatible controller\" \"Tab\tInside\" \"Device\"\n"
      "05:00.0 \"VGA compatible controller\" \"Vendor\" \"Device\" trailing\\\n"
      "06:00.0 \"VGA compatible controller\" \"Vendor only\"\n"
      "bogus \"VGA compatible controller\" \"V\" \"D\"\n"
      "07:00.0 -r01 \"Display controller\" \"  Spaced  \" \"  Dev  \"\n"
      "08:00.0 \"VGA compatible controller\" \"\" \"Device\"\n"
      "\n";
  // `ElementsAre` fixes the order too: entries stay in listing order, with full addresses.
  EXPECT_THAT(lspci_display_entries(listing),
              ElementsAre(LspciEntry{"0000:00:02.0", "Intel Corporation", "UHD Graphics 620"},
                          LspciEntry{"0000:01:00.0", "NVIDIA Corporation", "GP108M [GeForce MX150]"},
                          LspciEntry{"0000:02:00.0", "Vendor X", "Device"},
                          LspciEntry{"0000:07:00.0", "Spaced", "Dev"}));
}

TEST(LspciListing, BoundsVendorAndDeviceNames) {
  const std::string fits(256, 'v'), too_long(257, 'v');
  const auto line = [](const std::string& vendor, const std::string& device) {
    return "00:02.0 \"VGA compatible controller\" \"" + vendor + "\" \"" + device + "\"\n";
  };
  // Both names are at the limit in one line, 512 characters together, which shows that the limit
  // of 256 applies to each name and not to their sum. One character more drops the entry instead
  // of cutting the name.
  EXPECT_EQ(lspci_display_entries(line(fits, fits)).size(), 1u);
  EXPECT_TRUE(lspci_display_entries(line(too_long, "d")).empty());
  EXPECT_TRUE(lspci_display_entries(line("v", too_long)).empty());
}

TEST(DisplayAdapters, MergesSysfsCardsWithTheListing) {
  std::vector<std::string> notes;
  const auto gpus = probe_display_adapters(notes, fixture_system(fixture_root("adapters")));
  // The test below finds four sysfs cards in the same folder. The listing names three devices, and
  // two of those pair with a card, so 4 + 3 - 2 = 5 adapters are expected. The two cards left
  // without a partner come last, under names built from their identifiers.
  EXPECT_THAT(gpus,
              ElementsAre(gpu("AD107M [GeForce RTX 4060 Max-Q / Mobile]", "NVIDIA Corporation"),  // same address
                          gpu("Virtio 1.0 GPU", "Red Hat, Inc."),  // absorbs the card without address by vendor
                          gpu("Navi 31 [Radeon Pro W7900]", "Advanced Micro Devices, Inc. [AMD/ATI]"),
                          gpu("Intel GPU (PCI 8086:46a6)", "Intel"),
                          gpu("Unknown vendor GPU (PCI 1234:1111)", std::nullopt)));
  // Directory order is the system's, so only the set of notes is fixed.
  EXPECT_THAT(notes, UnorderedElementsAre("Linux display adapter PCI identifiers were not recognized",
                                          "Linux display adapter PCI location was unavailable",
                                          "Linux display adapter PCI identifiers could not be read"));
}

TEST(DisplayAdapters, WithoutLspciListsSysfsCardsByAddress) {
  std::vector<std::string> notes;
  // A `PATH` without `lspci` takes the listing away while the sysfs cards stay the same.
  auto system = fixture_system(fixture_root("adapters"), {{"PATH", "/nonexistent"}});
  const auto gpus = probe_display_adapters(notes, system);
  EXPECT_THAT(gpus, ElementsAre(gpu("Red Hat GPU (PCI 1af4:1050)", "Red Hat"),  // no address sorts first
                                gpu("Intel GPU (PCI 8086:46a6)", "Intel"),
                                gpu("NVIDIA GPU (PCI 10de:2560)", "NVIDIA"),
                                gpu("Unknown vendor GPU (PCI 1234:1111)", std::nullopt)));
  // The merge test expects three notes for this folder as well, so an `lspci` that cannot be found
  // is not expected to add one.
  EXPECT_EQ(notes.size(), 3u);
}

TEST(DisplayAdapters, AFailingListingLeavesItsNoteAndTheSysfsCards) {
  // Declared outside the inner block because the folder must still exist when the probe looks for
  // the command.
  qo::testing::TempDir bin;
  {
    // The temporary stream closes the file at the end of the statement. Linux can refuse to run a
    // file that is still open for writing.
    std::ofstream(bin.path() / "lspci") << "#!/bin/sh\nexit 3\n";
  }
  // A file made by a stream has no execute permission, so without this step the command could not
  // be started and its exit status would go untested.
  std::filesystem::permissions(bin.path() / "lspci", std::filesystem::perms::owner_all);
  std::vector<std::string> notes;
  // `PATH` holds just the temporary folder, so an `lspci` installed on the test machine cannot
  // answer instead. The script needs nothing from `PATH`, as `exit` is built into the shell.
  const auto gpus =
      probe_display_adapters(notes, fixture_system(fixture_root("ubuntu"), {{"PATH", bin.path().string()}}));
  EXPECT_THAT(gpus, ElementsAre(gpu("Intel GPU (PCI 8086:9a49)", "Intel")));
  // Exactly one note is expected: the failed command is reported, and the sysfs card adds none.
  EXPECT_THAT(notes, ElementsAre("lspci: command failed; probe skipped"));
}

}  // namespace
}  // namespace qo::machine
