// Runs one small system tool for the probe (getconf, lspci): a missing,
// hanging or over-talkative tool costs at most the time limit and only the
// fact it would have given, and leaves a note saying why.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qo::machine {

inline constexpr std::chrono::milliseconds kProbeTimeLimit{2000};
inline constexpr std::chrono::milliseconds kProbePollInterval{5};
inline constexpr std::size_t kProbeOutputLimit = 1'048'576;

// Runs `program` (found with `find_on_search_path` in `search_path`, or in the
// system's default path when there is none, as a shell does with PATH unset)
// with `args` and returns its standard output untrimmed. On any failure appends
// "{program}: {reason}; probe skipped" to `notes` and returns nothing. Blocks
// for at most about the time limit plus one poll interval.
std::optional<std::string> run_probe_command(std::string_view program, const std::vector<std::string>& args,
                                             std::vector<std::string>& notes,
                                             std::optional<std::string_view> search_path);
// The same, searching this process's PATH.
std::optional<std::string> run_probe_command(std::string_view program, const std::vector<std::string>& args,
                                             std::vector<std::string>& notes);

}  // namespace qo::machine
