// qolauncher: the graphical launcher.
#include "apps/kestrum-launcher/run_launcher.h"
#include "base/process_exit.h"

int main(int argc, char** argv) { qo::exit_process(qo::launcher::run_launcher(argc, argv)); }
