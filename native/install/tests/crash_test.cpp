// Install, update, rollback and uninstall killed with SIGKILL between every
// two of their steps, in a child process: the disk must hold a whole old or
// whole new state, and the same request run again must leave the tree, the
// record, the history and the marker naming one version.
#include <signal.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "native/install/tests/install_fixtures.h"
#include "native/install/tests/install_requests.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;
using core::PackageKind;
using fixtures::tree_listing;
using qo::testing::read_file;
using requests::Operation;
using requests::Request;
using Listing = std::map<std::string, std::string>;

class KilledOperation : public fixtures::InstallHome {
 protected:
  struct ChildEnd {
    bool killed = false;
    bool succeeded = false;
    std::string output;
  };

  // Runs `request` in the child, killed at its `kill_at`-th step (0: not at all).
  ChildEnd run_in_child(long kill_at, const Request& request) const {
    ChildCommand command;
    command.program = QO_INSTALL_CHILD;
    command.args = {std::to_string(kill_at), dirs_.data.string(), dirs_.cache.string()};
    switch (request.operation) {
      case Operation::Install:
        command.args.insert(command.args.end(), {"install", request.artifact.string(), request.version,
                                                 std::string(core::package_kind_name(request.kind))});
        break;
      case Operation::Rollback: command.args.emplace_back("rollback"); break;
      case Operation::Uninstall: command.args.emplace_back("uninstall"); break;
    }
    command.time_limit = std::chrono::seconds(60);
    auto run = run_child(command);
    if (!run) {
      ADD_FAILURE() << "the child did not run";
      return {};
    }
    return {!run->exited && run->exit_code == SIGKILL, run->succeeded(), run->output};
  }
  Expected<void, std::string> run_here(const Request& request) const {
    return requests::run_request(studio_, request, dirs_, app_dirs_);
  }
  void forget_everything() const {
    for (const auto& folder : {dirs_.data, app_dirs_.apps, app_dirs_.applications}) fs::remove_all(folder);
  }
  std::optional<Listing> tree() const {
    if (!fs::exists(fs::symlink_status(current_tree("qostudio")))) return std::nullopt;
    return tree_listing(current_tree("qostudio"));
  }
  std::optional<Record> recorded() const {
    const Manifest records = load_install_manifest(dirs_.data / "installed.json");
    const auto it = records.find("qostudio");
    if (it == records.end()) return std::nullopt;
    return it->second;
  }

  // After a kill: a whole tree of before or after, an entry and a record whose
  // program is there and is the installed tree's, every stored file whole, and
  // the record and the history naming the version of before or of after.
  void expect_whole(const std::optional<Listing>& before, const std::optional<Listing>& after,
                    const std::vector<std::string>& versions) const {
    const auto now = tree();
    EXPECT_TRUE(now == before || now == after) << "the product's tree is neither the old nor the new one";
    const auto is_one_of_them = [&](const std::string& version) {
      return std::find(versions.begin(), versions.end(), version) != versions.end();
    };
    std::optional<std::string> running;
    const std::string entry = read_file(entry_path(studio_));
    if (!entry.empty()) {
      const auto program = desktop_entry_program(entry);
      ASSERT_TRUE(program);
      ASSERT_TRUE(fs::is_regular_file(*program)) << "the entry starts " << *program << ", which is not there";
      running = fixtures::program_output(*program);
      EXPECT_TRUE(is_one_of_them(*running)) << "the entry starts " << *running;
    }
    if (fs::exists(dirs_.data / "installed.json")) {
      EXPECT_TRUE(parse_install_manifest(read_file(dirs_.data / "installed.json"))) << "installed.json is torn";
    }
    if (const auto record = recorded()) {
      EXPECT_TRUE(is_one_of_them(record->version)) << "the record says " << record->version;
      // Only an uninstall that got as far as the tree leaves a record of nothing.
      if (now) {
        ASSERT_TRUE(fs::is_regular_file(record->path)) << "the record names " << record->path << ", not there";
        if (running) {
          EXPECT_EQ(fixtures::program_output(record->path), *running);
        }
      }
    }
    const auto h = read_rollback_history("qostudio", dirs_.data);
    ASSERT_TRUE(h) << "history.json is torn";
    if (h->current) {
      EXPECT_TRUE(is_one_of_them(h->current->record.version)) << h->current->record.version;
    }
    EXPECT_TRUE(read_managed_marker(dirs_.data, "qostudio")) << "the marker is torn";
  }

