/*
 * Writes shell scripts that play outside commands and reads back what they recorded. For each
 * name, add() puts a script in the bin folder beside hidden files for its output, its calls and,
 * if it must wait, a named pipe. A running script appends its record first, then waits on the
 * pipe, and only then prints and exits or runs its arguments. Test and script share nothing but
 * these files, so calls() and wait_for_calls() parse the record file and release() works through
 * the pipe.
 */
#include "testing/command_stand_in.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testing/temp_home.h"

namespace qo::testing {
namespace {

// Quotes a path for /bin/sh: single quotes, with each ' written as '\''.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quoted part, adds an escaped quote and opens a new part: it's becomes
      // 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

std::string CommandStandIns::path_with_bin_first() const {
  const char* path = std::getenv("PATH");
  return bin().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

std::filesystem::path CommandStandIns::file(std::string_view name, std::string_view suffix) const {
  return bin() / (".stand-in-" + std::string(name) + std::string(suffix));
}

std::filesystem::path CommandStandIns::add(std::string_view name, const StandIn& behaviour) {
  // The name becomes part of several paths, so a slash or a dot folder could lead outside bin().
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    throw std::invalid_argument("a stand-in is named by one file name");
  }
  const std::filesystem::path script = bin() / std::string(name);
  const std::string calls = shell_quoted(file(name, ".calls").string());
  const std::string fifo = file(name, ".fifo").string();
  write_file(file(name, ".out"), behaviour.standard_output);
  write_file(file(name, ".err"), behaviour.standard_error);
  // A pipe left by an earlier add() of the same name is kept, so calls already waiting on it can
  // still be released. The pipe and the output files come before the script, which needs them once
  // it runs.
  if (behaviour.wait_for_release && ::access(fifo.c_str(), F_OK) != 0 && ::mkfifo(fifo.c_str(), 0600) != 0) {
    throw std::runtime_error("cannot make " + fifo);
  }

  // One call is one record: the argument count, then each argument, each
  // ended by a NUL byte. The record is made whole and appended in one write,
  // so concurrent calls never mix.
  std::string text = "#!/bin/sh\n";
  // `.$$` stands outside the quotes so that the shell expands it to its process id, giving
  // concurrent calls separate temporary files.
  text += "record=" + calls + ".$$\n";
  // printf repeats its format for each argument: `-i a.deb` is stored as 2, -i, a.deb, and a call
  // without arguments as a single 0. Ending fields with NUL keeps spaces, line feeds and empty
  // arguments intact.
  text += "printf '%s\\0' \"$#\" \"$@\" > \"$record\"\n";
  text += "cat \"$record\" >> " + calls + "\n";
  text += "rm -f \"$record\"\n";
  // Opening the pipe for reading blocks until release() opens the other end. read then meets end
  // of file and fails, which `|| :` turns into success.
  if (behaviour.wait_for_release) text += "read -r _ < " + shell_quoted(fifo) + " || :\n";
  text += "cat " + shell_quoted(file(name, ".out").string()) + "\n";
  text += "cat " + shell_quoted(file(name, ".err").string()) + " >&2\n";
  if (behaviour.run_arguments) {
    if (behaviour.skip_arguments > 0) text += "shift " + std::to_string(behaviour.skip_arguments) + "\n";
    // exec does not return, so exit_code has no effect in this mode.
    text += "exec \"$@\"\n";
  } else {
    text += "exit " + std::to_string(behaviour.exit_code) + "\n";
  }
  write_file(script, text);
  std::filesystem::permissions(script, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  return script;
}

std::vector<std::vector<std::string>> CommandStandIns::calls(std::string_view name) const {
  const std::string bytes = read_file(file(name, ".calls"));
  std::vector<std::string> fields;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t end = bytes.find('\0', pos);
    if (end == std::string::npos) break;  // a record still being appended
    fields.push_back(bytes.substr(pos, end - pos));
    pos = end + 1;
  }
  std::vector<std::vector<std::string>> out;
  for (std::size_t i = 0; i < fields.size();) {
    const std::size_t count = std::stoul(fields[i]);
    // A record whose arguments have not all arrived is left for a later call. Fields 2, -i, a.deb,
    // 0 give two calls, {-i, a.deb} and {}, as i goes from 0 to 3 to 4.
    if (i + 1 + count > fields.size()) break;
    out.emplace_back(fields.begin() + static_cast<std::ptrdiff_t>(i + 1),
                     fields.begin() + static_cast<std::ptrdiff_t>(i + 1 + count));
    i += 1 + count;
  }
  return out;
}

bool CommandStandIns::wait_for_calls(std::string_view name, std::size_t count,
                                     std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A call counts once recorded, so it may still be waiting or running when this returns true.
  while (calls(name).size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool CommandStandIns::release(std::string_view name, std::chrono::milliseconds timeout) const {
  const std::string fifo = file(name, ".fifo").string();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Opening the write end without blocking fails with ENXIO until a call
    // has opened the read end, that is, until a call waits.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      // Closing the only write end gives every waiting reader its end of file.
      ::close(fd);
      return true;
    }
    if (errno != ENXIO || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace qo::testing
