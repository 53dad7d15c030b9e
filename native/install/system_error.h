// The install pipeline shows operating-system errors in the programs' one
// form, "{message} (os error N)".
#pragma once

#include "base/system_error.h"

namespace qo::native::install {

using qo::system_error_text;

}  // namespace qo::native::install
