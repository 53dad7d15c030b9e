/*
 * Runs one parsed command against a backend built for that run, and answers the text to print or a
 * failure with its exit code. run_cli_command passes the unsigned gate, builds the backend, asks
 * for an update check and waits until its events have filled CliBackendState. Only then are open
 * apps looked for, since they are found among the installed apps in that state. CommandRun is
 * visited last and has one call operator for each command; list and status format records, while
 * the others test their refusals before handing work on.
 */
#include "native/cli/engine.h"

#include <fmt/format.h>

#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/log.h"
#include "core/catalog.h"
#include "native/backend/automatic_updates.h"
#include "native/backend/launcher_version.h"
#include "native/channels/authorize.h"
#include "native/channels/notes.h"
#include "native/cli/launch.h"
#include "native/cli/output.h"
#include "native/install/open_app.h"
#include "native/install/package_kinds.h"
#include "native/net/http.h"

namespace qo::cli {

namespace {

namespace backend = native::backend;
namespace install = native::install;
using Clock = std::chrono::steady_clock;

// Fractions are cut off: 60.9 seconds count as 60, so a patience of 60 runs out only once 61 full
// seconds have passed. The steady clock keeps a change of the system time from shortening or
// stretching the wait.
std::chrono::seconds whole_seconds_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
}

// One reason per line and in English only, since the result is what classify_error_message turns
// into an exit code. No reasons give an empty text.
std::string english_reasons(const std::vector<core::Localized>& reasons) {
  std::string joined;
  for (const core::Localized& reason : reasons) {
    if (!joined.empty()) joined += '\n';
    joined += reason.en;
  }
  return joined;
}

// Waits for the first finished check, taking the events every 25 ms. The
// limit is tested before the finished flag, so a check that ends in the pass
// that crosses it still fails.
CliResult<void> wait_for_update_check(const backend::NativeBackend& backend, CliBackendState& state,
                                      std::chrono::seconds patience) {
  const Clock::time_point started = Clock::now();
  for (;;) {
    (void)apply_backend_event(backend, state);
    if (whole_seconds_since(started) > patience) {
      return fail(CliFailure{std::string(kUpdateCheckTimedOutText), kExitTimeout});
    }
    if (state.check_finished) {
      // The drain that hands over the finished check queues the consent of
      // each product; only the next one delivers it.
      (void)apply_backend_event(backend, state);
      return {};
    }
    std::this_thread::sleep_for(kBackendPollInterval);
  }
}

// Notes, for each installed app other than the launcher that runs now,
// whether its open copy holds back an update.
void find_open_apps(CliBackendState& state, std::string_view launcher_id) {
  // The map keeps two kinds of open app: true holds back an update, false is open but not in the
  // way. An app without an entry was not found running, or its location gave no program path.
  state.open_apps.clear();
  for (const auto& [id, copy] : state.app_states) {
    if (id == launcher_id) continue;
    const std::optional<std::string> program = install::trim_quotes(copy.location);
    if (!program || !install::is_app_running(*program)) continue;
    const bool blocks = open_copy_blocks_update(state, id);
    log::info(kCliLogTarget, "CLI: {} is open{}", id, blocks ? "" : " (its own setup program handles a running copy)");
    state.open_apps.insert_or_assign(id, blocks);
  }
}

// Brings the channel's release notes up to date for the records; never fails
// the command.
void refresh_release_notes(const native::HttpAgentOptions& http) {
  const Clock::time_point started = Clock::now();
  auto agents = native::build_http_agents(http);
  if (!agents) {
    log::warn(kCliLogTarget, "CLI: release notes unavailable: {}", agents.error());
    return;
  }
  (void)native::build_channel_catalog(*agents);
  log::info(kCliLogTarget, "CLI: release notes ready in {} ms",
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
}

// A trust refusal among the installed apps' answers stops "update --all"
// before anything is sent; other refusals let it go ahead.
CliResult<void> check_trust_before_update_all(const CliBackendState& state) {
  for (const auto& [id, copy] : state.app_states) {
    // Each app has two possible sources of refusal, the release verdict and the channel's answer,
    // and either may be absent. The first one classified as a trust refusal ends the loop, so the
    // failure names one app's reason even when several are refused.
    if (const auto verdict = state.release_states.find(id); verdict != state.release_states.end()) {
      if (const auto* refused = std::get_if<native::Unavailable>(&verdict->second)) {
        CliFailure failure = classify_error_message(refused->text);
        if (failure.code == kExitTrustRefused) return fail(std::move(failure));
      }
    }
    if (const auto answer = state.channel_answers.find(id);
        answer != state.channel_answers.end() && answer->second.blocked) {
      CliFailure failure = classify_error_message(english_reasons(answer->second.reasons));
      if (failure.code == kExitTrustRefused) return fail(std::move(failure));
    }
  }
  return {};
}

// Callers look the record up first, so an unknown id has already failed with its own error before
// this test.
CliResult<void> require_installed(const CliProductRecord& record) {
  if (record.installed) return {};
  return fail(CliFailure{fmt::format("{} is not installed", record.name), kExitNotInstalled});
}

// What the download channel failed with when the update check reached none
// of its servers: the launcher's own entry is always read from that channel,
// so its notice holds the text the products were refused with. None when
// no product was refused with it.
std::optional<std::string> unreachable_channel(const CliBackendState& state) {
  // Either layer of the optional may be empty, and both cases mean there is no text to compare.
  if (!state.launcher_notice || !*state.launcher_notice) return std::nullopt;
  const std::string& text = **state.launcher_notice;
  if (!text.starts_with(native::kCouldntReachPrefix)) return std::nullopt;
  // The texts must be equal, so a product refused for another reason does not count, but one exact
  // match is enough.
  for (const auto& [id, verdict] : state.release_states) {
    const auto* refused = std::get_if<native::Unavailable>(&verdict);
    if (refused != nullptr && refused->text == text) return text;
  }
  return std::nullopt;
}

// One command, once the check has finished and the open apps are known.
class CommandRun {
 public:
  // Keeps references to the invocation, options, backend and state, so it must not outlive them;
  // run_cli_command uses it as a temporary within one visit.
  CommandRun(const CliInvocation& invocation, const CliEngineOptions& options, const backend::NativeBackend& backend,
             CliBackendState& state)
      : invocation_(invocation),
        options_(options),
        backend_(backend),
        state_(state),
        launcher_id_(core::active_brand_profile().launcher_id) {}

  CliResult<std::string> operator()(const command::List&) {
    // The remark goes to the progress stream and not into the returned text, so JSON output stays
    // parseable and the list is still answered.
    if (const auto away = unreachable_channel(state_)) {
      // Every product shows as blocked; the one cause is said once.
      (void)print_line(options_.progress, fmt::format("The download channel could not be reached ({})", *away));
    }
    // The records follow the order of the brand profile and include products that are not
    // installed.
    std::vector<CliProductRecord> records;
    for (const core::ProfileProduct& product : core::active_brand_profile().products) {
      records.push_back(evaluate_product_status(state_, product));
    }
    if (invocation_.json) return write_list_json(records);
    return fmt::format("{}", fmt::join(write_list_rows(records), "\n"));
  }

  CliResult<std::string> operator()(const command::Status& c) {
    // The launcher is answered before the product lookup, from its own install record and verdict.
    // A profile without a launcher product counts as not listed.
    if (c.product == launcher_id_) {
      const core::BrandProfile& profile = core::active_brand_profile();
      const native::ChannelVerdict verdict = profile.launcher_product != nullptr
                                                 ? native::authorize_product(*profile.launcher_product)
                                                 : native::ChannelVerdict{native::NotListed{}};
      const CliLauncherStatus status = report_launcher_status(
          state_, kCliBuildVersion, backend::find_own_install_record(options_.sources.env, options_.sources.program),
          verdict);
      return invocation_.json ? write_launcher_status_json(status) : write_status_text(status);
    }
    auto record = find_cli_product(state_, c.product);
    if (!record) return fail(std::move(record.error()));
    // A product's status is JSON with or without "--json"; only the launcher's has a plain text
    // form.
    return write_status_json(*record);
  }

  // The order of the refusals decides the exit code: a product that is both open and blocked fails
  // here as open, whereas update tests the block first. An installed copy may pass too, as the
  // backend command covers install and update alike.
  CliResult<std::string> operator()(const command::Install& c) {
    auto record = find_cli_product(state_, c.product);
    if (!record) return fail(std::move(record.error()));
    if (auto refused = refuse_not_offered(record->installed, resolve_cli_product(c.product)); !refused) {
      return fail(std::move(refused.error()));
    }
    if (auto refused = refuse_open_app(*record); !refused) return fail(std::move(refused.error()));
    if (auto refused = refuse_blocked_product(*record); !refused) return fail(std::move(refused.error()));
    return run(backend::command::InstallOrUpdate{c.product}, c.product);
  }

  CliResult<std::string> operator()(const command::Update& c) {
    if (c.product == launcher_id_) {
      return update_launcher_itself(backend_, state_, options_.product_limit, options_.progress);
    }
    auto record = find_cli_product(state_, c.product);
    if (!record) return fail(std::move(record.error()));
    if (auto missing = require_installed(*record); !missing) return fail(std::move(missing.error()));
    if (auto refused = refuse_blocked_product(*record); !refused) return fail(std::move(refused.error()));
    // Being up to date is a success, and it is answered before the open-app test: an open app with
    // nothing to install must not fail the command.
    if (record->status != kStatusUpdateAvailable) return fmt::format("{} is up to date", record->name);
    if (auto refused = refuse_open_app(*record); !refused) return fail(std::move(refused.error()));
    return run(backend::command::InstallOrUpdate{c.product}, c.product);
  }

  CliResult<std::string> operator()(const command::UpdateAll&) {
    if (auto refused = check_trust_before_update_all(state_); !refused) return fail(std::move(refused.error()));
    // No product id is passed, and the time limit is the one for all apps instead of the one for a
    // single product.
    return run_backend_operation(backend_, state_, backend::command::UpdateApps{}, std::nullopt,
                                 options_.all_apps_limit, options_.progress);
  }

  // Neither a blocked release nor an open app is tested here, so a product whose channel refuses
  // it can still be sent for removal.
  CliResult<std::string> operator()(const command::Remove& c) {
    auto record = installed_record(c.product);
    if (!record) return fail(std::move(record.error()));
    return run(backend::command::Uninstall{c.product}, c.product);
  }

  CliResult<std::string> operator()(const command::Rollback& c) {
    auto record = installed_record(c.product);
    if (!record) return fail(std::move(record.error()));
    return run(backend::command::Rollback{c.product}, c.product);
  }

  CliResult<std::string> operator()(const command::Launch& c) {
    auto record = installed_record(c.product);
    if (!record) return fail(std::move(record.error()));
    // Launching does not go through run(): it reports a plain error text, which has to be
    // classified into an exit code here.
    auto launched = run_launch_command(backend_, c.product, c.arguments);
    if (!launched) return fail(classify_error_message(launched.error()));
    return *std::move(launched);
  }

  CliResult<std::string> operator()(const command::Adopt& c) {
    auto record = installed_record(c.product);
    if (!record) return fail(std::move(record.error()));
    // A direct call on the backend, without the product limit or progress stream that run() passes
    // along.
    if (auto adopted = backend::adopt_installation(backend_, c.product); !adopted) {
      return fail(classify_error_message(adopted.error()));
    }
    return fmt::format("{} is managed by Qorvel Launcher", c.product);
  }

 private:
  // Shared by the commands that need an existing copy. An unknown product and one that is not
  // installed keep their separate failures, and with them separate exit codes.
  CliResult<CliProductRecord> installed_record(const std::string& product) {
    auto record = find_cli_product(state_, product);
    if (!record) return record;
    if (auto missing = require_installed(*record); !missing) return fail(std::move(missing.error()));
    return record;
  }

  CliResult<std::string> run(backend::BackendCommand command, const std::string& product) {
    return run_backend_operation(backend_, state_, std::move(command), product, options_.product_limit,
                                 options_.progress);
  }

  const CliInvocation& invocation_;
  const CliEngineOptions& options_;
  const backend::NativeBackend& backend_;
  CliBackendState& state_;
  std::string launcher_id_;
};

}  // namespace

CliResult<std::string> run_cli_command(const CliInvocation& invocation, const CliEngineOptions& options) {
  // Comes before the backend is built, so a refused run never starts an update check.
  if (auto gate = unsigned_gate(invocation.allow_unsigned, options.sources.env); !gate) {
    return fail(std::move(gate.error()));
  }
  // The switch is not part of any command sent later, so it has to be on before the backend is
  // given work.
  if (invocation.dry_run) install::set_dry_run_switch(true);

  // The callback is empty because wait_for_update_check polls for events itself.
  auto built = backend::new_native_backend([] {}, options.sources);
  if (!built) return fail(classify_error_message(built.error()));
  (*built)->restart_after_self_update = false;  // the companion starts no launcher
  const backend::NativeBackend& backend = **built;
  // Handed out before the wait, so the caller holds it even when the check times out.
  if (options.shared_out != nullptr) *options.shared_out = backend.shared;

  CliBackendState state;
  // Every command pays for this check, even remove and launch, because the records they look up
  // come from the state it fills.
  backend.send_command(backend::command::CheckForUpdates{true});
  if (auto waited = wait_for_update_check(backend, state, options.check_patience); !waited) {
    return fail(std::move(waited.error()));
  }
  const std::string launcher_id(core::active_brand_profile().launcher_id);
  if (!state.app_states.empty()) find_open_apps(state, launcher_id);

  // Has to finish before the visit, where the records are written; the other commands do not wait
  // for the notes.
  if (std::holds_alternative<command::List>(invocation.command) ||
      std::holds_alternative<command::Status>(invocation.command)) {
    refresh_release_notes(options.sources.http);
  }
  // The visit needs a call operator for each alternative of CliCommand, so a new command without
  // one does not compile.
  return std::visit(CommandRun(invocation, options, backend, state), invocation.command);
}

// Passes when the record has no open reason; otherwise that reason is both logged and returned as
// the failure text.
CliResult<void> refuse_open_app(const CliProductRecord& record) {
  if (!record.open_reason) return {};
  log::warn(kCliLogTarget, "CLI: {}: update refused: {}", record.id, *record.open_reason);
  return fail(CliFailure{*record.open_reason, kExitAppOpen});
}

// A block is tested first because its reasons decide the exit code. A product that is not blocked
// but has no assets fails as an operation, since there is nothing to install.
CliResult<void> refuse_blocked_product(const CliProductRecord& record) {
  if (record.blocked) return fail(classify_error_message(english_reasons(record.reasons)));
  if (record.assets.empty()) {
    return fail(CliFailure{"No verified release is available for this platform", kExitOperationFailed});
  }
  return {};
}

}  // namespace qo::cli
