/*
 * Runs the tarball unpacker, the per-user installer and its removal counterpart against archives
 * built in memory, and checks the files, modes, links and error texts they leave. Small builders
 * make entries, tar_bytes turns a list of them into a tar stream, write_gzip compresses it, and
 * the fixture's archive() puts both together under a fresh file name. The results land in a
 * temporary home where one folder takes the unpacked tree and a sibling holds a sentinel file that
 * must survive. Several tests hook into the installer, through swap-step callbacks or the
 * operation seams, to record its order of work, interfere with it or kill it midway. Replaced
 * seams have to be put back before the test ends.
 */
#include "native/install/tarball.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "base/unique_fd.h"
#include "core/catalog.h"
#include "native/install/operation_steps.h"
#include "native/install/tar_unpack.h"
#include "testing/temp_home.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;
using ::qo::testing::read_file;
using ::qo::testing::write_file;

// Sixteen of these make 17,179,869,184, the limit that the static_assert in the limits test pins.
constexpr std::uint64_t kGiB = 1ull << 30;
// The same text is expected when no entry matches the product and when two do, so tests tell those
// cases from read failures by comparing with it.
constexpr const char* kMustContainOne = "Tar archive must contain one product executable";

// The id comes again in the program names: a name listed twice counts once.
constexpr std::array<std::string_view, 2> kEditPrograms = {"qoedit", "qo-edit"};
constexpr std::array<std::string_view, 1> kEditPackages = {"qoedit-bin"};
// Fields are set by name, so those not listed keep their defaults. The tests expect matches on the
// id, on either program name, on the package name and on the display name without its space.
const core::ProfileProduct kEdit = [] {
  core::ProfileProduct p;
  p.id = "qoedit";
  p.name = "Qo Edit";
  p.program_names = kEditPrograms;
  p.package_names = kEditPackages;
  return p;
}();

// One entry of a test archive, written as a ustar header by hand so that any
// type flag, path, link or declared size can be given.
struct OldGnuSparse {
  // Where each stored region goes and how long it is; at most four.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> regions;
  std::uint64_t real_size;  // the size the entry claims in all
};

// The builders below fill this struct by position, so a new or moved member means changing all
// their initialiser lists. The type is the tar type flag: '0' file, '1' hard link, '2' symbolic
// link, '3' and '4' devices, '5' folder, '6' FIFO, '7' contiguous file, 'x' pax header, 'S'
// old-GNU sparse.
struct TarEntry {
  std::string name;
  char type = '0';
  std::string data;
  unsigned mode = 0644;
  std::string link;
  std::optional<std::uint64_t> declared_size;  // a size without its data: the archive ends after the header
  // Written as an old-GNU sparse header: `data` holds the stored regions.
  std::optional<OldGnuSparse> sparse;
};

TarEntry file(std::string name, std::string data = "x", unsigned mode = 0644) {
  return {std::move(name), '0', std::move(data), mode, {}, {}, {}};
}
TarEntry folder(std::string name, unsigned mode = 0755) { return {std::move(name), '5', {}, mode, {}, {}, {}}; }
TarEntry symlink(std::string name, std::string target) {
  return {std::move(name), '2', {}, 0777, std::move(target), {}, {}};
}
TarEntry hard_link(std::string name, std::string target) {
  return {std::move(name), '1', {}, 0644, std::move(target), {}, {}};
}
TarEntry special(std::string name, char type) { return {std::move(name), type, {}, 0644, {}, {}, {}}; }

// Writes width - 1 digits with leading zeros and leaves the field's last byte as it was. Mode 0644
// in a field of 8 becomes "0000644", followed by the zero byte the header array started with.
void put_octal(char* field, std::size_t width, std::uint64_t value) {
  const std::string digits = fmt::format("{:0{}o}", value, width - 1);
  // The format pads but never cuts, so a value that is too large gives a longer string. Throwing
  // before the copy keeps it from spilling into the next header field.
  if (digits.size() > width - 1) throw std::invalid_argument("octal field too small");
  std::copy(digits.begin(), digits.end(), field);
}

// Lays out one 512-byte block at the fixed offsets of the tar format. The checksum has to come
// last because it covers all the other fields.
std::string tar_header(const TarEntry& e) {
  std::array<char, 512> h{};
  // A name of exactly 100 bytes fills its field with no zero byte at the end, which the format
  // allows; one byte more would run into the mode field.
  if (e.name.size() > 100 || e.link.size() > 100) throw std::invalid_argument("name too long for the test writer");
  std::copy(e.name.begin(), e.name.end(), h.data());
  put_octal(h.data() + 100, 8, e.mode);
  put_octal(h.data() + 108, 8, 0);
  put_octal(h.data() + 116, 8, 0);
  // The declared size wins over the real data length, which lets a header announce gigabytes that
  // are not there.
  const std::uint64_t size = e.declared_size.value_or(e.data.size());
  // 2^33 is 8^11, the first value that no longer fits the eleven octal digits of a 12-byte field.
  if (size < (1ull << 33)) {
    put_octal(h.data() + 124, 12, size);
  } else {  // base-256, as GNU tar writes sizes of 8 GiB and more
    h[124] = static_cast<char>(0x80);
    // Big-endian, lowest byte at offset 135. For 16 GiB + 1, which is 0x400000001, byte 135
    // becomes 1, byte 131 becomes 4 and the others stay zero.
    for (int i = 0; i < 8; ++i) h[135 - i] = static_cast<char>((size >> (8 * i)) & 0xff);
  }
  // With a fixed modification time, the same entries give the same header bytes on each run.
  put_octal(h.data() + 136, 12, 1700000000);
  h[156] = e.type;
  std::copy(e.link.begin(), e.link.end(), h.data() + 157);
  if (e.sparse) {
    // The eight bytes are "ustar", two spaces and the literal's closing zero. They cover both the
    // magic and the version field, and mark the header as GNU's own, where the sparse map below
    // has its place.
    std::copy_n("ustar  ", 8, h.data() + 257);
    // Four regions of 24 bytes fill offsets 386 to 481. A fifth would overwrite the flag at 482,
    // which must stay zero to say that no further map blocks follow, and then the real size at
    // 483.
    if (e.sparse->regions.size() > 4) throw std::invalid_argument("too many regions for the test writer");
    for (std::size_t i = 0; i < e.sparse->regions.size(); ++i) {
      put_octal(h.data() + 386 + 24 * i, 12, e.sparse->regions[i].first);
      put_octal(h.data() + 398 + 24 * i, 12, e.sparse->regions[i].second);
    }
    put_octal(h.data() + 483, 12, e.sparse->real_size);
  } else {
    // Six bytes take in the closing zero, which tells POSIX ustar from the GNU form above.
    std::copy_n("ustar", 6, h.data() + 257);
    std::copy_n("00", 2, h.data() + 263);
  }
  // The format defines the checksum with its own eight bytes counted as spaces, so they are filled
  // in before the sum is taken.
  std::fill_n(h.data() + 148, 8, ' ');
  unsigned sum = 0;
  // The cast matters where char is signed: the 0x80 marker of a large size would otherwise be
  // subtracted, not added.
  for (const char c : h) sum += static_cast<unsigned char>(c);
  // Six digits are enough, as 512 bytes of 255 add up to 130,560 and six octal digits reach
  // 262,143. The last two bytes of the field keep their spaces.
  put_octal(h.data() + 148, 7, sum);
  return std::string(h.data(), h.size());
}

