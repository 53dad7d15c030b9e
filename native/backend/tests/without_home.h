// Runs test code as a user the password database does not know, so that no
// home folder can be found for it.
#pragma once

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <fmt/format.h>

#include "base/unique_fd.h"

namespace qo::native::backend {

inline constexpr uid_t kUserWithoutEntry = 54321;

// Runs `body` in a child process as a user without an entry in the password
// database, so no home folder can be found for it, and returns what it wrote.
inline std::string as_user_without_home(const std::function<std::string()>& body) {
  if (::geteuid() != 0 || ::getpwuid(kUserWithoutEntry) != nullptr) return "skip";
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (::setgid(kUserWithoutEntry) != 0 || ::setuid(kUserWithoutEntry) != 0) ::_exit(2);
    const std::string text = body();
    ::_exit(write_all(out[1], text) ? 0 : 3);
  }
  ::close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fmt::format("child failed ({})", status);
  return text;
}

}  // namespace qo::native::backend
