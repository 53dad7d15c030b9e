/*
 * Supplies font bytes through the `FontBytes` interface without copying them, and builds the
 * default font set from files on the machine. `default_font_definitions` places each file under
 * the root, maps it with `map_font_file`, and enters it in the font data and the families only if
 * that succeeded. The font data then shares ownership of the mapping, which is released with its
 * last owner.
 */
#include "ui/text/font_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <string>
#include <utility>

#include "base/unique_fd.h"

namespace qo::ui {
namespace {

class StaticFontBytes final : public FontBytes {
 public:
  // Only the span is kept, so the memory behind it must outlive this object.
  explicit StaticFontBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::span<const std::uint8_t> bytes() const override { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
};

class MappedFontBytes final : public FontBytes {
 public:
  MappedFontBytes(void* base, std::size_t size) : base_(base), size_(size) {}
  // The destructor unmaps `base_`, so a copy would unmap the same range twice.
  MappedFontBytes(const MappedFontBytes&) = delete;
  MappedFontBytes& operator=(const MappedFontBytes&) = delete;
  ~MappedFontBytes() override {
    if (base_ != nullptr) ::munmap(base_, size_);
  }
  std::span<const std::uint8_t> bytes() const override {
    return {static_cast<const std::uint8_t*>(base_), size_};
  }

 private:
  void* base_;  // null for an empty file, which cannot be mapped
  std::size_t size_;
};

FontFileError io_error(int error) { return {FontFileError::Kind::Io, {error, std::generic_category()}}; }

}  // namespace

std::shared_ptr<const FontBytes> static_font_bytes(std::span<const std::uint8_t> bytes) {
  return std::make_shared<StaticFontBytes>(bytes);
}

Expected<std::shared_ptr<const FontBytes>, FontFileError> map_font_file(const std::filesystem::path& path,
                                                                          std::uint64_t limit) {
  // Non-blocking, so a pipe put in a font's place cannot hang the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid()) {
    // Saved first because the `stat` below may overwrite `errno`.
    const int error = errno;
    // Sort the failure as a look at the metadata would have.
    if (::stat(path.c_str(), &st) != 0) return fail(FontFileError{FontFileError::Kind::Missing, {errno, std::generic_category()}});
    if (!S_ISREG(st.st_mode)) return fail(FontFileError{FontFileError::Kind::NotRegular, {}});
    return fail(io_error(error));
  }
  if (::fstat(fd.get(), &st) != 0) return fail(io_error(errno));
  // Opening a folder or a pipe for reading can succeed, so the type still has to be checked here.
  if (!S_ISREG(st.st_mode)) return fail(FontFileError{FontFileError::Kind::NotRegular, {}});
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A file of exactly `limit` bytes is accepted. Checking before the cast to `size_t` keeps an
  // oversized value out of `mmap`.
  if (size > limit) return fail(FontFileError{FontFileError::Kind::TooLarge, {}, size});
  if (size == 0) return std::make_shared<MappedFontBytes>(nullptr, 0);
  // The mapping stays valid after the descriptor is closed, so the result does not hold on to
  // `fd`.
  void* base = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (base == MAP_FAILED) return fail(io_error(errno));
  return std::make_shared<MappedFontBytes>(base, static_cast<std::size_t>(size));
}

std::filesystem::path path_under_root(const std::filesystem::path& root, std::string_view path) {
  // Joined as text because the `/` operator of `std::filesystem::path` drops the left side when
  // the right is absolute. Root "/tmp/x/" with "/usr/a.ttf" gives "/tmp/x/usr/a.ttf"; root "/" is
  // stripped to nothing and gives "/usr/a.ttf".
  std::string out = root.native();
  while (!out.empty() && out.back() == '/') out.pop_back();
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  out += '/';
  out += path;
  return out;
}

namespace {

// Left to the Arabic and CJK fonts that the interface fonts append after the
// defaults: DejaVu has Arabic letters of its own and Symbola a few
// ideographs and kana, which would stand out among the system font's.
constexpr CodePointRange kLeftToLaterFonts[] = {
    {0x0600, 0x06FF},   {0x0750, 0x077F},   {0x08A0, 0x08FF},  {0xFB50, 0xFDFF},  {0xFE70, 0xFEFF},  // Arabic
    {0x1100, 0x11FF},   {0x2E80, 0x2FDF},   {0x2FF0, 0x31FF},  {0x3200, 0x4DBF},  {0x4E00, 0x9FFF},  // CJK
    {0xA960, 0xA97F},   {0xAC00, 0xD7FF},   {0xF900, 0xFAFF},  {0xFE30, 0xFE4F},  {0xFF00, 0xFFEF},
    {0x20000, 0x3FFFF}};

}  // namespace

FontDefinitions default_font_definitions(const std::filesystem::path& root) {
  FontDefinitions defs;
  auto add = [&](std::string_view name, std::string_view file) -> bool {
    auto bytes = map_font_file(path_under_root(root, file), kMaxFontFileBytes);
    // Whatever the error, the font is skipped, and the caller then leaves its name out of the
    // families too.
    if (!bytes) return false;
    auto data = std::make_shared<FontData>();
    data->bytes = std::move(*bytes);
    data->skipped.assign(std::begin(kLeftToLaterFonts), std::end(kLeftToLaterFonts));
    defs.font_data.emplace(std::string(name), std::move(data));
    return true;
  };
  // Looking both families up creates them, so they exist, perhaps empty, even when no font loads.
  // References into a `std::map` survive later insertions.
  auto& proportional = defs.families[std::string(kProportionalFamily)];
  auto& monospace = defs.families[std::string(kMonospaceFamily)];
  if (add(kDejaVuSansFont, kDejaVuSansFile)) proportional.emplace_back(kDejaVuSansFont);
  if (add(kDejaVuSansMonoFont, kDejaVuSansMonoFile)) monospace.emplace_back(kDejaVuSansMonoFont);
  // Added last, so it comes after the DejaVu font in each list; both families name the same single
  // mapping.
  if (add(kSymbolaFont, kSymbolaFile)) {
    proportional.emplace_back(kSymbolaFont);
    monospace.emplace_back(kSymbolaFont);
  }
  return defs;
}

}  // namespace qo::ui
