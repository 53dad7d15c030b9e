/*
 * Flushes the log, then the C streams, then ends the process.
 */
#include "base/process_exit.h"

#include <unistd.h>

#include <cstdio>

#include "base/log.h"

namespace qo {

void exit_process(int status) {
  log::flush_logger();
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace qo
