// Times stage_install of a 256 MiB AppImage into a fresh home against the
// tool work its steps amount to, run on the same file in the same run: one
// `openssl dgst -sha256` per verification of the installer (five: twice
// before anything is written, the kept copy, the artifact again when it is
// applied and the copy in the staged tree) and one `cp` per copy (the kept
// installer and the staged tree's program). Prints our time over the tools'.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/sha256.h"
#include "bench/command_timing.h"
#include "core/brand_profile.h"
#include "core/qo_version.h"
#include "native/install/dirs.h"
#include "native/install/staged_install.h"
#include "testing/temp_home.h"

namespace {

namespace fs = std::filesystem;
using qo::bench::Clock;
using qo::bench::median;
using qo::bench::seconds_since;
using qo::bench::time_command;

constexpr int kRounds = 5;
constexpr std::size_t kAppImageBytes = 256u << 20;
constexpr int kVerifications = 5;
constexpr int kCopies = 2;

std::string random_bytes(std::size_t size) {
  std::string out(size, '\0');
  std::mt19937_64 gen(7);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const auto r = gen();
    std::memcpy(out.data() + i, &r, 8);
  }
  return out;
}

const qo::core::ProfileProduct& studio() {
  for (const auto& product : qo::core::BUILTIN_BRAND_PROFILE.products) {
    if (product.id == "qostudio") return product;
  }
  std::fprintf(stderr, "no qostudio in the built-in profile\n");
  std::exit(1);
}

}  // namespace

int main() {
  qo::testing::TempDir dir;
  const fs::path artifact = dir.path() / "qostudio-1.0.1-x86_64.AppImage";
  std::string bytes = random_bytes(kAppImageBytes);
  const qo::core::Asset asset{artifact.filename().string(), bytes.size(),
                              "https://download.example/" + artifact.filename().string(), qo::sha256_hex_of(bytes)};
  qo::testing::write_file(artifact, bytes);
  bytes.clear();
  bytes.shrink_to_fit();
  qo::core::Release release;
  release.tag = "1.0.1";
  release.version = qo::core::parse_version(release.tag);
  fmt::print("AppImage {} MiB\n", kAppImageBytes >> 20);

  const qo::native::JobControl control{qo::native::JobControlState::Run};
  const auto consent = [](const fs::path&, std::string_view) { return qo::Expected<void, std::string>(); };
  std::vector<double> ours, theirs;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path tools = dir.path() / "tools";
    fs::remove_all(tools);
    fs::create_directories(tools);
    ::sync();  // each run starts without the last one's dirty pages
    double tool_time = 0;
    for (int i = 0; i < kVerifications; ++i) tool_time += time_command({"openssl", "dgst", "-sha256", artifact.string()});
    for (int i = 0; i < kCopies; ++i) {
      tool_time += time_command({"cp", artifact.string(), (tools / fmt::format("copy{}", i)).string()});
    }
    theirs.push_back(tool_time);
    fs::remove_all(tools);

    qo::testing::TempHome home;
    const qo::native::install::LauncherDirs dirs{home.data_home() / "qolauncher", home.cache_home() / "qolauncher",
                                                 false};
    const auto app_dirs = qo::native::install::per_user_app_dirs();
    if (!app_dirs) return 1;
    ::sync();
    const auto start = Clock::now();
    const auto record = qo::native::install::stage_install(studio(), release, asset, qo::core::PackageKind::AppImage,
                                                           artifact, std::nullopt, nullptr, dirs, *app_dirs, control,
                                                           {}, false, consent);
    ours.push_back(seconds_since(start));
    if (!record) {
      std::fprintf(stderr, "stage_install failed: %s\n", record.error().c_str());
      return 1;
    }
  }
  const double a = median(ours), b = median(theirs);
  fmt::print("{:<40} ours {:7.3f} s   {:<22} {:7.3f} s   ratio {:.3f}\n", "stage_install of the AppImage", a,
             "5 openssl dgst + 2 cp", b, a / b);
  return 0;
}
