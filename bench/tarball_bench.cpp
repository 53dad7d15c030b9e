// Times unpack_tarball on a 200 MiB tar.gz made here (an app-like tree: a few
// large files, half of their blocks incompressible, and thousands of small
// text files) against GNU `tar -xzf` of the same archive. Prints our time over
// tar's.
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/command_timing.h"
#include "core/brand_profile.h"
#include "native/install/tarball.h"
#include "testing/temp_home.h"

namespace {

namespace fs = std::filesystem;
using qo::bench::Clock;
using qo::bench::median;
using qo::bench::seconds_since;
using qo::bench::time_command;

// One archive is generated with libarchive and then unpacked in each round by `tar` and by
// unpack_tarball, each into an emptied folder. Content supplies the bytes from a fixed seed,
// add_entry writes one file at a time, and make_archive lays out the tree. The script under bin
// matters beyond its size, as main expects its path back from every unpack. Only medians and their
// ratio are printed: a slow result does not change the exit status, but a failed or wrong unpack
// does.
constexpr int kRounds = 5;
constexpr int kLargeFiles = 8;
constexpr std::size_t kLargeBytes = 40u << 20;
constexpr int kSmallFiles = 4000;
constexpr std::size_t kBlock = 4096;

// Text-like blocks (words from a small vocabulary) and random ones.
class Content {
 public:
  // Appends exactly `size` bytes and keeps what `out` already holds. Words are added until the end
  // is reached or passed, and the resize then cuts the last one short.
  void text(std::string& out, std::size_t size) {
    static constexpr std::array<std::string_view, 16> kWords = {
        "install ", "launcher ", "return ", "const ", "folder ", "archive ", "entry ", "value\n",
        "struct ",  "static ",   "if (",    "error ", "path ",   "0x1f, ",   "std::",  "tree "};
    const std::size_t end = out.size() + size;
    while (out.size() < end) out += kWords[gen_() % kWords.size()];
    out.resize(end);
  }
  void random(std::string& out, std::size_t size) {
    const std::size_t start = out.size();
    out.resize(start + size);
    // Fills whole groups of eight bytes; a remainder would stay zero. A 4096-byte block is exactly
    // 512 groups.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      const auto r = gen_();
      std::memcpy(out.data() + start + i, &r, 8);
    }
  }
  // Gives 0 to n - 1, so n must not be zero.
  std::size_t below(std::size_t n) { return gen_() % n; }

 private:
  // The fixed seed gives the same bytes on every run. All three methods draw from this one
  // generator, so adding or reordering a call changes all content after it.
  std::mt19937_64 gen_{42};
};

void add_entry(archive* a, const std::string& name, std::string_view bytes, unsigned mode) {
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, mode);
  // The tar header carries the size and is written before the data, so it has to be known here.
  archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
  archive_entry_set_mtime(entry, 1700000000, 0);
  // Anything but a clean header and a full write ends the process, so no timing is taken on a
  // damaged archive.
  if (archive_write_header(a, entry) != ARCHIVE_OK ||
      archive_write_data(a, bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size())) {
    std::fprintf(stderr, "cannot write the archive: %s\n", archive_error_string(a));
    std::exit(1);
  }
  archive_entry_free(entry);
}

// The archive's uncompressed data size.
std::size_t make_archive(const fs::path& path) {
  archive* a = archive_write_new();
  // The filter and the format have to be chosen before the archive is opened.
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) std::exit(1);
  Content content;
  std::size_t total = 0;
  std::string bytes;
  bytes = "#!/bin/sh\necho bench\n";
  add_entry(a, "qobench-1.0/bin/qobench", bytes, 0755);
  for (int i = 0; i < kLargeFiles; ++i) {
    bytes.clear();
    // 40 MiB is 10240 blocks of 4096 bytes, so the loop ends exactly on the limit. Each block is
    // random or text by an even draw.
    while (bytes.size() < kLargeBytes) {
      if (content.below(2) == 0) {
        content.random(bytes, kBlock);
      } else {
        content.text(bytes, kBlock);
      }
    }
    total += bytes.size();
    add_entry(a, fmt::format("qobench-1.0/lib/libpart{}.so", i), bytes, 0755);
  }
  for (int i = 0; i < kSmallFiles; ++i) {
    bytes.clear();
    // Sizes run from 1024 to 32767 bytes, as below(31 * 1024) gives at most 31743.
    content.text(bytes, 1024 + content.below(31 * 1024));
    total += bytes.size();
    // The files spread over 40 folders of 100 each. File 123 becomes 03/item0123.txt, since 123 %
    // 40 is 3.
    add_entry(a, fmt::format("qobench-1.0/share/data/{:02}/item{:04}.txt", i % 40, i), bytes, 0644);
  }
  // Writes out the end of the tar and gzip streams; main measures the file's size right after
  // this.
  archive_write_close(a);
  archive_write_free(a);
  return total;
}

}  // namespace

int main() {
  qo::testing::TempDir dir;
  const fs::path archive = dir.path() / "app.tar.gz";
  const std::size_t unpacked = make_archive(archive);
  // The leading 1 counts the script, which makes 4009 files.
  fmt::print("archive {:.1f} MiB, unpacked {:.1f} MiB, {} files\n", fs::file_size(archive) / 1048576.0,
             unpacked / 1048576.0, 1 + kLargeFiles + kSmallFiles);

  qo::core::ProfileProduct product;
  product.id = "qobench";
  product.name = "Qo Bench";

  const fs::path ours_dir = dir.path() / "ours";
  const fs::path theirs_dir = dir.path() / "theirs";
  std::vector<double> ours, theirs;
  for (int round = 0; round < kRounds; ++round) {
    fs::remove_all(theirs_dir);
    fs::create_directories(theirs_dir);
    ::sync();  // each run starts without the last one's dirty pages
    theirs.push_back(time_command({"tar", "-xzf", archive.string(), "-C", theirs_dir.string()}));

    // Emptying the folder and syncing come before the clock starts, so clearing the last round's
    // tree is not charged to the unpack.
    fs::remove_all(ours_dir);
    fs::create_directories(ours_dir);
    ::sync();
    const auto start = Clock::now();
    const auto result = qo::native::install::unpack_tarball(product, archive, ours_dir);
    ours.push_back(seconds_since(start));
    // The returned path must be the script's, relative to the target folder. The path is read only
    // when the unpack succeeded, and the error only when it failed.
    if (!result || *result != "qobench-1.0/bin/qobench") {
      std::fprintf(stderr, "unpack failed: %s\n", result ? result->c_str() : result.error().c_str());
      return 1;
    }
  }
  // A ratio below 1 means that unpack_tarball was faster than `tar`.
  const double a = median(ours), b = median(theirs);
  fmt::print("{:<40} ours {:7.3f} s   {:<22} {:7.3f} s   ratio {:.3f}\n", "unpack_tarball of the tar.gz", a, "tar -xzf",
             b, a / b);
  return 0;
}
