#include "apps/kestrum-launcher/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/saturating.h"
#include "base/thread_start.h"
#include "base/utf8.h"
#include "core/catalog.h"
#include "core/qo_version.h"
#include "core/text_readers.h"
#include "native/install/system_error.h"

namespace qo::launcher {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kMarkerContent = "Previous log names imported; originals retained.\n";

std::int64_t now_unix_seconds() {
  using namespace std::chrono;
  return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

// A data-only sync; a failure costs nothing but the guarantee.
void sync_data(int fd) {
  while (::fdatasync(fd) != 0 && errno == EINTR) {
  }
}

// The log file of one generation: "qolauncher.log", "qolauncher.1.log" ...
std::string generation_name(std::string_view stem, int generation) {
  if (generation == 0) return fmt::format("{}.log", stem);
  return fmt::format("{}.{}.log", stem, generation);
}

// The folder's operations fail with the errno value of the failed step.
using Step = Expected<void, int>;

// Copies everything `from` reads into `to`.
Step copy_file(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (!write_all(to, std::string_view(buffer, static_cast<std::size_t>(n)))) return fail(errno);
  }
}

// Copies an earlier version's log into its new name, once. A name that is
// not an ordinary file (a link, a folder, a FIFO ...) is passed over, and the
// open never waits for a writer or takes a terminal; a new name that exists
// already is kept as it is.
Step import_old_log(const fs::path& old_path, const fs::path& new_path) {
  const UniqueFd old_file(::open(old_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!old_file.valid()) {
    // ELOOP: a link; ENXIO: a socket or a device without a driver.
    if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return {};
    return fail(errno);
  }
  struct stat st {};
  if (::fstat(old_file.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return {};
  const UniqueFd new_file(::open(new_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!new_file.valid()) {
    if (errno == EEXIST) return {};
    return fail(errno);
  }
  return copy_file(old_file.get(), new_file.get());
}

Step import_old_logs(const fs::path& logs) {
  const fs::path marker = logs / kLogMigrationMarker;
  struct stat st {};
  // A marker that cannot be looked up counts as missing.
  if (::lstat(marker.c_str(), &st) == 0) return {};
  for (int i = 0; i < 3; ++i) {
    if (auto step = import_old_log(logs / generation_name("kestrum-launcher", i), logs / generation_name("qolauncher", i));
        !step) {
      return step;
    }
  }
  const UniqueFd written(::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!written.valid()) {
    if (errno == EEXIST) return {};
    return fail(errno);
  }
  if (!write_all(written.get(), kMarkerContent)) return fail(errno);
  return {};
}

Step rename_if_present(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0 || errno == ENOENT) return {};
  return fail(errno);
}

// Steps 2 to 5 of the preparation: the folder, the import, the rotation and
// the new file.
Expected<UniqueFd, int> open_new_log_file(const fs::path& logs) {
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) return fail(ec.value());
  if (auto step = import_old_logs(logs); !step) return fail(step.error());
  if (auto step = rename_if_present(logs / generation_name("qolauncher", 1), logs / generation_name("qolauncher", 2));
      !step) {
    return fail(step.error());
  }
  if (auto step = rename_if_present(logs / kLogFileName, logs / generation_name("qolauncher", 1)); !step) {
    return fail(step.error());
  }
  // The old file was moved away: a link at the name now was planted there.
  UniqueFd file(::open((logs / kLogFileName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.valid()) return fail(errno);
  return file;
}

// Records are nearly always ASCII, which is valid UTF-8 without decoding.
bool is_ascii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string launcher_about_line() {
  const core::ProfileProduct* launcher = core::active_brand_profile().launcher_product;
  return core::about_version_line(launcher != nullptr ? launcher->name : "qolauncher");
}

}  // namespace

std::size_t write_log_record(LogWriter& writer, std::string_view bytes) {
  if (writer.copy_to_stderr) (void)write_all(STDERR_FILENO, bytes);
  LogSink& sink = *writer.sink;
  const std::lock_guard lock(sink.mutex);
  // Only a record that is not UTF-8 is copied.
  std::string repaired;
  std::string_view text = bytes;
  if (!is_ascii(bytes) && !is_valid_utf8(bytes)) {
    repaired = utf8_lossy(bytes);
    text = repaired;
  }
  if (sink.file.valid() || sink.closed) {
    append_to_log_file(sink, text);
  } else if (sink.held_lines.size() < kMaxHeldLogLines) {
    sink.held_lines.emplace_back(text);
  } else {
    sink.dropped_count = sat_add(sink.dropped_count, std::uint64_t{1});
  }
  return bytes.size();
}

void append_to_log_file(LogSink& sink, std::string_view text) {
  if (sink.closed || !sink.file.valid()) return;
  const std::uint64_t new_total = sat_add(sink.bytes_written, static_cast<std::uint64_t>(text.size()));
  std::string cap_line;
  if (new_total > sink.byte_limit) {
    sink.closed = true;
    cap_line = fmt::format("log file reached {} bytes; later records go to standard error only\n", sink.byte_limit);
    text = cap_line;
  } else {
    sink.bytes_written = new_total;
  }
  if (!write_all(sink.file.get(), text)) {
    sink.file.reset();
    sink.closed = true;
    return;
  }
  const auto now = Clock::now();
  if (!sink.last_sync || now - *sink.last_sync >= std::chrono::seconds(1)) {
    sync_data(sink.file.get());
    sink.last_sync = now;
  }
}

void clear_early_log_lines(LogSink& sink) {
  const std::lock_guard lock(sink.mutex);
  sink.held_lines.clear();
  sink.held_lines.shrink_to_fit();
  sink.dropped_count = 0;
  sink.closed = true;
}

std::string launcher_default_filter_text() {
  return log::default_filter_text(kLauncherLogTarget.substr(0, kLauncherLogTarget.find("::")));
}

std::shared_ptr<LogSink> install_launcher_logger(const native::EnvLookup& env) {
  const std::optional<std::string> variable = env(std::string(log::kLogFilterVariable).c_str());
  const log::LogFilter filter = log::LogFilter::parse(variable ? *variable : launcher_default_filter_text());
  auto sink = std::make_shared<LogSink>();
  auto writer = std::make_shared<LogWriter>(LogWriter{sink, true});
  const bool installed = log::install_logger(
      [writer](const log::Record& r) {
        write_log_record(*writer, log::format_log_record(now_unix_seconds(), r.level,
                                                         core::display_log_target(r.target), r.message));
      },
      [filter](std::string_view target, log::Level level) { return filter.allows(target, level); },
      // Records are written through at once: only the disk is left to reach.
      [sink] {
        const std::lock_guard lock(sink->mutex);
        if (sink->file.valid()) sync_data(sink->file.get());
      });
  if (!installed) return nullptr;
  return sink;
}

void prepare_log_file(LogSink& sink, const Expected<native::install::LauncherDirs, std::string>& dirs) {
  if (!dirs) {
    clear_early_log_lines(sink);
    log::warn(kLauncherLogTarget, "no log file: {}", dirs.error());
    return;
  }
  const fs::path logs = dirs->data / "logs";
  auto opened = open_new_log_file(logs);
  if (!opened) {
    clear_early_log_lines(sink);
    log::warn(kLauncherLogTarget, "no log file: {}",
              fmt::format("{}: {}", logs.string(), native::install::system_error_text(opened.error())));
    return;
  }
  {
    const std::lock_guard lock(sink.mutex);
    sink.file = std::move(*opened);
    std::vector<std::string> held = std::move(sink.held_lines);
    sink.held_lines.clear();
    for (const std::string& line : held) append_to_log_file(sink, line);
    if (sink.dropped_count != 0) {
      append_to_log_file(sink,
                         fmt::format("{} earlier log lines were dropped before the log file was opened\n",
                                     sink.dropped_count));
      sink.dropped_count = 0;
    }
  }
  log::info(kLauncherLogTarget, "{}, log file {}", launcher_about_line(), (logs / kLogFileName).string());
}

void log_panic(std::string_view description) {
  const std::string message = fmt::format("internal error: {}", description);
  if (log::enabled(kLoggingLogTarget, log::Level::Error)) {
    log::write(kLoggingLogTarget, log::Level::Error, message);
    return;
  }
  // One line here too: the description holds a line feed and outside text.
  (void)write_all(STDERR_FILENO, fmt::format("qolauncher: {}\n", log::escape_log_message(message)));
}

void call_panic_hook(std::string_view description) { log_panic(description); }

void install_panic_hook() { set_panic_reporter(call_panic_hook); }

}  // namespace qo::launcher