// An extended header of pax records ("<length> <key>=<value>\n") for the entry after it.
TarEntry pax_header(const std::vector<std::pair<std::string, std::string>>& records) {
  std::string data;
  for (const auto& [key, value] : records) {
    const std::string body = " " + key + "=" + value + "\n";
    // The length counts its own digits, so it is searched upwards until it agrees with itself. For
    // GNU.sparse.size=1 the body has 19 bytes: 20 fails because two digits and 19 make 21, and 21
    // fits, giving "21 GNU.sparse.size=1".
    std::size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) ++length;
    data += std::to_string(length) + body;
  }
  // Type 'x' makes the records apply to the next entry, so this one has to stand directly before
  // the file it describes.
  return {"PaxHeaders/entry", 'x', std::move(data), 0644, {}, {}, {}};
}

// Joins header, data and padding for each entry and closes the archive, unless an entry with a
// declared size ends it early.
std::string tar_bytes(const std::vector<TarEntry>& entries) {
  std::size_t size = 1024;
  // Data is rounded up to whole 512-byte blocks: 1 byte takes 512, 513 bytes take 1024. Reserving
  // the total up front spares the archive of 100,001 entries repeated copying.
  for (const auto& e : entries) size += 512 + (e.data.size() + 511) / 512 * 512;
  std::string out;
  out.reserve(size);
  for (const auto& e : entries) {
    out += tar_header(e);
    // Neither data nor end marker follows such a header, and later entries are dropped, so an
    // entry with a declared size belongs last in the list.
    if (e.declared_size) return out;
    out += e.data;
    // The outer remainder covers data that already ends on a block boundary: 1 byte gets 511
    // zeros, 512 bytes get none.
    out.append((512 - e.data.size() % 512) % 512, '\0');
  }
  // Two zero blocks mark the regular end of a tar archive.
  out.append(1024, '\0');
  return out;
}

// Gzips `bytes` into `path` with libarchive's writer ("raw" writes one
// entry's data as it is).
void write_gzip(const fs::path& path, std::string_view bytes) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  // The fastest level is enough here: long runs of zeros or repeated headers still shrink to very
  // little, which the file size checks below depend on.
  archive_write_set_filter_option(a, "gzip", "compression-level", "1");
  archive_write_set_format_raw(a);
  // A last block of one byte means no padding, so nothing follows the gzip stream in the file.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) throw std::runtime_error("open archive");
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "data");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
  if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  // A single call may take only part of the data, so the view moves on by what was written. A
  // result of zero counts as failure too, or the loop would never end.
  while (!bytes.empty()) {
    const la_ssize_t wrote = archive_write_data(a, bytes.data(), bytes.size());
    if (wrote <= 0) throw std::runtime_error("write archive");
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  archive_entry_free(entry);
  // Closing writes out what the compressor still holds along with the gzip trailer, so an error
  // here means an incomplete file.
  if (archive_write_close(a) != ARCHIVE_OK) throw std::runtime_error("close archive");
  archive_write_free(a);
}

// Every path under `root`, relative and sorted; links are listed, not followed.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.push_back(e.path().lexically_relative(root).string());
  // Directory iteration has no defined order. Sorted, a folder comes directly before its contents,
  // as in "bin", "bin/qoedit", and the result can be compared with a literal list.
  std::sort(out.begin(), out.end());
  return out;
}

// Looks at the path itself, not at what a link leads to. The failure value 0xFFFF has bits outside
// 07777, so it can't equal the mode of an existing file.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

// Taken before and after a set of cases, the count shows whether a hard link to the file was made
// anywhere, even in a folder no test lists.
nlink_t links_of(const char* path) {
  struct stat st {};
  ::lstat(path, &st);
  return st.st_nlink;
}

// Each test gets its own temporary home. Under "work" lie "dest", where archives are unpacked, and
// "outside", reached from it as "../outside"; "data" is a separate folder for per-user installs
// and is not created here.
class TarballTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The umask decides which mode bits new files get, so the exact modes the tests expect need a
    // known value. It belongs to the whole process, which is why TearDown restores it.
    saved_umask_ = ::umask(022);
    fs::create_directories(dest());
    write_file(outside() / "sentinel", "kept");
  }
  void TearDown() override { ::umask(saved_umask_); }

  fs::path work() const { return dir_.path() / "work"; }
  fs::path dest() const { return work() / "dest"; }
  fs::path outside() const { return work() / "outside"; }
  fs::path data() const { return dir_.path() / "data"; }
  fs::path app() const { return data() / "apps" / "qoedit"; }

  fs::path archive(const std::vector<TarEntry>& entries) {
    // The counter keeps several archives of one test apart. They lie beside "work", not in it,
    // because expect_outside_untouched allows only two names there.
    const fs::path path = dir_.path() / fmt::format("a{}.tar.gz", next_archive_++);
    write_gzip(path, tar_bytes(entries));
    return path;
  }

  // Nothing was written beside the destination, and the outside file is intact.
  void expect_outside_untouched() const {
    EXPECT_EQ(listing(outside()), std::vector<std::string>{"sentinel"});
    EXPECT_EQ(read_file(outside() / "sentinel"), "kept");
    std::vector<std::string> top;
    // Listing "work" itself catches a path that climbs one level out of the destination but misses
    // the "outside" folder.
    for (const auto& e : fs::directory_iterator(work())) top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"dest", "outside"}));
  }

  testing::TempDir dir_;
  mode_t saved_umask_ = 0;
  int next_archive_ = 0;
};

