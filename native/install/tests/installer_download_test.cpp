/*
 * Checks the path an installer takes into the cache: an asset's digest, size and name are judged,
 * a download kept from earlier is reused or deleted, a fresh one is fetched and hashed, and a
 * spent one is discarded. The expected error and log texts are compared whole, so a wording change
 * in the code under test has to be repeated here. Files live in a temporary folder laid out as
 * cache/downloads/<name>, and downloads come from a loopback site that counts its requests. Many
 * cases prove the order of the checks by what did not happen: no request, no folder, no report, no
 * log line.
 */
#include "native/install/installer_download.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "base/sha256.h"
#include "native/channels/tests/channel_fixtures.h"
#include "native/net/tests/net_test_support.h"
#include "testing/loopback_server.h"
#include "testing/temp_home.h"

namespace qo::native::install {
namespace {

namespace fs = std::filesystem;
using qo::testing::read_file;
using qo::testing::TempDir;
using qo::testing::write_file;

constexpr std::string_view kName = "notes-1.2.0-x86_64.AppImage";
// Expected texts of verify_download. The reuse tests also look for them inside longer messages,
// where refusal() and the log line put them in brackets.
constexpr std::string_view kMissingDigest = "Missing valid SHA-256";
constexpr std::string_view kMissingSizeOrName = "Missing artifact size or unsafe filename";
// One text covers a wrong length, a link and a folder, so a test that gets it can't tell which of
// these was met.
constexpr std::string_view kSizeMismatch = "Artifact size mismatch or unsafe file; installation refused";
constexpr std::string_view kDigestMismatch = "Artifact SHA-256 mismatch; installation refused";

// Several hashing chunks and a part of one, so a digest of only some of the
// file shows.
std::string installer_bytes() {
  // The fixed seed gives the same bytes on every call, so separate fixtures and digests agree. The
  // length is 3 * 65,536 + 1,234 = 197,842 bytes, which leaves a last part of 1,234.
  std::mt19937 gen(11);
  std::string out(3 * 65'536 + 1'234, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// Changes ASCII letters only, so a hex digest keeps its digits and its value and differs only in
// case.
std::string upper(std::string text) {
  for (auto& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The same length with the last byte changed.
std::string altered(std::string bytes) {
  // XOR with a non-zero value always changes the byte, so the digest differs while the size still
  // matches. The text must not be empty, because back() needs a last byte.
  bytes.back() = static_cast<char>(bytes.back() ^ 0x5a);
  return bytes;
}

// Name, size and digest agree with the bytes, so a test breaks just the one field it is about. The
// default URL is for tests that make no download.
core::Asset asset_of(std::string_view bytes, std::string url = "https://127.0.0.1:1/unused") {
  return core::Asset{std::string(kName), bytes.size(), std::move(url), sha256_hex_of(bytes)};
}

// The id shows up in the expected log lines ("install: notes ...") and the name in the text
// refusal() builds, so both must stay in step with those.
core::ProfileProduct notes_product() {
  core::ProfileProduct p{};
  p.id = "notes";
  p.name = "Qorvel Notes";
  return p;
}
const core::ProfileProduct kNotes = notes_product();

// The one answer expected whether the list is absent, answers 404 or has no line for this name.
std::string no_checksum(std::string_view name) {
  return fmt::format(
      "the release publishes no checksum for {}, so it can't be verified and wasn't installed. Try again later, or "
      "report it on GitHub.",
      name);
}

// Wraps the reason verify_download gives, so the user's message carries the exact cause of the
// refusal.
std::string refusal(std::string_view why) {
  return fmt::format(
      "The downloaded Qorvel Notes update failed its size and SHA-256 check ({}) and was deleted. Update again to "
      "download it fresh.",
      why);
}

// Uses lstat, which doesn't follow links: a link counts as there even when its target is gone.
// fs::exists would report such a link as absent and hide one that was left behind.
bool is_there(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The two length cases can be told from the file's size alone. OtherBytes keeps the length, so
// only hashing the content finds it.
enum class OnDisk { Exact, Missing, LinkToExact, Folder, OneByteShort, OneByteLong, OtherBytes };

// Puts at `path` what `what` says, made from `bytes`; a link points at a
// sibling file "target" holding the exact bytes.
void place(OnDisk what, const fs::path& path, const std::string& bytes) {
  // The folder is made even for Missing, so there the file alone is absent and not the path to it.
  fs::create_directories(path.parent_path());
  switch (what) {
    case OnDisk::Exact: write_file(path, bytes); break;
    case OnDisk::Missing: break;
    case OnDisk::LinkToExact:
      write_file(path.parent_path() / "target", bytes);
      fs::create_symlink(path.parent_path() / "target", path);
      break;
    case OnDisk::Folder: fs::create_directory(path); break;
    case OnDisk::OneByteShort: write_file(path, bytes.substr(0, bytes.size() - 1)); break;
    case OnDisk::OneByteLong: write_file(path, bytes + "x"); break;
    case OnDisk::OtherBytes: write_file(path, altered(bytes)); break;
  }
}

TEST(VerifyDownload, ChecksTheAssetThenTheFileInOrder) {
  const std::string bytes = installer_bytes();
  const std::string digest = sha256_hex_of(bytes);
  // `change` spoils a correct asset and `disk` picks the file beside it; an empty `expected` means
  // the check must pass.
  struct Case {
    const char* name;
    std::function<void(core::Asset&)> change;
    OnDisk disk;
    std::optional<std::string_view> expected;
  };
  auto none = [](core::Asset&) {};
  // Where a bad asset is paired with a Missing file, getting the asset's error and not "No such
  // file" shows that the asset is judged first. Where it is paired with an Exact file, the asset's
  // field is the only thing left to refuse.
  const std::vector<Case> cases = {
      {"lower-case digest", none, OnDisk::Exact, std::nullopt},
      {"upper-case digest", [&](core::Asset& a) { a.sha256 = upper(digest); }, OnDisk::Exact, std::nullopt},
      // The digest's form is refused before the file is looked at.
      {"63 digits", [&](core::Asset& a) { a.sha256 = digest.substr(1); }, OnDisk::Missing, kMissingDigest},
      {"65 digits", [&](core::Asset& a) { a.sha256 = digest + "0"; }, OnDisk::Missing, kMissingDigest},
      {"a g among 64", [&](core::Asset& a) { a.sha256 = "g" + digest.substr(1); }, OnDisk::Missing, kMissingDigest},
      {"no digest", [](core::Asset& a) { a.sha256.reset(); }, OnDisk::Exact, kMissingDigest},
      {"size 0", [](core::Asset& a) { a.size = 0; }, OnDisk::Missing, kMissingSizeOrName},
      {"hidden name", [](core::Asset& a) { a.name = ".notes.AppImage"; }, OnDisk::Exact, kMissingSizeOrName},
      {"name with a folder", [](core::Asset& a) { a.name = "x/notes.AppImage"; }, OnDisk::Exact, kMissingSizeOrName},
      {"no file", none, OnDisk::Missing, "No such file or directory (os error 2)"},
      {"link to the right file", none, OnDisk::LinkToExact, kSizeMismatch},
      {"folder", none, OnDisk::Folder, kSizeMismatch},
      {"one byte short", none, OnDisk::OneByteShort, kSizeMismatch},
      {"one byte long", none, OnDisk::OneByteLong, kSizeMismatch},
      {"same length, last byte changed", none, OnDisk::OtherBytes, kDigestMismatch},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path path = dir.path() / kName;
    // Placed under kName whatever name the case gives the asset, since verify_download takes the
    // path separately. The name cases therefore have a correct file at that path.
    place(c.disk, path, bytes);
    core::Asset asset = asset_of(bytes);
    c.change(asset);
    const auto result = verify_download(asset, path);
    if (!c.expected) {
      // error() is read only on failure, as a successful result holds none.
      EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error());
    } else {
      // Must be an ASSERT, since the next line reads error(). It ends the whole test, so later
      // cases don't run after a failure here.
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.expected) << c.name;
    }
  }
}

class ReuseCachedDownloadTest : public ::testing::Test {
 protected:
  fs::path cache() const { return dir_.path() / "cache"; }
  fs::path kept(std::string_view name = kName) const { return cache() / "downloads" / std::string(name); }

  TempDir dir_;
  const std::string bytes_ = installer_bytes();
};

// Success alone doesn't show that a file was found, because an empty cache succeeds too. The
// single Info line is what tells the two apart.
TEST_F(ReuseCachedDownloadTest, LeavesAVerifiedKeptDownloadForTheDownload) {
  place(OnDisk::Exact, kept(), bytes_);
  test::LogCapture log;
  EXPECT_TRUE(reuse_cached_download(kNotes, asset_of(bytes_), cache()));
  EXPECT_EQ(read_file(kept()), bytes_);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Info);
  EXPECT_EQ(lines[0].target, "kestrum_launcher_native::install");
  EXPECT_EQ(lines[0].message,
            fmt::format("install: notes uses the verified download kept in the cache ({})", kept().string()));
}

TEST_F(ReuseCachedDownloadTest, DeletesAKeptDownloadThatFailsItsCheckAndRefuses) {
  struct Case {
    OnDisk disk;
    std::string_view why;
  };
  // A link of the right length passes the first look, which follows links,
  // and then fails the check, which does not.
  for (const Case c : {Case{OnDisk::OtherBytes, kDigestMismatch}, Case{OnDisk::LinkToExact, kSizeMismatch}}) {
    // Each case gets its own folder, so the "target" file and any leftover of one case can't
    // affect the next.
    TempDir dir;
    const fs::path cache = dir.path() / "cache";
    const fs::path candidate = cache / "downloads" / std::string(kName);
    place(c.disk, candidate, bytes_);
    test::LogCapture log;
    const auto result = reuse_cached_download(kNotes, asset_of(bytes_), cache);
    ASSERT_FALSE(result) << c.why;
    EXPECT_EQ(result.error(), refusal(c.why));
    // is_there looks at the link itself, so this fails if the link stays, whatever became of its
    // target.
    EXPECT_FALSE(is_there(candidate)) << c.why;
    if (c.disk == OnDisk::LinkToExact) {
      EXPECT_EQ(read_file(candidate.parent_path() / "target"), bytes_) << "only the link goes";
    }
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << c.why;
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].target, "kestrum_launcher_native::install");
    EXPECT_EQ(lines[0].message, fmt::format("install: notes refused the cached download {} ({}); deleted: true",
                                            candidate.string(), c.why));
  }
}

// Success here means "go on and download": the file is left untouched and nothing is logged. The
// unsafe name case has the right length but altered bytes, so only its name keeps it from being
// checked and deleted.
TEST_F(ReuseCachedDownloadTest, LeavesEverythingElseToTheDownload) {
  struct Case {
    const char* name;
    OnDisk disk;
    std::string_view asset_name;
  };
  // Each file here would fail the check, so one taken for a kept download
  // would be deleted.
  const std::vector<Case> cases = {
      {"nothing kept", OnDisk::Missing, kName},
      {"one byte short", OnDisk::OneByteShort, kName},
      {"one byte long", OnDisk::OneByteLong, kName},
      {"a folder of that name", OnDisk::Folder, kName},
      {"an unsafe name", OnDisk::OtherBytes, ".notes.AppImage"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path cache = dir.path() / "cache";
    const fs::path candidate = cache / "downloads" / std::string(c.asset_name);
    place(c.disk, candidate, bytes_);
    core::Asset asset = asset_of(bytes_);
    // The asset and the file share the name, so a lookup that ignored the name rule would find the
    // file.
    asset.name = std::string(c.asset_name);
    test::LogCapture log;
    EXPECT_TRUE(reuse_cached_download(kNotes, asset, cache)) << c.name;
    // Whatever was placed must still be there, and for Missing nothing may have appeared.
    EXPECT_EQ(is_there(candidate), c.disk != OnDisk::Missing) << c.name;
    if (c.disk == OnDisk::OneByteShort) {
      EXPECT_EQ(read_file(candidate).size(), bytes_.size() - 1);
    }
    EXPECT_TRUE(log.lines().empty()) << c.name;
  }
}

class DownloadInstallerTest : public ::testing::Test {
 protected:
  InstallContext context() {
    // The callback holds `this`, so a context must not outlive the fixture. Tests that change
    // control_ do so before calling this.
    return InstallContext{agents_, LauncherDirs{dir_.path() / "data", dir_.path() / "cache", false}, control_,
                          [this](const InstallProgress& p) { reports_.push_back(p); }};
  }
  fs::path destination(std::string_view name = kName) const {
    return dir_.path() / "cache" / "downloads" / std::string(name);
  }
  // Registers the body on the site, which isn't counted as a request; only fetches are.
  core::Asset served_asset() {
    site_.put("/notes.AppImage", bytes_);
    return asset_of(bytes_, site_.url("/notes.AppImage"));
  }
  // Without a body nothing is registered at the path, so the site answers 404. The list itself
  // carries size 0 and no digest, so it has to be usable without either.
  core::Asset checksum_list(std::string_view name, std::string_view path, std::optional<std::string> body) {
    if (body) site_.put(std::string(path), std::move(*body));
    return core::Asset{std::string(name), 0, site_.url(path), std::nullopt};
  }
  // Looks at the last report only, so it is true when verifying was the final stage reached and
  // false when nothing was reported.
  bool reported_verifying() const {
    return !reports_.empty() && std::holds_alternative<Verifying>(reports_.back());
  }

  TempDir dir_;
  test::LoopbackSite site_;
  HttpAgents agents_ = test::test_agents();
  JobControl control_{JobControlState::Run};
  std::vector<InstallProgress> reports_;
  const std::string bytes_ = installer_bytes();
};

TEST_F(DownloadInstallerTest, DownloadsAnAssetWithItsOwnDigestIntoTheCache) {
  core::Asset asset = served_asset();
  // An upper-case digest must match too. With no checksum list among the assets, the digest can
  // only come from the asset itself.
  asset.sha256 = upper(*asset.sha256);
  const std::vector<core::Asset> assets = {asset};
  const auto path = download_installer(assets, asset, context());
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, destination());
  EXPECT_EQ(read_file(*path), bytes_);
  ASSERT_GE(reports_.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Downloading>(reports_.front()));
  EXPECT_TRUE(reported_verifying());
}

TEST_F(DownloadInstallerTest, TakesTheDigestFromTheReleasesFirstChecksumList) {
  core::Asset asset = served_asset();
  const std::string digest = *asset.sha256;
  asset.sha256.reset();
  // A well-formed digest of other content: taking it from any of the decoy lines would make the
  // download fail its check. The right line is marked with " *" and ends in "\r\n", so both forms
  // must be parsed, and a later line with the same name and the wrong digest must lose to it.
  const std::string wrong = sha256_hex_of("something else");
  // Only the first asset named exactly "SHA256SUMS.txt" counts, and in it
  // only the line of the asset's exact name.
  const std::vector<core::Asset> assets = {
      checksum_list("sha256sums.txt", "/lower.txt", wrong + "  " + std::string(kName) + "\n"),
      asset,
      checksum_list("SHA256SUMS.txt", "/sums.txt",
                    wrong + "  notes-1.2.0-x86_64.deb\n" + digest + " *" + std::string(kName) + "\r\n" + wrong +
                        "  " + std::string(kName) + "\n"),
      checksum_list("SHA256SUMS.txt", "/later.txt", wrong + "  " + std::string(kName) + "\n"),
  };
  const auto path = download_installer(assets, asset, context());
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(read_file(*path), bytes_);
  EXPECT_TRUE(reported_verifying());
}

// The listed digest has the right form, so the mismatch shows only once the bytes are hashed. The
// file must be gone by then and Verifying must not be the last report.
TEST_F(DownloadInstallerTest, ADownloadThatDoesNotMatchTheListedDigestIsNotKept) {
  core::Asset asset = served_asset();
  asset.sha256.reset();
  const std::vector<core::Asset> assets = {
      asset,
      checksum_list("SHA256SUMS.txt", "/sums.txt", sha256_hex_of(altered(bytes_)) + "  " + std::string(kName)),
  };
  const auto path = download_installer(assets, asset, context());
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "the download doesn't match its published checksum, so it wasn't installed");
  EXPECT_FALSE(is_there(destination()));
  EXPECT_FALSE(reported_verifying());
}

TEST_F(DownloadInstallerTest, RefusesAnAssetWithoutAPublishedChecksumBeforeDownloading) {
  core::Asset asset = served_asset();
  const std::string digest = *asset.sha256;
  asset.sha256.reset();
  const std::string line_for_other_case = digest + "  Notes-1.2.0-x86_64.AppImage\n";
  struct Case {
    const char* name;
    std::vector<core::Asset> assets;
    int list_requests;
  };
  // Building the table registers every list body at once, before the loop, so each list needs its
  // own path. The first case expects 0 requests because "SHA256SUMS" isn't the exact name looked
  // for; the others cost 1, for the list.
  const std::vector<Case> cases = {
      {"no checksum list", {asset, checksum_list("SHA256SUMS", "/bare", digest + "  " + std::string(kName))}, 0},
      {"the list answers 404", {asset, checksum_list("SHA256SUMS.txt", "/gone.txt", std::nullopt)}, 1},
      {"the list lacks the asset", {asset, checksum_list("SHA256SUMS.txt", "/other.txt", digest + "  x.deb\n")}, 1},
      {"the list names it in another case", {asset, checksum_list("SHA256SUMS.txt", "/case.txt", line_for_other_case)},
       1},
  };
  for (const auto& c : cases) {
    // The site's counter runs on across cases, so each one is judged by the difference.
    const int before = site_.requests();
    const auto path = download_installer(c.assets, asset, context());
    ASSERT_FALSE(path) << c.name;
    EXPECT_EQ(path.error(), no_checksum(kName)) << c.name;
    EXPECT_EQ(site_.requests() - before, c.list_requests) << c.name << ": the installer is never asked for";
    // Not even the downloads folder may be made before a digest is known.
    EXPECT_FALSE(is_there(destination().parent_path())) << c.name;
    EXPECT_TRUE(reports_.empty()) << c.name;
  }
}

TEST_F(DownloadInstallerTest, AChecksumListThatCannotBeFetchedFailsWithTheFetchError) {
  core::Asset asset = served_asset();
  asset.sha256.reset();
  // A second server answers for the list, so site_ holds only the installer and its count of 0
  // shows that the installer wasn't asked for. Status 500 gives an error that suggests trying
  // again, while a 404 counts as no published checksum.
  qo::testing::LoopbackServer broken;
  broken.server().Get("/SHA256SUMS.txt", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  broken.start();
  const std::vector<core::Asset> assets = {asset,
                                           core::Asset{"SHA256SUMS.txt", 0, broken.url("/SHA256SUMS.txt"), {}}};
  const auto path = download_installer(assets, asset, context());
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(),
            fmt::format("couldn't fetch the release's checksums (127.0.0.1:{} answered HTTP 500). Try again",
                        broken.port()));
  EXPECT_EQ(site_.requests(), 0);
  EXPECT_FALSE(is_there(destination().parent_path()));
}

TEST_F(DownloadInstallerTest, RefusesAnUnsafeFileNameBeforeAnyRequest) {
  const core::Asset served = served_asset();
  for (const char* name : {"", ".notes.AppImage", "..", "../notes.AppImage", "apps/notes.AppImage",
                           "notes?.AppImage", "notes\n.AppImage"}) {
    core::Asset asset = served;
    asset.name = name;
    // Without its own digest the asset would need the list, so a name check that came too late
    // would show up as a request.
    asset.sha256.reset();
    const std::vector<core::Asset> assets = {
        asset, checksum_list("SHA256SUMS.txt", "/sums.txt", *served.sha256 + "  " + std::string(name))};
    const auto path = download_installer(assets, asset, context());
    ASSERT_FALSE(path) << name;
    EXPECT_EQ(path.error(), "the release has an unexpected file name") << name;
  }
  EXPECT_EQ(site_.requests(), 0);
  // The cache folder itself must be absent, so the refusal comes before any folder is created.
  EXPECT_FALSE(is_there(dir_.path() / "cache"));
}

TEST_F(DownloadInstallerTest, PassesAStoppedDownloadsTextThroughUnchanged) {
  const core::Asset asset = served_asset();
  const std::vector<core::Asset> assets = {asset};
  for (const auto& [state, text] : {std::pair{JobControlState::Cancel, "cancelled"},
                                    std::pair{JobControlState::Pause, "paused"}}) {
    // Set before context() is called, so the download starts out already cancelled or paused. The
    // reports are cleared because both rounds share the list.
    control_ = state;
    reports_.clear();
    const auto path = download_installer(assets, asset, context());
    ASSERT_FALSE(path) << text;
    // The bare word is expected, with no prefix or advice added around it.
    EXPECT_EQ(path.error(), text);
    EXPECT_FALSE(is_there(destination())) << text;
    EXPECT_FALSE(reported_verifying()) << text;
  }
}

TEST(DiscardDownload, DeletesUnlessKeptAndNeverFails) {
  TempDir dir;
  const fs::path file = dir.path() / std::string(kName);
  // Spans all three calls, so the empty log at the end also covers deleting a file that is already
  // gone.
  test::LogCapture log;

  write_file(file, "installer");
  discard_download(true, file);
  EXPECT_EQ(read_file(file), "installer") << "a kept installer stays";

  discard_download(false, file);
  EXPECT_FALSE(is_there(file));

  discard_download(false, file);  // already gone
  EXPECT_FALSE(is_there(file));
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace qo::native::install
