#include "native/backend/self_update_records.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "base/saturating.h"
#include "base/stored_file.h"
#include "base/utf8.h"

namespace qo::native::backend {

namespace {

// An optional sign, then decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> read_signed_decimal(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes the minus itself, so the smallest value stays in range.
  const std::string signed_digits = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
  if (error != std::errc() || end != signed_digits.data() + signed_digits.size()) return std::nullopt;
  return value;
}

}  // namespace

bool read_self_update_record(const install::LauncherDirs& dirs, const core::Release& release, std::int64_t now) {
  const auto text = files::read_file_limited(dirs.data / "self-update.txt", kSelfUpdateNoteLimit);
  if (!text || !is_valid_utf8(*text)) return false;
  const std::string_view whole = *text;
  const std::size_t first_end = whole.find('\n');
  if (first_end == std::string_view::npos) return false;
  const std::string_view tag = whole.substr(0, first_end);
  std::string_view rest = whole.substr(first_end + 1);
  if (rest.empty()) return false;
  const std::string_view second = rest.substr(0, rest.find('\n'));
  const std::optional<std::int64_t> written = read_signed_decimal(second);
  if (!written || tag != release.tag) return false;
  return sat_sub(now, *written) < kSelfUpdateNoteDay;
}

}  // namespace qo::native::backend
