/*
 * Finds a program, runs it as a child process under time and output limits, and passes its text on
 * only after every check has held. The checks run in order: program found, child finished, exit
 * status good, output complete, valid UTF-8 and not blank. The first one that fails adds the
 * call's only note and ends it.
 */
#include "qorvel-machine/probe_command.h"

#include <unistd.h>

#include <fmt/format.h>

#include "base/child_process.h"
#include "core/unicode_text.h"

namespace qo::machine {
namespace {

// Gives back the empty result itself, so a failing check can add its note and leave in one return
// statement.
std::optional<std::string> skipped(std::vector<std::string>& notes, std::string_view program,
                                   std::string_view reason) {
  notes.push_back(fmt::format("{}: {}; probe skipped", program, reason));
  return std::nullopt;
}

// The path a shell searches when PATH is unset.
std::string default_search_path() {
  // Called without a buffer, confstr returns the size needed, with the terminating zero included.
  // So 0 or 1 means there is no usable value, and the string is later cut by one.
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size <= 1) return "/bin:/usr/bin";
  std::string path(size, '\0');
  ::confstr(_CS_PATH, path.data(), size);
  path.resize(size - 1);
  return path;
}

}  // namespace

std::optional<std::string> run_probe_command(std::string_view program, const std::vector<std::string>& args,
                                             std::vector<std::string>& notes,
                                             std::optional<std::string_view> search_path) {
  // A search path that is given but empty is still used as it is; only an absent one brings in the
  // default.
  const auto path = search_path ? find_on_search_path(program, search_path)
                                : find_on_search_path(program, default_search_path());
  if (!path) return skipped(notes, program, "command unavailable");

  ChildCommand command;
  command.program = *path;
  command.args = args;
  command.time_limit = kProbeTimeLimit;
  command.poll_interval = kProbePollInterval;
  command.output_limit = kProbeOutputLimit;
  auto result = run_child(command);
  if (!result) {
    switch (result.error()) {
      case ChildError::StartFailed: return skipped(notes, program, "command unavailable");
      case ChildError::NoOutputPipe: return skipped(notes, program, "output unavailable");
      case ChildError::TimedOut: return skipped(notes, program, "command timed out");
      case ChildError::StatusUnavailable: return skipped(notes, program, "command status unavailable");
    }
  }
  // Tested before the output state, so a failing command is reported as failed even if its output
  // was also too large.
  if (!result->succeeded()) return skipped(notes, program, "command failed");
  switch (result->output_state) {
    case OutputState::Complete: break;
    case OutputState::TimedOut: return skipped(notes, program, "output timed out");
    case OutputState::Unreadable: return skipped(notes, program, "output unreadable");
    case OutputState::TooLarge: return skipped(notes, program, "output too large");
  }
  if (!core::is_utf8(result->output)) return skipped(notes, program, "output is not UTF-8");
  // Trimming only serves the test; the caller gets the text with its line ends.
  if (core::trim_unicode_white_space(result->output).empty()) return skipped(notes, program, "empty output");
  return std::move(result->output);
}

std::optional<std::string> run_probe_command(std::string_view program, const std::vector<std::string>& args,
                                             std::vector<std::string>& notes) {
  // Keeps the string alive during the call, because only a view of it is passed on.
  const auto path = process_search_path();
  return run_probe_command(program, args, notes,
                           path ? std::optional<std::string_view>(*path) : std::nullopt);
}

}  // namespace qo::machine
