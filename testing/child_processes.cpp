#include "testing/child_processes.h"

#include <sys/wait.h>

#include <cerrno>
#include <fstream>

namespace qo::testing {

bool no_children_left() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

void write_script(const std::filesystem::path& path, std::string_view body) {
  namespace fs = std::filesystem;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

}  // namespace qo::testing
