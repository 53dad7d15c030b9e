// The command engine: runs one parsed command of the companion against the
// same backend the launcher drives. Whatever the command, it first builds the
// backend record, starts an update check and waits for its end, so every
// answer rests on a fresh check; then it notes which managed apps are open
// and carries out the command. It prints nothing but the progress lines of
// app operations: the command's output text comes back to the caller.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "native/backend/native_backend.h"
#include "native/backend/shared_state.h"
#include "native/cli/arguments.h"
#include "native/cli/failure.h"
#include "native/cli/operations.h"
#include "native/cli/product_status.h"

namespace qo::cli {

// The update check is given up once more than this many whole seconds have
// passed since it was asked for.
inline constexpr std::chrono::seconds kUpdateCheckPatience{179};
inline constexpr std::string_view kUpdateCheckTimedOutText = "The update check timed out";
// The version of the running build, as the launcher's own status reports it.
inline constexpr std::string_view kCliBuildVersion = "0.5.3";

struct CliEngineOptions {
  // What the backend reads from outside; its environment is the gate's too.
  native::backend::BackendSources sources;
  std::chrono::seconds check_patience = kUpdateCheckPatience;
  std::chrono::seconds product_limit = kProductOperationLimit;
  std::chrono::seconds all_apps_limit = kAllAppsOperationLimit;
  std::FILE* progress = stderr;
  // When set, receives the backend's shared record once it is built, so a
  // caller can tell when the job threads the run leaves behind have ended.
  std::weak_ptr<native::backend::BackendShared>* shared_out = nullptr;
};

// Runs `invocation`: its output text, or the failure that ends the run.
// The backend and what this run learnt of it are dropped on return; job
// threads still at work are left to end with the process.
CliResult<std::string> run_cli_command(const CliInvocation& invocation, const CliEngineOptions& options = {});

// Code 8 with the record's open reason (logged) when its open copy holds
// back an update; nothing otherwise.
CliResult<void> refuse_open_app(const CliProductRecord& record);

// For a blocked record, its reasons' English texts joined by line feeds,
// classified (5, 6 or 8); code 6 "No verified release is available for this
// platform" for a record without any asset; nothing otherwise.
CliResult<void> refuse_blocked_product(const CliProductRecord& record);

}  // namespace qo::cli
