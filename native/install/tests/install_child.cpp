// Runs one install request in its own process, so that a test can kill it
// between any two of its steps. Arguments: kill-at data cache operation
// [installer version kind]. With kill-at 0 it names every step it passes on
// standard output, one a line; with N it raises SIGKILL at its N-th step.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "native/install/tests/install_requests.h"

using namespace qo::native::install;

int main(int argc, char** argv) {
  if (argc != 5 && argc != 8) return 2;
  const long kill_at = std::strtol(argv[1], nullptr, 10);
  const LauncherDirs dirs{argv[2], argv[3], false};
  const std::string operation = argv[4];
  requests::Request request;
  if (operation == "install" && argc == 8) {
    request.operation = requests::Operation::Install;
    request.artifact = argv[5];
    request.version = argv[6];
    const auto kind = qo::core::package_kind_from_name(argv[7]);
    if (!kind) return 2;
    request.kind = *kind;
  } else if (operation == "rollback") {
    request.operation = requests::Operation::Rollback;
  } else if (operation == "uninstall") {
    request.operation = requests::Operation::Uninstall;
  } else {
    return 2;
  }
  const auto* product = requests::builtin("qostudio");
  auto app_dirs = per_user_app_dirs();
  if (product == nullptr || !app_dirs) return 3;

  long reached = 0;
  set_operation_seams({[&](std::string_view step) {
                         if (kill_at == 0) {
                           std::printf("%.*s\n", static_cast<int>(step.size()), step.data());
                           std::fflush(stdout);
                         } else if (++reached == kill_at) {
                           ::raise(SIGKILL);
                         }
                       },
                       true});
  const auto done = requests::run_request(*product, request, dirs, *app_dirs);
  if (!done) std::fprintf(stderr, "%s\n", done.error().c_str());
  return done ? 0 : 1;
}
