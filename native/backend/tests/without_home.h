// Runs test code as a user the password database does not know, so that no
// home folder can be found for it.
#pragma once

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "testing/temp_home.h"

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

// A sticky folder everybody may write, like the system's temporary folder,
// made inside `tmp` (which is opened to everybody for it).
inline std::filesystem::path shared_temporary_folder(const testing::TempDir& tmp) {
  const std::filesystem::path temp = tmp.path() / "temp";
  std::filesystem::create_directories(temp);
  ::chmod(tmp.path().c_str(), 0755);
  ::chmod(temp.c_str(), 01777);
  return temp;
}

}  // namespace qo::native::backend
