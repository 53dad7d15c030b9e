// Language rows of a test's own, over catalogue texts of its own.
#pragma once

#include <string_view>

#include "ui/i18n/languages.h"
#include "ui/i18n/translate.h"

namespace qo::ui::test {

// A row named `code` whose catalogue is `catalog_text`, with the plural rule
// of the table's row of the same code (the English rule for other codes).
inline Language language_row(std::string_view code, std::string_view catalog_text) {
  const Language* table = find_language(code);
  return Language{.catalog = {},
                  .code = code,
                  .native_name = code,
                  .english_name = code,
                  .catalog_text = catalog_text,
                  .plural_forms = table != nullptr ? table->plural_forms : 2,
                  .plural_rule = table != nullptr ? table->plural_rule : plural_rule_one_other,
                  .script = table != nullptr ? table->script : std::uint8_t{2},
                  .review_pending = 0};
}

}  // namespace qo::ui::test
