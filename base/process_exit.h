// The one way a program of this system ends: the log and the standard
// streams are flushed, then the process ends at once. Static destructors and
// exit handlers never run, so threads still at work (an abandoned job) cannot
// meet a logger or a catalogue that is being torn down under them.
#pragma once

namespace qo {

// Flushes the installed logger (`log::flush_logger`) and every standard C
// stream, then calls `_exit(status)`. Any thread may call it.
[[noreturn]] void exit_process(int status);

}  // namespace qo
