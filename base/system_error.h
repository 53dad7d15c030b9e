// The one form in which the programs show an operating-system error: the
// system's message, then " (os error N)". The message is always the C
// locale's, so a program that set its own locale still writes the same texts.
#pragma once

#include <string>
#include <system_error>

namespace qo {

// "No such file or directory (os error 2)" for ENOENT.
std::string system_error_text(int error_number);

// The same for an error code of the generic or system category (its value is
// an errno value).
std::string system_error_text(const std::error_code& error);

}  // namespace qo