TEST(TarLimits, AllowExactlyTheLimitsAndNothingMore) {
  struct Case {
    std::uint64_t accepted, declared;
    bool allowed;
  };
  // The first number is how many entries were already taken. With 99,999 behind it, an entry is
  // the 100,000th and still allowed; with 100,000 it is one too many. The byte limit is inclusive
  // as well: 16 GiB passes and one byte more fails.
  const Case cases[] = {
      {0, 0, true},
      {99'999, 16 * kGiB, true},
      {100'000, 0, false},
      {0, 16 * kGiB + 1, false},
      {0, std::numeric_limits<std::uint64_t>::max(), false},  // where the running total stops
  };
  // Pins the limit to a literal number, so changing the constant stops the build until the cases
  // above are looked at again.
  static_assert(kMaxTarDataBytes == 17'179'869'184);
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} entries, {} bytes", c.accepted, c.declared));
    EXPECT_EQ(tar_entry_within_limits(c.accepted, c.declared), c.allowed);
  }
}

TEST_F(TarballTest, GuardedUnpackRefusesHostileArchivesAndWritesNothingOutside) {
  const std::string absolute = (outside() / "evil").string();
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
  };
  // Targets are worked out from work/dest, so "a/../../outside/evil" ends in work/outside. Where a
  // second entry goes through a link, refusing the link must also stop that write. A link that
  // stays inside is refused here too, unlike in the per-user install.
  const std::vector<Case> cases = {
      {"parent folder", {file("ok/x"), file("../outside/evil")}},
      {"parent folder midway", {file("a/../../outside/evil")}},
      {"absolute path", {file(absolute)}},
      {"symbolic link inside", {folder("sub"), symlink("lnk", "sub")}},
      {"symbolic link out, then a file through it", {symlink("lnk", "../outside"), file("lnk/evil")}},
      {"hard link out, then data through it",
       {hard_link("hl", (outside() / "sentinel").string()), file("hl", "owned")}},
      {"hard link to /etc/passwd", {hard_link("passwd", "/etc/passwd")}},
      {"character device", {special("tty", '3')}},
      {"block device", {special("disk", '4')}},
      {"FIFO", {special("pipe", '6')}},
  };
  const nlink_t passwd_links = links_of("/etc/passwd");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A refusal does not undo the entries before it: "ok/x" from the first case may remain, and
    // would blur the checks of the next.
    fs::remove_all(dest());
    fs::create_directories(dest());
    const auto result = unpack_tarball(kEdit, archive(c.entries), dest());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kUnsafeTarText);
    expect_outside_untouched();
    // The error alone would not show a link that was created first and refused afterwards, so
    // whatever remains is searched for one.
    for (const auto& name : listing(dest())) EXPECT_FALSE(fs::is_symlink(dest() / name)) << name;
    // symlink_status does not follow links, so a dangling "passwd" link would be noticed as well.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest() / "passwd")));
  }
  EXPECT_EQ(links_of("/etc/passwd"), passwd_links);
}

TEST_F(TarballTest, GuardedUnpackRefusesTheEntryAfterTheHundredThousandth) {
  // The same folder again and again costs no new inode; the last two entries
  // show where the count stopped.
  std::vector<TarEntry> entries = {file("bin/qoedit")};
  // One file and 99,998 folder entries make 99,999, so the next two are the 100,000th and the
  // 100,001st.
  entries.resize(99'999, folder("f"));
  entries.push_back(file("f/hundred-thousandth"));
  entries.push_back(file("f/hundred-thousand-and-first"));
  const auto result = unpack_tarball(kEdit, archive(entries), dest());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kUnsafeTarText);
  // Entries are written as they are counted, so the last permitted one is on disk although the
  // whole unpack fails.
  EXPECT_TRUE(fs::is_regular_file(dest() / "f/hundred-thousandth"));
  EXPECT_FALSE(fs::exists(dest() / "f/hundred-thousand-and-first"));

  // Without the last entry the archive holds exactly 100,000, which must succeed and still find
  // the program in the very first one.
  entries.pop_back();
  fs::remove_all(dest());
  fs::create_directories(dest());
  const auto exactly = unpack_tarball(kEdit, archive(entries), dest());
  ASSERT_TRUE(exactly) << exactly.error();
  EXPECT_EQ(*exactly, "bin/qoedit");
}

TEST_F(TarballTest, GuardedUnpackRefusesADeclaredBombAtItsHeader) {
  TarEntry bomb = file("bomb", {});
  // One byte over the limit. A size this large is stored in base-256, so the reader has to
  // understand that form to refuse it.
  bomb.declared_size = 16 * kGiB + 1;
  const fs::path path = archive({file("bin/qoedit"), bomb});
  // The few bytes on disk show that the refusal can't depend on how much the archive really
  // contains.
  EXPECT_LT(fs::file_size(path), 4096u);
  const auto result = unpack_tarball(kEdit, path, dest());
  ASSERT_FALSE(result);
  // Reading any of the missing data would have failed with a truncation error instead.
  EXPECT_EQ(result.error(), kUnsafeTarText);
  EXPECT_FALSE(fs::exists(dest() / "bomb"));
  // What came before the refused header was unpacked as usual; it is up to the caller to discard
  // it.
  EXPECT_TRUE(fs::exists(dest() / "bin/qoedit"));
}

