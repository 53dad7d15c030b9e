// One request of the install job as the crash tests run it, in their own
// process and in a child they kill: under the operation lock, the operation
// on a built-in product, then "installed.json" saved from its result the way
// the job saves it. No test
// framework here: the child program includes it too.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/sha256.h"
#include "base/stored_file.h"
#include "core/brand_profile.h"
#include "core/install_types.h"
#include "core/qo_version.h"
#include "native/install/dirs.h"
#include "native/install/operation_lock.h"
#include "native/install/operation_steps.h"
#include "native/install/records.h"
#include "native/install/rollback.h"
#include "native/install/staged_install.h"
#include "native/install/uninstall.h"

namespace qo::native::install::requests {

namespace fs = std::filesystem;

enum class Operation { Install, Rollback, Uninstall };

struct Request {
  Operation operation = Operation::Install;
  fs::path artifact = {};     // an install's installer file
  std::string version = {};   // its version
  core::PackageKind kind = core::PackageKind::AppImage;
};

inline const core::ProfileProduct* builtin(std::string_view id) {
  for (const auto& product : core::BUILTIN_BRAND_PROFILE.products) {
    if (product.id == id) return &product;
  }
  return nullptr;
}

inline Expected<void, std::string> run_request(const core::ProfileProduct& product, const Request& request,
                                               const LauncherDirs& dirs, const PerUserAppDirs& app_dirs) {
  // Held for the whole request, as the jobs hold it.
  auto lock = operation_lock(dirs.data);
  if (!lock) return fail(std::move(lock.error()));
  const fs::path manifest_path = dirs.data / "installed.json";
  Manifest records = load_install_manifest(manifest_path);
  const std::string id(product.id);
  std::optional<Record> record;
  if (const auto it = records.find(id); it != records.end()) record = it->second;
  const JobControl control{JobControlState::Run};

  switch (request.operation) {
    case Operation::Install: {
      // As the update check judges it: the version the record names is current.
      if (record && record->version == request.version && record->kind == request.kind) break;
      auto bytes = files::read_file_limited(request.artifact, 1u << 30);
      if (!bytes) return fail(std::string("the installer cannot be read"));
      const core::Asset asset{request.artifact.filename().string(), bytes->size(),
                              "https://download.example/" + request.artifact.filename().string(),
                              sha256_hex_of(*bytes)};
      core::Release release;
      release.tag = request.version;
      release.version = core::parse_version(request.version);
      std::optional<InstalledCopy> copy;
      if (record) copy = InstalledCopy{CopyKind::Recorded, record->path.string(), core::parse_version(record->version)};
      auto installed = stage_install(product, release, asset, request.kind, request.artifact, copy,
                                     record ? &*record : nullptr, dirs, app_dirs, control, {}, false,
                                     [](const fs::path&, std::string_view) { return Expected<void, std::string>(); });
      if (!installed) return fail(std::move(installed.error()));
      records[id] = std::move(*installed);
      break;
    }
    case Operation::Rollback: {
      auto restored = restore_previous_revision(product, dirs, app_dirs, control, {});
      if (!restored) return fail(std::move(restored.error()));
      records[id] = std::move(*restored);
      break;
    }
    case Operation::Uninstall: {
      if (!record) return fail(std::string("not installed"));
      if (auto removed = remove_installation(product, *record, dirs, app_dirs, control, {}); !removed) return removed;
      records.erase(id);
      break;
    }
  }
  reach_step("record ready");
  if (auto saved = save_install_manifest(records, manifest_path); !saved) return saved;
  reach_step("records saved");
  return {};
}

}  // namespace qo::native::install::requests
