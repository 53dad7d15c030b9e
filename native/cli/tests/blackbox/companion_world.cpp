/*
 * Builds a throwaway home and a signed download channel on a loopback site, then runs the
 * companion program against them as a child process. A world turns its home and site into a
 * complete environment and hands it to a started run, whose reader thread collects output while
 * the caller polls for the end. Published releases accumulate in the channel, and each publication
 * signs the index again, so what a run should find must be published before it asks. Request
 * holding shares its state with the site's hook, so a test can stop the program in the middle of a
 * download.
 */
#include "native/cli/tests/blackbox/companion_world.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "base/child_process.h"
#include "base/json.h"
#include "base/sha256.h"
#include "core/product_record.h"

namespace qo::cli::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kRepositoryPath = "/qorvel.json";
constexpr const char* kPassedOn[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"};

// "1.0.2" as the channel writes it: upstream "1.0.0", revision 2.
std::pair<std::string, int> channel_parts(std::string_view version) {
  // The last number packs two values, patch times 100 plus revision: "1.0.203" gives 203, hence
  // upstream "1.0.2" and revision 3. A last part that is not a number makes stoi throw.
  const std::size_t dot = version.rfind('.');
  const int patch = std::stoi(std::string(version.substr(dot + 1)));
  const std::string upstream = fmt::format("{}.{}", version.substr(0, dot), patch / 100);
  return {upstream, patch % 100};
}

std::string icon_svg(std::string_view id) {
  return fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\"><title>{}</title></svg>", id);
}

}  // namespace

std::string_view companion_program() { return QO_CLI_PROGRAM; }

std::string describe(const Finished& run) {
  return fmt::format("{} {}\n--- stdout ---\n{}\n--- stderr ---\n{}", run.exited ? "exit" : "not exited, status",
                     run.code, run.out, run.err);
}

// A failed start does not throw: pid_ stays -1, no reader thread exists, and finish() hands the
// reason back in the error text.
Started::Started(std::vector<std::string> args, std::vector<std::string> environment, const fs::path& working_folder,
                 StartOptions options) {
  ChildCommand command;
  command.program = std::string(companion_program());
  command.args = std::move(args);
  command.environment = std::move(environment);
  command.working_folder = working_folder.string();
  command.standard_input = StandardStream::Null;
  command.standard_output = StandardStream::Pipe;
  command.standard_error = StandardStream::Pipe;
  auto started = start_child(command);
  if (!started) {
    start_failure_ = fmt::format("the program did not start (errno {})", started.error());
    streams_ended_ = true;
    return;
  }
  pid_ = started->pid;
  // Dropping our read end means the program's writes to standard output find no reader. out_fd_
  // then stays -1, so the reader polls standard error alone.
  if (options.close_stdout) {
    started->standard_output.reset();
  } else {
    out_fd_ = started->standard_output.get();
  }
  err_fd_ = started->standard_error.get();
  // The reader owns the descriptors from here on.
  reader_ = std::thread([this, out = std::move(started->standard_output), err = std::move(started->standard_error)] {
    read_streams();
  });
}

// The child is killed first if finish() has not already dealt with it. The join must come before
// the members go, because the reader uses them and destroying a joinable thread ends the process.
Started::~Started() {
  if (pid_ > 0) kill_and_reap_child(pid_);
  stop_reading_ = true;
  if (reader_.joinable()) reader_.join();
}

