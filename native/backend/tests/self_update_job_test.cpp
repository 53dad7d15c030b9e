#include "native/backend/self_update_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/catalog.h"
#include "native/backend/launcher_restart.h"
#include "native/backend/native_backend.h"
#include "native/install/operation_lock.h"
#include "native/install/process.h"
#include "testing/child_processes.h"
#include "testing/package_databases.h"
#include "testing/scoped_env.h"
#include "testing/temp_home.h"

namespace qo::native::backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string launcher_id() { return std::string(core::active_brand_profile().launcher_product->id); }

core::Release offer() {
  core::Release release;
  release.tag = "v9.0.0";
  release.name = "Launcher 9";
  return release;
}

// A backend without HTTP agents, located as an AppImage copy and offered a
// launcher release unless a case says otherwise.
class SelfUpdateStartThreads : public ::testing::Test {
 protected:
  SelfUpdateStartThreads() {
    backend_.data_dir = home_.data_home() / "qolauncher";
    backend_.cache_dir = home_.cache_home() / "qolauncher";
    backend_.shared = std::make_shared<BackendShared>(RepaintWaker{}, install::Manifest{}, ApiBackoff{});
    backend_.own_layout = install::layout::AppImage{home_.path() / "Launcher.AppImage"};
    backend_.shared->launcher_offer.replace(offer());
  }
  ~SelfUpdateStartThreads() override { package_managed_copy.store(false); }

  // The events up to the first end, which must come within 10 s.
  std::vector<BackendEvent> until_end() {
    std::vector<BackendEvent> seen;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (BackendEvent& e : take_events(backend_.shared->event_sink)) {
        seen.push_back(std::move(e));
        if (std::holds_alternative<event::OperationFinished>(seen.back())) return seen;
      }
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "no end within 10 s";
    return seen;
  }
  static event::OperationFinished failed(std::string text) {
    return event::OperationFinished{fail(std::move(text)), launcher_id(), true};
  }
  bool slot_taken() const {
    return backend_.shared->job_controls.with([](const auto& c) { return c.contains(launcher_id()); });
  }

  qo::testing::TempHome home_;
  NativeBackend backend_;
};

TEST_F(SelfUpdateStartThreads, CopiesThatCannotUpdateThemselvesAreRefusedAtOnce) {
  struct Case {
    const char* name;
    bool layout;
    std::uint8_t os;
    bool package_managed;
    bool offered;
    std::string text;
  };
  const Case cases[] = {
      {"package-managed", false, kPlatformLinux, true, true,
       "This copy is managed by your package manager; download the new .deb/.rpm from download.qorvel.com"},
      {"sandboxed", false, kPlatformLinux, false, true,
       "this copy of Qorvel Launcher can't update itself; download the new version instead"},
      {"unknown platform", true, 255, false, true,
       "this copy of Qorvel Launcher can't update itself; download the new version instead"},
      {"no offer", true, kPlatformLinux, false, false, "No launcher update is available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.layout) backend_.own_layout.reset();
    backend_.platform_os = c.os;
    package_managed_copy.store(c.package_managed);
    backend_.shared->launcher_offer.replace(c.offered ? std::optional<core::Release>(offer()) : std::nullopt);
    start_self_update_job(backend_);
    EXPECT_THAT(take_events(backend_.shared->event_sink), ::testing::ElementsAre(BackendEvent(failed(c.text))));
    EXPECT_FALSE(slot_taken());
    backend_.own_layout = install::layout::AppImage{home_.path() / "Launcher.AppImage"};
  }
}

TEST_F(SelfUpdateStartThreads, ASecondStartWhileOneRunsDoesNothing) {
  backend_.shared->job_controls.with(
      [](auto& c) { c[launcher_id()] = std::make_shared<JobControl>(JobControlState::Run); });
  start_self_update_job(backend_);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(take_events(backend_.shared->event_sink).empty());
}

TEST_F(SelfUpdateStartThreads, WithoutSecureConnectionsTheJobEndsAndFreesItsSlot) {
  start_self_update_job(backend_);
  const auto events = until_end();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), BackendEvent(failed("secure connections aren't available on this system")));
  EXPECT_FALSE(slot_taken());
  EXPECT_FALSE(backend_.shared->restarting.load());
}

TEST_F(SelfUpdateStartThreads, TheLockHeldElsewhereEndsItAtOnce) {
  qo::testing::ForkedHolder holder([&] { return (new auto(install::operation_lock(backend_.data_dir)))->has_value(); });
  ASSERT_TRUE(holder.holds());
  const auto expected = install::operation_lock(backend_.data_dir);
  ASSERT_FALSE(expected);
  start_self_update_job(backend_);
  const auto events = until_end();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.back(), BackendEvent(failed(expected.error())));
  EXPECT_FALSE(slot_taken()) << "the id is free for a new request";
}

// The copy the real dpkg-query, over a private database, says a package
// installed: the probe leaves it to the package manager and the update is
// refused with the download site to go to.
TEST(SelfUpdatePackageManaged, ACopyDpkgOwnsIsSentToTheDownloadSite) {
  qo::testing::PackageDatabases databases;
  qo::testing::ScopedEnv env;
  env.unset(install::kSandboxMarkerVariable).unset("APPIMAGE");
  databases.add_dpkg_status_entry(launcher_id(), "0.5.3");
  NativeBackend backend;
  backend.data_dir = databases.home().data_home() / "qolauncher";
  backend.cache_dir = databases.home().cache_home() / "qolauncher";
  backend.shared = std::make_shared<BackendShared>(RepaintWaker{}, install::Manifest{}, ApiBackoff{});
  backend.shared->launcher_offer.replace(offer());
  backend.own_layout = probe_self_update_support(process_environment, fs::path("/usr/bin") / launcher_id());
  ASSERT_EQ(backend.own_layout, std::nullopt);
  ASSERT_TRUE(package_managed_copy.load());

  start_self_update_job(backend);
  EXPECT_THAT(take_events(backend.shared->event_sink),
              ::testing::ElementsAre(BackendEvent(event::OperationFinished{
                  fail(std::string("This copy is managed by your package manager; download the new .deb/.rpm from "
                                   "download.qorvel.com")),
                  launcher_id(), true})));
  package_managed_copy.store(false);
}

}  // namespace
}  // namespace qo::native::backend