  // After the request ran again: one version everywhere, or nothing anywhere,
  // and nothing in the per-user folders but the product's own files.
  void expect_one_version(const std::optional<std::string>& wanted) const {
    using Names = std::vector<std::string>;
    const auto record = recorded();
    EXPECT_EQ(fixtures::names_in(app_dirs_.apps), wanted ? Names{"qostudio"} : Names{});
    if (wanted) {
      EXPECT_EQ(fixtures::names_in(product_folder("qostudio")), Names{"current"});
    }
    EXPECT_EQ(fixtures::names_in(app_dirs_.applications),
              wanted ? Names{entry_path(studio_).filename().string()} : Names{});
    if (!wanted) {
      EXPECT_EQ(record, std::nullopt);
      EXPECT_EQ(tree(), std::nullopt);
      EXPECT_FALSE(fs::exists(fs::symlink_status(entry_path(studio_))));
      EXPECT_FALSE(fs::exists(rollback_folder("qostudio") / "history.json"));
      EXPECT_EQ(marker_version("qostudio"), std::nullopt);
      return;
    }
    ASSERT_TRUE(record);
    if (!wanted->empty()) {
      EXPECT_EQ(record->version, *wanted);
    }
    EXPECT_EQ(fixtures::program_output(record->path), record->version);
    EXPECT_EQ(entry_program_output(studio_), record->version);
    const auto h = history("qostudio");
    ASSERT_TRUE(h.current);
    EXPECT_EQ(h.current->record.version, record->version);
    EXPECT_EQ(marker_version("qostudio"), record->version);
  }

  // Kills `request` after `prepare` at each of its steps in turn, then runs
  // `next` (by default the request again). `wanted`: the version that run
  // ends with, "" for any one, none for nothing. `refusal`: what `next` may
  // answer when the kill left the tree of before, which gives it nothing to do.
  void kill_at_every_step(const std::function<void()>& prepare, const Request& request,
                          const std::optional<std::string>& wanted, const std::optional<Request>& next = {},
                          const std::optional<std::string>& refusal = {}) {
    forget_everything();
    prepare();
    const auto before = tree();
    std::vector<std::string> versions;
    if (const auto record = recorded()) versions.push_back(record->version);
    const ChildEnd listed = run_in_child(0, request);
    ASSERT_TRUE(listed.succeeded) << listed.output;
    const auto after = tree();
    if (const auto record = recorded()) versions.push_back(record->version);
    std::vector<std::string> steps;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) steps.push_back(line);
    ASSERT_GE(steps.size(), 4u);
    ASSERT_EQ(steps.back(), "records saved");

    // Every step but the last, after which the request has nothing left to do.
    for (std::size_t k = 1; k < steps.size(); ++k) {
      SCOPED_TRACE(fmt::format("killed after step {}: {}", k, steps[k - 1]));
      forget_everything();
      prepare();
      const ChildEnd killed = run_in_child(static_cast<long>(k), request);
      ASSERT_TRUE(killed.killed) << killed.output;
      ASSERT_NO_FATAL_FAILURE(expect_whole(before, after, versions));
      const bool tree_replaced = tree() != before;
      auto again = run_here(next.value_or(request));
      if (!again && refusal && !tree_replaced) {
        EXPECT_EQ(again.error(), *refusal);
      } else {
        ASSERT_TRUE(again) << again.error();
      }
      ASSERT_NO_FATAL_FAILURE(expect_one_version(wanted));
    }
  }

  Request install_of(const fixtures::Artifact& a, PackageKind kind = PackageKind::AppImage) const {
    return {Operation::Install, a.path, a.release.tag, kind};
  }
  void installed(const fixtures::Artifact& a, PackageKind kind = PackageKind::AppImage) const {
    auto done = run_here(install_of(a, kind));
    ASSERT_TRUE(done) << done.error();
  }

  const core::ProfileProduct& studio_ = builtin_product("qostudio");
  const fixtures::Artifact v1_ = appimage("qostudio", "1.0.1");
  const fixtures::Artifact v2_ = appimage("qostudio", "1.1.1");
};

TEST_F(KilledOperation, AFirstInstall) {
  kill_at_every_step([] {}, install_of(v1_), "1.0.1");
}

TEST_F(KilledOperation, AnUpdate) {
  kill_at_every_step([&] { installed(v1_); }, install_of(v2_), "1.1.1");
}

TEST_F(KilledOperation, ATarballUpdate) {
  const auto t1 = fixtures::make_tarball(downloads_.path(), "qostudio", "1.0.1");
  const auto t2 = fixtures::make_tarball(downloads_.path(), "qostudio", "1.1.1");
  kill_at_every_step([&] { installed(t1, PackageKind::TarGz); }, install_of(t2, PackageKind::TarGz), "1.1.1");
}

TEST_F(KilledOperation, ARollback) {
  kill_at_every_step(
      [&] {
        installed(v1_);
        installed(v2_);
      },
      {Operation::Rollback}, "1.0.1");
}

TEST_F(KilledOperation, AnUpdateThenARemoval) {
  kill_at_every_step([&] { installed(v1_); }, install_of(v2_), std::nullopt, Request{Operation::Uninstall});
}

