// The companion's diagnostics run as a support engineer runs them: the
// computer's report, the inspection and the fit of the site's own channel
// index saved to files, and the live vault catalogue with no network.
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "native/cli/tests/blackbox/companion_world.h"
#include "testing/temp_home.h"

namespace qo::cli::test {
namespace {

// The members of the top-level object, in order: the keys indented by
// exactly two spaces.
std::vector<std::string> top_level_keys(std::string_view json) {
  static const std::regex member(R"re(  "([a-z_]+)": .*)re");
  std::vector<std::string> out;
  std::smatch m;
  for (const std::string& line : lines_of(json)) {
    if (std::regex_match(line, m, member)) out.push_back(m[1]);
  }
  return out;
}

class CompanionDiagnostics : public CompanionTest {
 protected:
  // The site's index and signature, as a publisher would download them.
  void save_index() {
    world_->publish("qostudio", "1.0.1");
    index_ = world_->home() / "work/index.json";
    signature_ = world_->home() / "work/index.json.sig";
    qo::testing::write_file(index_, world_->site().get(world_->channel().index_path()));
    qo::testing::write_file(signature_, world_->site().get(world_->channel().index_path() + ".sig"));
  }
  fs::path index_, signature_;
};

TEST_F(CompanionDiagnostics, ReportsThisComputer) {
  const Finished run = world_->run({"machine", "--json"});
  EXPECT_TRUE(run.exited && run.code == 0) << describe(run);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.starts_with("{\n  \"os\": \"linux\",\n")) << run.out;
  EXPECT_TRUE(run.out.ends_with("\n}\n")) << run.out;
  EXPECT_EQ(top_level_keys(run.out),
            (std::vector<std::string>{"os", "os_name", "os_version", "windows_build", "windows_ubr", "native_arch",
                                      "process_arch", "emulated", "rosetta_installed", "distro_id", "id_like",
                                      "package_family", "libc", "session", "cpu", "ram_mb", "disk_free_mb", "gpus",
                                      "notes"}));
}

TEST_F(CompanionDiagnostics, InspectsASignedIndexFile) {
  save_index();
  const Finished run = world_->run({"inspect-index", index_.string(), signature_.string()});
  EXPECT_TRUE(run.exited && run.code == 0) << describe(run);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.starts_with(fmt::format("{{\n  \"trust\": \"Signed\",\n  \"created\": {},\n  \"expires\": {},\n"
                                              "  \"entries\": [\n    {{\n      \"product\": \"qostudio\",\n"
                                              "      \"platform\": \"linux-x64\",\n      \"version\": \"1.0.0\",\n      \"revision\": 1,\n"
                                              "      \"machine_version\": \"1.0.1\",\n",
                                              world_->now() - 3'600, world_->now() + 86'400)))
      << run.out;
  EXPECT_TRUE(run.out.ends_with("  ],\n  \"skipped\": []\n}\n")) << run.out;
  EXPECT_EQ(top_level_keys(run.out), (std::vector<std::string>{"trust", "created", "expires", "entries", "skipped"}));

  // The same file without its signature is shown all the same, refused.
  const Finished unsigned_run = world_->run({"inspect-index", index_.string()});
  EXPECT_EQ(unsigned_run.code, 0) << describe(unsigned_run);
  EXPECT_TRUE(unsigned_run.out.starts_with("{\n  \"trust\": {\n    \"Refused\": \"MissingSignature\"\n  },\n"))
      << unsigned_run.out;
}

TEST_F(CompanionDiagnostics, FitsAnIndexEntryToThisComputerThroughTheGate) {
  save_index();
  // The product's manifest as the publisher keeps it, under its path in the index.
  const fs::path root = world_->home() / "work/manifests";
  qo::testing::write_file(root / "releases/qostudio/linux-x64.json",
                          world_->site().get("/releases/qostudio/linux-x64.json"));
  const Finished run = world_->run({"fit-index", index_.string(), "qostudio", root.string(), "--allow-unsigned"},
                                   {{"QOLAUNCHER_ALLOW_UNSIGNED", "1"}});
  EXPECT_TRUE(run.exited && run.code == 0) << describe(run);
  EXPECT_EQ(run.err, kGateWarning);
  EXPECT_EQ(top_level_keys(run.out),
            (std::vector<std::string>{"choice", "fit", "machine", "product", "requirements", "trust"}));
  EXPECT_NE(run.out.find("\n  \"product\": \"qostudio\",\n"), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with("\n  \"trust\": \"UnsignedTest\"\n}\n")) << run.out;
  EXPECT_NE(run.out.find("\"package\": \"appimage\""), std::string::npos) << run.out;

  // Without the gate the index, which fit-index reads unsigned, is not trusted.
  const Finished refused = world_->run({"fit-index", index_.string(), "qostudio", root.string()});
  EXPECT_EQ(refused.code, 5) << describe(refused);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "The download channel is not signed yet, so trust was refused. Installing and updating are disabled. / "
            "قناة التنزيل غير موقّعة بعد، لذا رُفضت الثقة بها. التثبيت والتحديث معطّلان.\n");
}

TEST_F(CompanionDiagnostics, LiveVaultProbeOfflinePrintsNothingOnStandardOutput) {
  const Finished run = world_->run({"qovault-live"});
  EXPECT_TRUE(run.exited) << describe(run);
  EXPECT_EQ(run.code, 6) << describe(run);
  EXPECT_EQ(run.out, "");
  // One line naming the host that could not be reached.
  const std::vector<std::string> lines = lines_of(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_NE(lines[0].find("download.doruzoz.com"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace qo::cli::test
