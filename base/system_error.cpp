#include "base/system_error.h"

#include <locale.h>
#include <string.h>

#include <fmt/format.h>

namespace qo {

std::string system_error_text(int error_number) {
  // Made once and never freed: the C locale object is shared by every thread.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const char* message = c_locale != static_cast<locale_t>(nullptr) ? ::strerror_l(error_number, c_locale)
                                                                    : ::strerror(error_number);
  return fmt::format("{} (os error {})", message, error_number);
}

std::string system_error_text(const std::error_code& error) { return system_error_text(error.value()); }

}  // namespace qo
