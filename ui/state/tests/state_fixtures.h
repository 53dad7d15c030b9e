// What the tests of the window state share: a catalogue of the test's own in
// place of the process-wide one, small profiles with a product named Foo,
// records built in a line, a platform that records what it is asked, and a
// rig of the state over a recording backend with a clock the test sets.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/brand_profile.h"
#include "core/catalog.h"
#include "core/qo_version.h"
#include "native/backend/events.h"
#include "testing/recording_backend.h"
#include "ui/state/backend_events.h"
#include "ui/state/frame_context.h"
#include "ui/state/frame_logic.h"
#include "ui/state/hand_over.h"
#include "ui/state/platform_services.h"
#include "ui/state/settings.h"
#include "ui/state/ui_app.h"
#include "ui/state/window_catalogue.h"

namespace qo::ui::test {

namespace backend = native::backend;
namespace event = native::backend::event;

inline constexpr std::string_view kLauncherId = "qolauncher";

// The builtin products' shape with three products of the test's own.
inline const std::array<core::ProfileProduct, 3>& test_products() {
  static const std::array<core::ProfileProduct, 3> products = [] {
    std::array<core::ProfileProduct, 3> p{};
    p[0].id = "foo";
    p[0].name = "Foo";
    p[0].category = "Tools";
    p[1].id = "bar";
    p[1].name = "Bar";
    p[1].category = "Tools";
    p[2].id = "baz";
    p[2].name = "Baz";
    p[2].category = "Media";
    return p;
  }();
  return products;
}

// The built-in profile over the test's products, with the flag as asked.
inline const core::BrandProfile& small_profile(bool publishable) {
  static const core::BrandProfile page = [] {
    core::BrandProfile p = core::BUILTIN_BRAND_PROFILE;
    p.products = test_products();
    return p;
  }();
  static const core::BrandProfile classic = [] {
    core::BrandProfile p = page;
    p.publishable = false;
    return p;
  }();
  return publishable ? page : classic;
}

// A catalogue of the test's own, in force for the window while it lives.
class TestCatalogue {
 public:
  explicit TestCatalogue(const core::BrandProfile& base) {
    EXPECT_TRUE(state_.install_brand_profile(base));
    set_window_catalogue(&state_);
  }
  ~TestCatalogue() { set_window_catalogue(nullptr); }
  TestCatalogue(const TestCatalogue&) = delete;
  TestCatalogue& operator=(const TestCatalogue&) = delete;
  core::CatalogueState& state() { return state_; }

 private:
  core::CatalogueState state_;
};

// A catalogue record served by a signed channel (or, with `catalog`, by a
// download catalogue).
inline core::RepositoryProduct repository_product(std::string id, std::string name, bool catalog = false,
                                                  bool listed = true) {
  core::RepositoryProduct p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.app_id = "com.example." + p.id;
  p.category = {"Tools", "أدوات"};
  p.tagline = {"A " + p.name, "تطبيق"};
  if (catalog) {
    p.source = core::DoruzozCatalog{"https://example.com/index.json", "https://example.com/catalog.json"};
  } else {
    p.source = core::QorvelChannel{"https://example.com/index.json"};
  }
  p.listed = listed;
  p.repo_id = "qorvel";
  return p;
}

inline core::Asset asset(std::string name, std::uint64_t size = 48'300'000) {
  std::string url = "https://example.com/" + name;
  return core::Asset{std::move(name), size, std::move(url), std::nullopt};
}

// A release of `version` named "{product_name} {version}" with these assets.
inline core::Release release(std::string_view product_name, std::string_view version,
                             std::vector<core::Asset> assets = {}) {
  core::Release r;
  r.tag = std::string(version);
  r.version = core::parse_version(version);
  r.name = std::string(product_name) + " " + std::string(version);
  r.assets = std::move(assets);
  return r;
}

inline AddRepositoryDialogState add_repository_dialog(bool open) {
  AddRepositoryDialogState state;
  state.open = open;
  return state;
}

// A feed alert with these texts.
inline core::FeedNotice feed_alert(std::string key, std::string title = "Title", std::string body = "Body",
                                   std::optional<std::string> link = std::nullopt) {
  core::FeedNotice notice;
  notice.key = std::move(key);
  notice.title = std::move(title);
  notice.body = std::move(body);
  notice.link = std::move(link);
  return notice;
}

inline native::install::InstalledCopy installed_copy(std::optional<std::string_view> version) {
  native::install::InstalledCopy copy;
  copy.location = "/home/user/Applications/app";
  if (version) copy.version = core::parse_version(*version);
  return copy;
}

inline event::ReleaseState offered(std::string product, core::Release r) {
  return {native::Offered{std::move(r)}, std::move(product), false};
}

class RecordingPlatform final : public PlatformServices {
 public:
  bool wants_drawer_scrim() const override { return true; }
  void show_notification(std::string_view summary, std::string_view body) override {
    notifications.emplace_back(summary, body);
  }
  bool has_tray() const override { return false; }
  bool can_show_on_current_desktop() const override { return false; }
  std::optional<bool> query_start_at_login() const override { return std::nullopt; }
  Expected<void, std::string> set_start_at_login(bool) override { return {}; }
  bool prefers_reduced_motion() override { return false; }
  void request_quit() override { ++quits; }
  bool uses_own_window_frame() const override { return true; }

  std::vector<std::pair<std::string, std::string>> notifications;
  int quits = 0;
};

inline Settings test_settings() {
  Settings s = default_settings();
  s.language = "en";
  s.preferred_kinds = {};
  return s;
}

// The state over a recording backend, the catalogue in force for it, and the
// frame's input, which the test moves on.
class StateRig {
 public:
  explicit StateRig(const core::BrandProfile& base, Settings settings = test_settings(),
                    std::unique_ptr<qo::testing::RecordingBackend> fake = std::make_unique<qo::testing::RecordingBackend>())
      : catalogue(base), backend(fake.get()), app(make(std::move(settings), std::move(fake))) {}

  // In this order: `app` is made from the others.
  TestCatalogue catalogue;
  FrameContext context;
  FrameInput input{
      .time = 1000, .viewport = {.focused = true, .minimized = false, .size_known = true}, .screen = {0, 0, 1120, 760}};
  RecordingPlatform platform;
  qo::testing::RecordingBackend* backend;
  UiApp app;

  // One frame of the per-frame logic with the current input.
  FrameRequests frame() {
    context.begin_frame(input);
    update_ui_state(app, context, platform);
    return context.take_requests();
  }
  // One event applied as a frame would, and its repaint answer.
  bool apply(backend::BackendEvent e) {
    context.begin_frame(input);
    return handle_backend_event(app, context, std::move(e));
  }
  ProductRow& row(std::string_view id) {
    ProductRow* found = find_row(app, id);
    EXPECT_NE(found, nullptr) << id;
    return *found;
  }
  std::vector<std::string> notice_texts() const {
    std::vector<std::string> out;
    for (const Notice& n : app.notices) out.push_back((n.is_error ? "error: " : "info: ") + n.message);
    return out;
  }

 private:
  UiApp make(Settings settings, std::unique_ptr<qo::testing::RecordingBackend> fake) {
    context.begin_frame(input);
    return create_ui_app(std::move(settings), context, std::move(fake));
  }
};

}  // namespace qo::ui::test