void Started::read_streams() {
  std::vector<pollfd> fds;
  if (out_fd_ >= 0) fds.push_back({out_fd_, POLLIN, 0});
  if (err_fd_ >= 0) fds.push_back({err_fd_, POLLIN, 0});
  char buffer[65'536];
  while (!fds.empty() && !stop_reading_) {
    // The 50 ms timeout lets the loop notice stop_reading_ even when a pipe stays silent but open.
    if (::poll(fds.data(), fds.size(), 50) < 0 && errno != EINTR) break;
    for (auto it = fds.begin(); it != fds.end();) {
      if (it->revents == 0) {
        ++it;
        continue;
      }
      const ssize_t n = ::read(it->fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // End of file and read errors both drop the descriptor from the set; when the set is empty
      // the loop ends and the streams count as ended.
      if (n <= 0) {
        it = fds.erase(it);
        continue;
      }
      std::lock_guard lock(mutex_);
      (it->fd == out_fd_ ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
      // An interrupted poll leaves the old revents in place. Without this reset the next pass
      // could read a pipe with no data and block.
      it->revents = 0;
      ++it;
    }
  }
  streams_ended_ = true;
}

bool Started::ended() const {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  // WNOWAIT leaves the exit status for finish() to collect. With WNOHANG a child still running
  // also gives 0, but si_pid stays 0, so the comparison tells the two apart.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

std::string Started::err_so_far() const {
  std::lock_guard lock(mutex_);
  return err_;
}

// Meant to be called once: it gives up the pid, so a second call returns an empty result marked as
// not exited.
Finished Started::finish(std::chrono::seconds limit) {
  Finished done;
  if (pid_ <= 0) {
    done.err = start_failure_;
    return done;
  }
  const auto deadline = Clock::now() + limit;
  std::optional<int> status;
  while (!status) {
    auto polled = poll_child(pid_);
    if (!polled) break;
    status = *polled;
    if (status) break;
    // The deadline is checked after the poll, so even a limit of zero sees a program that has
    // already ended.
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!status) kill_and_reap_child(pid_);
  // Once the child is reaped its number may be reused; clearing it keeps the destructor from
  // signalling a stranger.
  pid_ = -1;
  // A process the program left behind could hold the pipes: read a while, no more.
  const auto read_deadline = Clock::now() + std::chrono::seconds(10);
  while (!streams_ended_ && Clock::now() < read_deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop_reading_ = true;
  if (reader_.joinable()) reader_.join();
  {
    std::lock_guard lock(mutex_);
    done.out = out_;
    done.err = err_;
  }
  // A killed run keeps code -1, which sets it apart from a run ended by a signal, whose code is
  // the signal number.
  if (!status) {
    done.err += fmt::format("\n[killed after {} s]", limit.count());
  } else if (WIFEXITED(*status)) {
    done.exited = true;
    done.code = WEXITSTATUS(*status);
  } else if (WIFSIGNALED(*status)) {
    done.code = WTERMSIG(*status);
  }
  return done;
}

// Members are initialised in declaration order, so now_ and site_ are ready before channel_ takes
// them.
CompanionWorld::CompanionWorld()
    : now_(static_cast<std::int64_t>(std::time(nullptr))),
      signer_(qo::testing::TestSigner::builtin()),
      channel_(site_, "", now_) {
  if (!signer_) throw std::runtime_error("this build carries no development key to sign the channel with");
  // The channel as a release build finds it before anything is published:
  // an index without entries, signed, and an empty catalogue.
  channel_.publish_catalog({});
  channel_.publish(*signer_);
}

// The list is built from nothing rather than copied, so the tester's own settings do not leak in
// beyond PATH and the sanitizer options. The map keeps one value per name, and `extra` comes last
// so that it can override or remove any of them.
std::vector<std::string> CompanionWorld::environment(const Env& extra) const {
  std::map<std::string, std::string> vars;
  const char* path = std::getenv("PATH");
  vars["PATH"] = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  vars["HOME"] = home().string();
  vars["XDG_DATA_HOME"] = (home() / ".local/share").string();
  vars["XDG_CACHE_HOME"] = (home() / ".cache").string();
  vars["XDG_CONFIG_HOME"] = (home() / ".config").string();
  for (const char* name : kPassedOn) {
    if (const char* value = std::getenv(name)) vars[name] = value;
  }
  vars["QOLAUNCHER_FEED"] = site_.base_url();
  for (const auto& [name, value] : extra) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

Finished CompanionWorld::run(std::vector<std::string> args, const Env& extra, std::chrono::seconds limit) {
  return start(std::move(args), extra)->finish(limit);
}

std::unique_ptr<Started> CompanionWorld::start(std::vector<std::string> args, const Env& extra, StartOptions options) {
  return std::make_unique<Started>(std::move(args), environment(extra), home(), options);
}

std::string CompanionWorld::artifact_path(std::string_view id, std::string_view version) {
  return fmt::format("/files/{}-{}-x86_64.AppImage", id, version);
}

std::string CompanionWorld::program_of(std::string_view id, std::string_view version) {
  // Any other argument, or none, matches no case and the script exits with 0.
  return fmt::format(
      "#!/bin/sh\n"
      "case \"$1\" in\n"
      "  --version) printf '%s' '{} {}' ;;\n"
      "  --stay) while :; do sleep 1; done ;;\n"
      "esac\n",
      id, version);
}

native::test::ChannelRelease CompanionWorld::release_of(std::string_view id, std::string_view version) {
  const auto [upstream, revision] = channel_parts(version);
  // The file name keeps the full version while the release carries the split one: "1.0.1" is
  // stored under "files/qostudio-1.0.1-x86_64.AppImage" as upstream "1.0.0", revision 1. The
  // leading slash of the site path is cut off here.
  native::test::ChannelRelease release{
      std::string(id), "linux-x64", {{artifact_path(id, version).substr(1), program_of(id, version)}}, {}};
  release.upstream_version = upstream;
  release.revision = revision;
  return release;
}

void CompanionWorld::publish(std::string_view id, std::string_view version, std::optional<std::string> bytes) {
  native::test::ChannelRelease release = release_of(id, version);
  if (bytes) release.files.front().second = std::move(*bytes);
  publish(release);
}

void CompanionWorld::publish(const native::test::ChannelRelease& release) {
  channel_.add(release);
  // A second version of the same product must not list it twice in the catalogue.
  if (std::find(published_.begin(), published_.end(), release.product) == published_.end()) {
    published_.push_back(release.product);
  }
  channel_.publish_catalog(published_);
  channel_.publish(*signer_);
}

void CompanionWorld::sign_again() { channel_.publish(*signer_); }

void CompanionWorld::publish_repository(std::vector<core::RepositoryProduct> products) {
  json::Writer w;
  w.begin_object().key("schema").value(1).key("id").value("qorvel");
  w.key("name").begin_object().key("en").value("Qorvel").key("ar").value("كورفل").end_object();
  w.key("publisher").value("Qorvel").key("created").value(now_ - 60).key("expires").value(now_ + 86'400);
  w.key("products").begin_array();
  for (core::RepositoryProduct& p : products) {
    // The digest and size come from the very bytes put on the site, and replace whatever icon the
    // caller's product had.
    const std::string icon = icon_svg(p.id);
    site_.put("/icons/" + p.id + ".svg", icon);
    p.icon = {site_.url("/icons/" + p.id + ".svg"), sha256_hex_of(icon), icon.size()};
    core::write_repository_product(w, p);
  }
  w.end_array().end_object();
  const std::string document = w.take();
  site_.put(std::string(kRepositoryPath), document);
  // The signature covers the same string that was served; writing the document anew for signing
  // could break the match.
  site_.put(std::string(kRepositoryPath) + ".sig", signer_->sign_document(document));
}

Env CompanionWorld::repository_env() const {
  return {{"QOLAUNCHER_REPOSITORY", site_.url(kRepositoryPath)}, {"QOLAUNCHER_ALLOW_UNSIGNED", "1"}};
}

native::install::Manifest CompanionWorld::records() const {
  const std::string text = qo::testing::read_file(data_dir() / "installed.json");
  if (text.empty()) return {};
  auto parsed = native::install::parse_install_manifest(text);
  // A parse failure marks the test as failed but does not stop it; the caller goes on with an
  // empty manifest.
  EXPECT_TRUE(parsed) << "installed.json does not parse: " << (parsed ? "" : parsed.error());
  return parsed ? *parsed : native::install::Manifest{};
}

HeldRequests::HeldRequests(native::test::LoopbackSite& site, std::function<bool(std::string_view)> match,
                           std::chrono::seconds at_most)
    : site_(site), state_(std::make_shared<State>()) {
  // The hook holds its own reference to the state, so a request still waiting on a server thread
  // stays valid after this object is gone.
  site_.set_hook([state = state_, match = std::move(match), at_most](const httplib::Request& req, httplib::Response&) {
    if (!match(req.path)) return false;
    std::unique_lock lock(state->mutex);
    ++state->asked;
    state->last_asked = std::chrono::steady_clock::now();
    state->wake.notify_all();
    // Waiting gives up the mutex, so further requests can be counted while this one is held.
    // `released` stays true once set, and later requests pass straight through.
    state->wake.wait_for(lock, at_most, [&] { return state->released; });
    return false;
  });
}

HeldRequests::~HeldRequests() {
  // Released first so that held requests wake now instead of sitting out `at_most`.
  release();
  site_.set_hook({});
}

bool HeldRequests::wait_until_asked(int count, std::chrono::seconds limit) {
  std::unique_lock lock(state_->mutex);
  // Requests that came before the call count too, so there is no race with a fast program; false
  // means the limit passed first.
  return state_->wake.wait_for(lock, limit, [&] { return state_->asked >= count; });
}

int HeldRequests::asked() const {
  std::lock_guard lock(state_->mutex);
  return state_->asked;
}

std::optional<std::chrono::steady_clock::time_point> HeldRequests::last_asked() const {
  std::lock_guard lock(state_->mutex);
  return state_->last_asked;
}

void HeldRequests::release() {
  {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
  }
  state_->wake.notify_all();
}

void CompanionTest::SetUp() {
  const std::string& state = private_network_state();
  // Both this skip and the assertion below return before world_ is made, and the test body does
  // not run. Any state that is neither empty nor a skip is a failure.
  if (state.starts_with("skip:")) GTEST_SKIP() << state;
  ASSERT_EQ(state, "") << "the private namespaces could not be set up";
  world_ = std::make_unique<CompanionWorld>();
}

std::vector<core::RepositoryProduct> builtin_products(const std::vector<std::string_view>& ids) {
  const std::vector<core::RepositoryProduct> all = core::load_builtin_catalogue();
  std::vector<core::RepositoryProduct> out;
  for (std::string_view id : ids) {
    const auto it = std::find_if(all.begin(), all.end(), [&](const auto& p) { return p.id == id; });
    // An unknown id throws rather than being left out, so a test cannot go on with fewer products
    // than it named.
    if (it == all.end()) throw std::runtime_error(fmt::format("no built-in product {}", id));
    out.push_back(*it);
  }
  return out;
}

// A final line feed adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b". Empty text gives no lines.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      out.emplace_back(text.substr(at));
      break;
    }
    out.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace qo::cli::test