// A sparse entry writes what its map says, not what its header declares:
// more data than its size, or holes that cost nothing to store.
TEST_F(TarballTest, GuardedUnpackRefusesSparseEntriesBeforeWritingTheirData) {
  // Long enough to stand out against a claimed size of 1 byte, yet it compresses to almost
  // nothing.
  const std::string zeros(65'536, '\0');
  const std::string one_gib = std::to_string(kGiB);
  TarEntry gnu_overrun = file("sparse", zeros);
  gnu_overrun.type = 'S';
  // The map stores 65,536 bytes from offset 0 while the entry claims a real size of 1, so a check
  // of the claimed size alone would let the rest through.
  gnu_overrun.sparse = OldGnuSparse{{{0, zeros.size()}}, 1};
  TarEntry gnu_hole = file("sparse", "A");
  gnu_hole.type = 'S';
  // A single stored byte at offset 1 GiB: the file would be 1 GiB + 1 long, nearly all of it a
  // hole.
  gnu_hole.sparse = OldGnuSparse{{{kGiB, 1}}, kGiB + 1};
  TarEntry gnu_trailing_hole = file("sparse", "A");
  gnu_trailing_hole.type = 'S';
  // Here the byte comes first and the hole runs from offset 1 to 1 GiB, so the excess shows only
  // in the real size and not in the map.
  gnu_trailing_hole.sparse = OldGnuSparse{{{0, 1}}, kGiB};
  // The newest pax form keeps its map at the start of the entry's data.
  std::string map_then_data = "1\n0\n65536\n";
  // The map reads as one region, offset 0, length 65,536. It is padded to a full 512-byte block
  // because the file's data starts on the next block boundary.
  map_then_data.resize(512, '\0');
  map_then_data += zeros;
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
  };
  // The pax variants are pairs: an extended header and then an ordinary file entry of type '0',
  // which only the records before it turn into a sparse one. A check of the type flag alone would
  // therefore miss them.
  const std::vector<Case> cases = {
      {"old-GNU, more data than its real size", {gnu_overrun}},
      {"old-GNU, a hole before its data", {gnu_hole}},
      {"old-GNU, a hole after its data", {gnu_trailing_hole}},
      {"pax offset and size, more data than its real size",
       {pax_header({{"GNU.sparse.size", "1"},
                    {"GNU.sparse.numblocks", "1"},
                    {"GNU.sparse.offset", "0"},
                    {"GNU.sparse.numbytes", "65536"}}),
        file("sparse", zeros)}},
      {"pax map, a hole before its data",
       {pax_header({{"GNU.sparse.size", std::to_string(kGiB + 1)},
                    {"GNU.sparse.numblocks", "1"},
                    {"GNU.sparse.map", one_gib + ",1"}}),
        file("sparse", "A")}},
      {"pax map in the data, more data than its real size",
       {pax_header({{"GNU.sparse.major", "1"},
                    {"GNU.sparse.minor", "0"},
                    {"GNU.sparse.name", "sparse"},
                    {"GNU.sparse.realsize", "1"}}),
        file("GNUSparseFile.0/sparse", map_then_data)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest());
    fs::create_directories(dest());
    std::vector<TarEntry> entries = {file("bin/qoedit")};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    const fs::path path = archive(entries);
    EXPECT_LT(fs::file_size(path), 4096u);
    const auto result = unpack_tarball(kEdit, path, dest());
    // An unpack that succeeds turns into the word "unpacked", so the failure message shows what
    // happened and no error is read from a successful result.
    EXPECT_EQ(result ? "unpacked" : result.error(), kUnsafeTarText);
    // Not even an empty "sparse" file may appear, which puts the refusal before the output file is
    // created.
    EXPECT_EQ(listing(dest()), (std::vector<std::string>{"bin", "bin/qoedit"}));
  }
}

TEST_F(TarballTest, GuardedUnpackDropsSetIdAndStickyBits) {
  const auto result = unpack_tarball(kEdit,
                                     archive({file("bin/qoedit", "#!/bin/sh\n", 04755), file("tool", "x", 02750),
                                              folder("shared", 01777), file("conf", "x", 0644)}),
                                     dest());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(mode_of(dest() / "bin/qoedit"), 0755u);
  EXPECT_EQ(mode_of(dest() / "tool"), 0750u);
  // 01777 without the sticky bit is 0777, and the umask 022 from SetUp takes that to 0755.
  EXPECT_EQ(mode_of(dest() / "shared"), 0755u);
  EXPECT_EQ(mode_of(dest() / "conf"), 0644u);
}

TEST_F(TarballTest, GuardedUnpackTakesCurrentFolderPartsAndContiguousFiles) {
  TarEntry contiguous = file("./share//data.bin", "contiguous data");
  // Type '7' is a contiguous file, which has to come out as a regular one. The doubled slash in
  // its name counts as a single one.
  contiguous.type = '7';
  const auto result =
      unpack_tarball(kEdit, archive({folder("./"), file("./bin/qoedit", "#!/bin/sh\n"), contiguous}), dest());
  ASSERT_TRUE(result) << result.error();
  // The returned path is relative to the destination and has lost its leading "./".
  EXPECT_EQ(*result, "bin/qoedit");
  EXPECT_EQ(read_file(dest() / "bin/qoedit"), "#!/bin/sh\n");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest() / "share/data.bin")));
  EXPECT_EQ(read_file(dest() / "share/data.bin"), "contiguous data");
}