// The next operation is of another kind: it must find the record, the
// history, the marker and the entry naming what the killed one left running.
// One test a pair, as each pair kills its operation at every step.
class KilledThenAnother : public KilledOperation {
 protected:
  void kill_then(std::string_view pair) {
    const auto t1 = fixtures::make_tarball(downloads_.path(), "qostudio", "1.0.1", "qostudio-1.0.1");
    const auto t2 = fixtures::make_tarball(downloads_.path(), "qostudio", "1.1.1", "qostudio-1.1.1");
    const auto both = [&] {
      installed(v1_);
      installed(v2_);
    };
    const std::string nothing_before = "No previous verified revision is available";
    struct Case {
      std::string_view name;
      std::function<void()> prepare;
      Request killed;
      Request next;
      std::optional<std::string> wanted;
      std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {"update after rollback", both, {Operation::Rollback}, install_of(v2_), "1.1.1", {}},
        {"rollback after update", [&] { installed(v1_); }, install_of(v2_), {Operation::Rollback}, "1.0.1",
         nothing_before},
        {"rollback after tarball update", [&] { installed(t1, PackageKind::TarGz); },
         install_of(t2, PackageKind::TarGz), {Operation::Rollback}, "1.0.1", nothing_before},
        {"removal after rollback", both, {Operation::Rollback}, {Operation::Uninstall}, std::nullopt, {}},
    };
    const auto found = std::ranges::find(cases, pair, &Case::name);
    ASSERT_NE(found, cases.end()) << pair;
    kill_at_every_step(found->prepare, found->killed, found->wanted, found->next, found->refusal);
  }
};

TEST_F(KilledThenAnother, AnUpdateAfterARollback) { kill_then("update after rollback"); }
TEST_F(KilledThenAnother, ARollbackAfterAnUpdate) { kill_then("rollback after update"); }
TEST_F(KilledThenAnother, ARollbackAfterATarballUpdate) { kill_then("rollback after tarball update"); }
TEST_F(KilledThenAnother, ARemovalAfterARollback) { kill_then("removal after rollback"); }

TEST_F(KilledOperation, AnUninstall) {
  kill_at_every_step(
      [&] {
        installed(v1_);
        installed(v2_);
      },
      {Operation::Uninstall}, std::nullopt);
}

// An update whose program moved within the tree, killed once the trees were
// exchanged: the entry still starts the old place. The next holder of the
// lock points it, with the record, at the program the tree now holds.
TEST_F(KilledOperation, TheNextOperationPointsTheEntryAtTheExchangedTree) {
  const auto t1 = fixtures::make_tarball(downloads_.path(), "qostudio", "1.0.1");
  const auto t2 = fixtures::make_tarball(downloads_.path(), "qostudio", "1.1.1", "app", false);
  installed(t1, PackageKind::TarGz);
  const ChildEnd listed = run_in_child(0, install_of(t2, PackageKind::TarGz));
  ASSERT_TRUE(listed.succeeded) << listed.output;
  std::istringstream lines(listed.output);
  long exchanged = 0;
  for (std::string line; std::getline(lines, line) && line != "trees exchanged";) ++exchanged;
  forget_everything();
  installed(t1, PackageKind::TarGz);
  const ChildEnd killed = run_in_child(exchanged + 1, install_of(t2, PackageKind::TarGz));
  ASSERT_TRUE(killed.killed) << killed.output;
  ASSERT_EQ(desktop_entry_program(read_file(entry_path(studio_))),
            (current_tree("qostudio") / "bin" / "qostudio").string());

  ASSERT_TRUE(operation_lock(dirs_.data));
  const auto record = recorded();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, "1.1.1");
  EXPECT_EQ(record->path, current_tree("qostudio") / "qostudio");
  EXPECT_EQ(desktop_entry_program(read_file(entry_path(studio_))), record->path.string());
  EXPECT_EQ(entry_program_output(studio_), "1.1.1");
  EXPECT_EQ(history("qostudio").current->record, *record);
  EXPECT_EQ(marker_version("qostudio"), "1.1.1");
}

// Tarballs whose top folder carries the version, as makers pack them: the
// entry and the record must name a program that survives the exchange of the
// trees, and a rollback run again must finish, not go forward.
TEST_F(KilledOperation, TarballsWhoseTopFolderCarriesTheVersion) {
  const auto t1 = fixtures::make_tarball(downloads_.path(), "qostudio", "1.0.1", "qostudio-1.0.1");
  const auto t2 = fixtures::make_tarball(downloads_.path(), "qostudio", "1.1.1", "qostudio-1.1.1");
  const auto both = [&] {
    installed(t1, PackageKind::TarGz);
    installed(t2, PackageKind::TarGz);
  };
  struct Case {
    std::string name;
    std::function<void()> prepare;
    Request request;
    std::optional<std::string> wanted;
  };
  const std::vector<Case> cases = {
      {"a first install", [] {}, install_of(t1, PackageKind::TarGz), "1.0.1"},
      {"an update", [&] { installed(t1, PackageKind::TarGz); }, install_of(t2, PackageKind::TarGz), "1.1.1"},
      {"a rollback", both, {Operation::Rollback}, "1.0.1"},
      {"an uninstall", both, {Operation::Uninstall}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kill_at_every_step(c.prepare, c.request, c.wanted);
  }
}

}  // namespace
}  // namespace qo::native::install
