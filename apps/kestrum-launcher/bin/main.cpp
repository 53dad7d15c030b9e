// qolauncher-cli: the command-line companion of the launcher.
#include "base/process_exit.h"
#include "native/cli/entry.h"

int main(int argc, char** argv) { qo::exit_process(qo::cli::run_cli(argc, argv)); }