TEST_F(TarballTest, GuardedUnpackFindsExactlyOneProductExecutable) {
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    std::optional<std::string> found;  // none: refused
  };
  // The files here have mode 0644, so the program is found by its name and not by an execute bit.
  // "bin/QoEdit" matches the display name without its space, "qoedit-bin" the package name. A
  // folder is not counted, whatever it is called.
  const std::vector<Case> cases = {
      {"in the bin folder of the one top folder",
       {file("app-1.0/bin/qoedit"), file("app-1.0/lib/x")},
       "app-1.0/bin/qoedit"},
      {"a further program name, flat", {file("qo-edit"), file("README")}, "qo-edit"},
      {"the reduced display name", {file("bin/QoEdit")}, "bin/QoEdit"},
      {"two matching executables", {file("bin/qoedit"), file("qoedit")}, std::nullopt},
      {"two names of the product", {file("bin/qoedit"), file("bin/qoedit-bin")}, std::nullopt},
      {"none", {file("bin/other")}, std::nullopt},
      {"a folder named like the program", {folder("bin/qoedit"), file("bin/qoedit/x")}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest());
    fs::create_directories(dest());
    const auto result = unpack_tarball(kEdit, archive(c.entries), dest());
    if (c.found) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, *c.found);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), kMustContainOne);
    }
  }
}

