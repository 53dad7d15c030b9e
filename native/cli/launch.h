// `launch`: starts an installed app from the command line. Without
// arguments it opens the app as the window's Open button does; with the one
// argument "--version" it runs the app's program and answers what it
// printed; with any other arguments it starts the program with them,
// detached, and never waits for it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "native/backend/native_backend.h"

namespace qo::cli {

// How long the "--version" run may take.
inline constexpr std::chrono::seconds kVersionRunLimit{30};

// "{name} opened", or the captured output of a "--version" run; otherwise
// the failure text ("Unknown product identifier", "This app is not
// installed", "The executable path is not valid Unicode", or the opener's,
// starter's or run's own), for the caller to classify.
Expected<std::string, std::string> run_launch_command(const native::backend::NativeBackend& backend,
                                                      std::string_view product,
                                                      const std::vector<std::string>& arguments);

}  // namespace qo::cli
