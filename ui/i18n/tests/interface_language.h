// The interface language is process-wide: a test that speaks another one
// puts back the language it found.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ui/i18n/languages.h"

namespace qo::ui::test {

// Makes the language of `code` the interface language while it lives; an
// unknown code throws, which fails the test.
class InterfaceLanguage {
 public:
  explicit InterfaceLanguage(std::string_view code) : before_(current_language_index()) {
    const Language* language = find_language(code);
    if (language == nullptr) throw std::invalid_argument("no such language: " + std::string(code));
    set_current_language(*language);
  }
  ~InterfaceLanguage() { set_current_language_index(before_); }
  InterfaceLanguage(const InterfaceLanguage&) = delete;
  InterfaceLanguage& operator=(const InterfaceLanguage&) = delete;

 private:
  std::size_t before_;
};

}  // namespace qo::ui::test
