// What the desktop-entry tests share: the desktop's own validator run over a
// written entry, a capture of the install pipeline's log lines, an
// environment made of given values and the built-in products by id.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/child_process.h"
#include "base/log.h"
#include "testing/log_capture.h"
#include "core/brand_profile.h"
#include "native/net/environment.h"

namespace qo::native::install {

inline EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

inline const core::ProfileProduct& builtin_product(std::string_view id) {
  for (const auto& product : core::BUILTIN_BRAND_PROFILE.products) {
    if (product.id == id) return product;
  }
  throw std::invalid_argument("no such built-in product");
}

// desktop-file-validate's verdict on `entry`: success holds nothing, anything
// it printed (errors, warnings and hints alike) fails.
inline ::testing::AssertionResult passes_desktop_file_validate(const std::filesystem::path& entry) {
  ChildCommand command;
  command.program = "desktop-file-validate";
  command.args = {entry.string()};
  command.time_limit = std::chrono::seconds(20);
  auto run = run_child(command);
  if (!run) return ::testing::AssertionFailure() << "desktop-file-validate did not run (scripts/install-deps installs it)";
  if (!run->succeeded() || !run->output.empty()) {
    return ::testing::AssertionFailure() << "desktop-file-validate " << entry << " (code " << run->exit_code
                                         << "): " << run->output;
  }
  return ::testing::AssertionSuccess();
}

// The records of one test through the default filter, as the programs log.
struct LogCapture : qo::testing::LogCapture {
  LogCapture() : qo::testing::LogCapture(Levels::DefaultFilter) {}
};

}  // namespace qo::native::install