TEST_F(TarballTest, UnpackReportsUnreadableArchivesAndUnsafeIds) {
  const fs::path plain_tar = dir_.path() / "plain.tar";
  write_file(plain_tar, tar_bytes({file("bin/qoedit")}));
  const fs::path whole = archive({file("bin/qoedit", std::string(100'000, 'a'))});
  const fs::path truncated = dir_.path() / "truncated.tar.gz";
  // Twenty bytes hold the ten-byte gzip header and the start of the compressed data, so the header
  // is accepted and the failure comes while decompressing.
  write_file(truncated, read_file(whole).substr(0, 20));

  EXPECT_EQ(unpack_tarball(kEdit, dir_.path() / "missing.tar.gz", dest()).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(unpack_tarball(kEdit, plain_tar, dest()).error(), "invalid gzip header");
  const auto cut = unpack_tarball(kEdit, truncated, dest());
  ASSERT_FALSE(cut);
  EXPECT_FALSE(cut.error().empty());
  // A download cut short must be reported as a read error. Taking it for a complete archive
  // without the program would hide the real cause.
  EXPECT_NE(cut.error(), kMustContainOne);

  core::ProfileProduct unsafe = kEdit;
  // Per-user installs live in a folder named after the id, so apps/../qoedit would leave the
  // "apps" folder. All three entry points have to refuse it, the removal included.
  unsafe.id = "../qoedit";
  EXPECT_EQ(unpack_tarball(unsafe, whole, dest()).error(), "Unsafe product identifier");
  EXPECT_EQ(install_tarball(unsafe, whole, dest(), data()).error(), "Unsafe product identifier");
  EXPECT_EQ(remove_per_user_tree(unsafe, data()).error(), "Unsafe product identifier");
  // None of the failures above may leave anything behind, so one look at the end covers them all.
  EXPECT_TRUE(listing(dest()).empty());
}

TEST_F(TarballTest, LocateUnpackedTreeTakesTheOnlyFolderElseTheFolderItself) {
  const fs::path u = dir_.path() / "u";
  struct Case {
    const char* what;
    std::vector<std::string> files;  // a trailing "/" makes a folder
    fs::path expected;
  };
  // Archives often wrap everything in one folder. Only when that folder is the sole item is it
  // taken as the tree; a README beside it or a second folder makes the unpack folder itself the
  // tree.
  const std::vector<Case> cases = {
      {"empty", {}, u},
      {"one file", {"app"}, u},
      {"one folder", {"app-1.0/", "app-1.0/bin/x"}, u / "app-1.0"},
      {"a folder and a file", {"app-1.0/", "README"}, u},
      {"two folders", {"a/", "b/"}, u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(u);
    fs::create_directories(u);
    for (const auto& f : c.files) {
      if (f.ends_with('/')) {
        fs::create_directories(u / f);
      } else {
        write_file(u / f, "x");
      }
    }
    const auto found = locate_unpacked_tree(u);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, c.expected);
  }
  fs::remove_all(u);
  fs::create_directories(u);
  fs::create_directory_symlink(outside(), u / "link");
  // A link to a folder counts as the only folder, and the result is the path of the link, not of
  // its target.
  EXPECT_EQ(*locate_unpacked_tree(u), u / "link");  // links are followed
  EXPECT_EQ(locate_unpacked_tree(dir_.path() / "missing").error(), "No such file or directory (os error 2)");
}

TEST_F(TarballTest, PerUserInstallArrangesAFlatArchiveIntoBinAndShare) {
  const std::string app_id = core::product_app_id(kEdit);
  const LauncherDirs dirs{data(), dir_.path() / "cache"};
  // The program is packed with mode 0644 on purpose: the install must make it runnable, as the
  // 0755 below shows. Programs go to "bin", the desktop file and the icon under "share", and the
  // rest of a flat archive is left out.
  const auto installed =
      install_tarball_staged(kEdit,
                             archive({file("qoedit", "#!/bin/sh\necho new\n", 0644), file("qoedit-cli", "cli"),
                                      file(app_id + ".desktop", "[Desktop Entry]"), file(app_id + ".png", "png"),
                                      file("lib/libx.so", "x"), file("README", "r")}),
                             dirs);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, app() / "bin/qoedit");
  EXPECT_EQ(listing(app()), (std::vector<std::string>{"bin", "bin/qoedit", "bin/qoedit-cli", "share",
                                                      "share/applications", "share/applications/" + app_id + ".desktop",
                                                      "share/pixmaps", "share/pixmaps/" + app_id + ".png"}));
  EXPECT_EQ(mode_of(*installed), 0755u);
  EXPECT_EQ(read_file(app() / "share/pixmaps" / (app_id + ".png")), "png");
  // listing throws on a missing folder, so this also requires the cache folder itself to remain.
  EXPECT_EQ(listing(dirs.cache), std::vector<std::string>{}) << "the staging folder is gone";

  // Without the program the flat archive installs nothing; the staging folder still goes.
  fs::remove_all(app());
  // An extra tool and an icon are not enough: without the main program nothing may reach the app
  // folder.
  EXPECT_EQ(install_tarball_staged(kEdit, archive({file("qoedit-cli"), file(app_id + ".png")}), dirs).error(),
            "the download doesn't contain the app");
  EXPECT_FALSE(fs::exists(app()));
  EXPECT_EQ(listing(dirs.cache), std::vector<std::string>{});
}

// Plain mode holds no operation lock while it unpacks: each run stages in a
// folder of its own, which it keeps locked while it runs, and clears only the
// folders of that form that killed runs left, whose lock nobody holds.
TEST_F(TarballTest, PerUserInstallClearsOnlyTheStagingFoldersOfKilledRuns) {
  const LauncherDirs dirs{data(), dir_.path() / "cache"};
  struct Case {
    std::string name;
    enum { Folder, Locked, File, Link } kind;
    bool cleared;
  };
  // Only a folder named with the product id, ".new-" and exactly six letters or digits may go, and
  // only if its lock is free. Each of the other rows breaks one of these conditions.
  const std::vector<Case> cases = {
      {"qoedit.new-Ab3dE9", Case::Folder, true},    // a killed run's
      {"qoedit.new-zz0000", Case::Locked, false},   // a live run's
      {"qoedit.new", Case::Folder, false},
      {"qoedit.new-Ab3dE", Case::Folder, false},    // five letters
      {"qoedit.new-Ab3dE9x", Case::Folder, false},  // seven
      {"qoedit.new-Ab-dE9", Case::Folder, false},   // not a letter or digit
      {"qoedit.new-Fi1111", Case::File, false},
      {"qoedit.new-Ln1111", Case::Link, false},     // a link to a folder
      {"qostudio.new-Ab3dE9", Case::Folder, false}, // another product's
  };
  // A flock lasts as long as its descriptor is open, so the descriptors are kept until the test
  // ends to play the part of a running install.
  std::vector<UniqueFd> live;
  for (const auto& c : cases) {
    const fs::path path = dirs.cache / c.name;
    switch (c.kind) {
      case Case::Folder:
      case Case::Locked:
        write_file(path / "unpacking", "another run");
        break;
      case Case::File:
        write_file(path, "a file");
        break;
      case Case::Link:
        fs::create_directory_symlink(outside(), path);
        break;
    }
    if (c.kind == Case::Locked) {
      live.emplace_back(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_EQ(::flock(live.back().get(), LOCK_EX | LOCK_NB), 0);
    }
  }
  // Inside a killed run's folder a link leads out of it; what it leads to stays.
  fs::create_directory_symlink(outside(), dirs.cache / "qoedit.new-Ab3dE9" / "link");

  // While the run unpacks, its own folder is locked against the next run's clearing.
  std::vector<bool> own_locked;
  // The callback runs whenever the install flushes a path, which gives a view into the cache while
  // staging is under way. It skips the folders set up above and tries to lock whatever is left,
  // which is the run's own.
  const auto saved = set_operation_seams({{}, true, [&](const fs::path&) {
                                            for (const auto& e : fs::directory_iterator(dirs.cache)) {
                                              const std::string name = e.path().filename().string();
                                              if (std::any_of(cases.begin(), cases.end(),
                                                              [&](const Case& c) { return c.name == name; })) {
                                                continue;
                                              }
                                              // flock conflicts between separate opens even within
                                              // one process, so a refused lock here shows that the
                                              // run holds its own. A lock that was granted is
                                              // dropped again when this descriptor closes.
                                              const UniqueFd other(
                                                  ::open(e.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                                              own_locked.push_back(other.valid() &&
                                                                   ::flock(other.get(), LOCK_EX | LOCK_NB) != 0);
                                            }
                                          }});
  const auto installed =
      install_tarball_staged(kEdit, archive({file("app/bin/qoedit", "#!/bin/sh\necho new\n", 0755)}), dirs);
  // Restored before the first ASSERT, since a failing one leaves the test at once and the callback
  // refers to its local variables.
  set_operation_seams(saved);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, app() / "bin/qoedit");
  // all_of is true for an empty list, so without this check the next one would prove nothing.
  EXPECT_FALSE(own_locked.empty()) << "the run flushed nothing while it staged";
  EXPECT_TRUE(std::all_of(own_locked.begin(), own_locked.end(), [](bool locked) { return locked; }));

  std::vector<std::string> kept;
  for (const auto& c : cases) {
    // symlink_status sees the link entry itself; following it would only tell whether its target
    // exists.
    EXPECT_EQ(fs::exists(fs::symlink_status(dirs.cache / c.name)), !c.cleared) << c.name;
    if (!c.cleared) kept.push_back(c.name);
  }
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> now;
  for (const auto& e : fs::directory_iterator(dirs.cache)) now.push_back(e.path().filename().string());
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now, kept) << "the run's own folder is gone too";
  // Presence is not enough for a live run's folder: its contents must be untouched as well.
  EXPECT_EQ(read_file(dirs.cache / "qoedit.new-zz0000" / "unpacking"), "another run");
  EXPECT_EQ(listing(outside()), std::vector<std::string>{"sentinel"});
}

// The new copy is on disk before the old one is deleted, whichever way it is
// swapped in.
TEST_F(TarballTest, PerUserInstallFlushesTheNewCopyBeforeTheOldOneGoes) {
  // Exchanging swaps the two copies in one step, while the other way moves the old one aside
  // first. Both have to keep the same flush order.
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchanged" : "renamed");
    fs::remove_all(data());
    fs::remove_all(dest());
    write_file(app() / "bin/qoedit", "old");
    write_file(app() / "share/old-file", "old");
    // Swap steps and flushes go into one list, so their positions show which came first.
    std::vector<std::string> events;
    TarballInstallOptions options;
    options.exchange = exchange;
    options.at_swap_step = [&](std::string_view step) { events.emplace_back(step); };
    const auto saved =
        set_operation_seams({{}, true, [&](const fs::path& synced) { events.push_back("synced " + synced.string()); }});
    const auto installed = install_tarball(
        kEdit, archive({file("app-2.0/bin/qoedit", "new"), file("app-2.0/share/doc/x", "doc")}), dest(), data(),
        options);
    set_operation_seams(saved);
    ASSERT_TRUE(installed) << installed.error();

    // The two ways name this step differently. "bin" is swapped before "share", so its removal is
    // the first time old files go.
    const std::string removed = exchange ? "bin old copy removed" : "bin backup folder removed";
    const auto removal = std::find(events.begin(), events.end(), removed);
    ASSERT_NE(removal, events.end());
    const fs::path tree = dest() / "app-2.0";
    // Flushing a file does not save its name, so the folders must be flushed too, up to the tree
    // and the app folder that receives the swapped names. The "share" files are expected this
    // early as well, before "share" itself is swapped.
    for (const fs::path& flushed : {tree / "bin/qoedit", tree / "bin", tree / "share/doc/x", tree / "share/doc",
                                    tree / "share", tree, app()}) {
      // The search stops at the removal, so a flush that comes later counts as missing.
      EXPECT_NE(std::find(events.begin(), removal, "synced " + flushed.string()), removal)
          << flushed << " is not flushed before the old copy goes";
    }
  }
}

TEST_F(TarballTest, PerUserInstallReplacesBinAndShareOnlyAndLeavesNoBackup) {
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchanged" : "renamed");
    fs::remove_all(data());
    write_file(app() / "bin/qoedit", "old");
    write_file(app() / "share/old-file", "old");
    // Stands for the user's own files, which an update must leave alone. The archive's "lib"
    // folder, in turn, must not be added.
    write_file(app() / "home/settings", "mine");
    std::vector<std::string> steps;
    TarballInstallOptions options;
    options.exchange = exchange;
    options.at_swap_step = [&](std::string_view step) { steps.emplace_back(step); };
    const auto installed = install_tarball(
        kEdit,
        archive({file("app-2.0/bin/qoedit", "new"), file("app-2.0/share/doc/x", "doc"), file("app-2.0/lib/y", "lib")}),
        dest(), data(), options);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(listing(app()), (std::vector<std::string>{"bin", "bin/qoedit", "home", "home/settings", "share",
                                                        "share/doc", "share/doc/x"}));
    EXPECT_EQ(read_file(app() / "bin/qoedit"), "new");
    EXPECT_EQ(mode_of(app() / "bin/qoedit"), 0755u);
    // Checks that the requested way was really taken, as a silent switch to the other would leave
    // the same files.
    const std::string swapped = exchange ? "bin exchanged" : "bin new copy in place";
    EXPECT_NE(std::find(steps.begin(), steps.end(), swapped), steps.end());
  }
}

TEST_F(TarballTest, PerUserInstallKeepsLinksInsideTheTreeAndRefusesOthers) {
  // A symbolic link's target counts from the link's own folder, a hard link's from the archive
  // root. Link texts must come through unchanged, "./" included, and a target that doesn't exist
  // is fine as long as it lies inside the tree.
  const auto installed = install_tarball(
      kEdit,
      archive({file("app/lib/libx.so.1", "lib"), symlink("app/lib/libx.so", "libx.so.1"), file("app/bin/qoedit", "p"),
               symlink("app/bin/helper", "../lib/./libx.so.1"), hard_link("app/bin/qoedit-copy", "app/bin/qoedit"),
               symlink("app/share/dangling", "missing/file")}),
      dest(), data());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(fs::read_symlink(app() / "bin/helper"), "../lib/./libx.so.1");
  // Both names still share one file after the swap, so the install moved the tree and did not copy
  // it file by file.
  EXPECT_EQ(fs::hard_link_count(app() / "bin/qoedit"), 2u);
  EXPECT_TRUE(fs::is_symlink(app() / "share/dangling"));

  // The first text is expected for an entry that is refused on its own, the second for entries
  // that only do harm together with a link unpacked before them.
  const std::string unsafe = fmt::format("couldn't unpack the download ({})", kUnsafeTarText);
  const std::string escapes = fmt::format("couldn't unpack the download ({})", kTarEscapeText);
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    std::string error;
  };
  // "app/a/up" leads to "../..", the unpack folder itself, which is still inside. Read as text,
  // "a/up/.." in "app/esc" is just "app/a", but followed through the first link it is the parent
  // of the unpack folder. It takes both links to see the escape.
  const std::vector<Case> cases = {
      {"a link out", {file("app/bin/qoedit"), symlink("app/l", "../../outside")}, unsafe},
      {"an absolute link", {symlink("app/l", "/etc")}, unsafe},
      {"a link climbing out midway", {symlink("app/l", "../../dest/../outside/x")}, unsafe},
      {"links that lead out together", {symlink("app/a/up", "../.."), symlink("app/esc", "a/up/..")}, escapes},
      {"a file through a link inside", {folder("app/sub"), symlink("app/l", "sub"), file("app/l/x")}, escapes},
      {"a hard link to /etc/passwd", {hard_link("app/passwd", "/etc/passwd")}, unsafe},
      {"a hard link out", {hard_link("app/hl", "../outside/sentinel"), file("app/hl", "owned")}, unsafe},
      {"a hard link to a link", {symlink("app/a/l", "x"), hard_link("app/h", "app/a/l")}, unsafe},
      {"a parent folder", {file("../outside/evil")}, unsafe},
      {"a device", {special("app/tty", '3')}, unsafe},
      {"a FIFO", {special("app/pipe", '6')}, unsafe},
  };
  const nlink_t passwd_links = links_of("/etc/passwd");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the successful install from above, so that a missing app folder proves the refused
    // archive installed nothing.
    fs::remove_all(data());
    const auto result = install_tarball(kEdit, archive(c.entries), dest(), data());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    expect_outside_untouched();
    EXPECT_FALSE(fs::exists(app()));
  }
  EXPECT_EQ(links_of("/etc/passwd"), passwd_links);
}

TEST_F(TarballTest, PerUserInstallNeverMakesALinkRunnable) {
  const auto result = install_tarball(
      kEdit, archive({file("app/lib/real", "data", 0644), symlink("app/bin/qoedit", "../lib/real")}), dest(), data());
  ASSERT_FALSE(result);
  // Error 40 is what Linux returns when a path opened without following links ends in one.
  EXPECT_EQ(result.error(), fmt::format("couldn't make {} runnable (Too many levels of symbolic links (os error 40))",
                                        (dest() / "app/bin/qoedit").string()));
  // Had the mode been changed through the link, this file would have become executable in place of
  // the program.
  EXPECT_EQ(mode_of(dest() / "app/lib/real"), 0644u);
  EXPECT_FALSE(fs::exists(app() / "bin"));
}

// Each step of a swap over an earlier install is tried as the point where the
// process dies by SIGKILL; afterwards the program must still start.
TEST_F(TarballTest, ProgramStaysRunnableWhenTheInstallIsKilledAtAnyStep) {
  // Both programs are shell scripts that print which version they are, so running one shows which
  // copy is in place.
  const fs::path old_archive = archive({file("app-1/bin/qoedit", "#!/bin/sh\necho old\n"), file("app-1/share/a")});
  const fs::path new_archive = archive({file("app-2/bin/qoedit", "#!/bin/sh\necho new\n"), file("app-2/share/b")});
  const auto install_old = [&] {
    fs::remove_all(data());
    ASSERT_TRUE(install_tarball(kEdit, old_archive, dest(), data()));
  };

  std::vector<std::string> steps;
  install_old();
  TarballInstallOptions recording;
  recording.at_swap_step = [&](std::string_view step) { steps.emplace_back(step); };
  // A first complete run collects the step names, and the loop below then dies at each of them.
  // The literal list makes a new or renamed step fail here first.
  ASSERT_TRUE(install_tarball(kEdit, new_archive, dest(), data(), recording));
  ASSERT_EQ(steps, (std::vector<std::string>{"bin to be replaced", "bin exchanged", "bin old copy removed",
                                             "share to be replaced", "share exchanged", "share old copy removed"}));

  for (const auto& step : steps) {
    SCOPED_TRACE(step);
    install_old();
    // SIGKILL can't be caught and would end the test program too, so the install runs in a child
    // process. If that child gets through without dying, it exits with 0 and the signal check
    // fails.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TarballInstallOptions dying;
      dying.at_swap_step = [&](std::string_view now) {
        // No destructor or cleanup code runs after this, just as in a real kill.
        if (now == step) ::raise(SIGKILL);
      };
      (void)install_tarball(kEdit, new_archive, dest(), data(), dying);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    ChildCommand run;
    run.program = (app() / "bin/qoedit").string();
    const auto ran = run_child(run);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(ran->succeeded());
    // Only a kill before the exchange leaves the old program. From "bin exchanged" on the new one
    // runs, even while "share" may still be the old copy.
    EXPECT_EQ(ran->output, step == "bin to be replaced" ? "old\n" : "new\n");
  }
}

TEST_F(TarballTest, RenamedSwapPutsTheOldCopyBackWhenTheNewOneCannotFollow) {
  const fs::path new_archive = archive({file("app-2/bin/qoedit", "new")});
  const fs::path source = dest() / "app-2/bin";
  // Collects the folders the renaming swap uses to hold the old copy until the new one is in
  // place.
  const auto backups = [&] {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(app())) {
      if (e.path().filename().string().starts_with(".qolauncher-backup-")) found.push_back(e.path());
    }
    return found;
  };

  // The new copy vanishes: the old one goes back and no backup stays.
  write_file(app() / "bin/qoedit", "old");
  TarballInstallOptions options;
  options.exchange = false;
  options.at_swap_step = [&](std::string_view step) {
    // This step lies between the two renames: "bin" is empty at that moment, and deleting the
    // source makes the second rename fail.
    if (step == "bin old copy moved aside") fs::remove_all(source);
  };
  auto result = install_tarball(kEdit, new_archive, dest(), data(), options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "couldn't put the new copy in place (No such file or directory (os error 2))");
  EXPECT_EQ(read_file(app() / "bin/qoedit"), "old");
  EXPECT_TRUE(backups().empty());

  // Something takes the place meanwhile: neither copy fits, and the old one is kept in its backup.
  options.at_swap_step = [&](std::string_view step) {
    // A folder can't be renamed over one that isn't empty. The intruder therefore blocks the new
    // copy and also the way back for the old one.
    if (step == "bin old copy moved aside") write_file(app() / "bin/intruder", "x");
  };
  // Starts from the old copy that the first half put back, with the renaming way still selected.
  result = install_tarball(kEdit, new_archive, dest(), data(), options);
  ASSERT_FALSE(result);
  const auto kept = backups();
  ASSERT_EQ(kept.size(), 1u);
  // Six characters follow the fixed prefix.
  EXPECT_EQ(kept[0].filename().string().size(), std::string_view(".qolauncher-backup-").size() + 6);
  EXPECT_EQ(result.error(), fmt::format("couldn't put the new copy in place (Directory not empty (os error 39)); "
                                        "couldn't restore the old copy (Directory not empty (os error 39)); "
                                        "it was kept at {}",
                                        (kept[0] / "old").string()));
  // With both renames blocked, the old copy must survive in the place the error message names, so
  // that it can be restored by hand.
  EXPECT_EQ(read_file(kept[0] / "old/qoedit"), "old");
}

TEST_F(TarballTest, RemovePerUserTreeRemovesBinAndShareOnly) {
  write_file(app() / "bin/qoedit", "p");
  write_file(app() / "share/x", "s");
  write_file(app() / "home/settings", "mine");
  ASSERT_TRUE(remove_per_user_tree(kEdit, data()));
  EXPECT_EQ(listing(app()), (std::vector<std::string>{"home", "home/settings"}));
  // The "home" folder is still there, but without "bin" and "share" the product counts as not
  // installed.
  EXPECT_EQ(remove_per_user_tree(kEdit, data()).error(), "Qo Edit isn't installed in this folder");

  // A linked "bin" goes as a link; the folder it points to stays.
  fs::create_directory_symlink(outside(), app() / "bin");
  ASSERT_TRUE(remove_per_user_tree(kEdit, data()));
  // Looks at the link itself; its target still exists, so following a link left behind would not
  // be enough to tell the two apart.
  EXPECT_FALSE(fs::exists(fs::symlink_status(app() / "bin")));
  EXPECT_EQ(read_file(outside() / "sentinel"), "kept");
}

}  // namespace
}  // namespace qo::native::install
