/*
 * Runs the live catalogue probe end to end against a loopback HTTPS site and compares its printed
 * report, error text and exit code. The fixture serves a signed index, which says which platforms
 * have a release, and a signed catalogue, which holds the installer's address, size and hash. Each
 * test changes what the site serves, or leaves it alone, and then runs the diagnostic command
 * through run_caught with options that point at the site. The last test instead keeps the built-in
 * source and cuts off its way out.
 */
#include "native/cli/live_catalog_probe.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "native/cli/failure.h"
#include "native/cli/tests/diagnostics_fixtures.h"
#include "qo-launcher-feed/feed_error.h"
#include "testing/scoped_env.h"
#include "testing/test_signer.h"

namespace qo::cli {
namespace {

using feed::fixtures::num;
using feed::fixtures::str;
using json::Value;
using test::run_caught;

// The times come from the documents SetUp writes: created is kNow - 100, expires is kNow + 3600
// and published is kNow - 86400, which puts kNow at 1770000000. The report is compared as a whole,
// so field order and indentation count too.
constexpr std::string_view kLinuxReport = R"({
  "created": 1769999900,
  "expires": 1770003600,
  "trust": "Signed",
  "signed_version": "1.2.3",
  "installer": {
    "product": "qovault",
    "platform": "linux-x86_64",
    "version": "1.2.3",
    "kind": "tar.gz",
    "url": "https://vault.example.test/files/QorvelVault-1.2.3.tar.gz",
    "size": 1048577,
    "sha256": "5a2b4c8b1ed4d32e0d0eecdd1e0e4ac1bdb6bb44f0f35ed2b1b07a4bf8fb2c2a",
    "published": 1769913600
  },
  "installer_authenticated": true
}
)";

// Builds one catalogue entry. Size and hash are the same for each platform; an absent publication
// time is written as JSON null, not left out.
Value installer(const char* platform, const char* kind, const char* file, std::optional<std::int64_t> published) {
  return Value::object({{"product", str("qovault")},
                        {"platform", str(platform)},
                        {"version", str("1.2.3")},
                        {"kind", str(kind)},
                        {"url", str(std::string("https://vault.example.test/files/") + file)},
                        {"size", num(1'048'577)},
                        {"sha256", str("5a2b4c8b1ed4d32e0d0eecdd1e0e4ac1bdb6bb44f0f35ed2b1b07a4bf8fb2c2a")},
                        {"published", published ? num(*published) : Value::null()}});
}

// The vault's download host as a loopback HTTPS site trusted through the
// test authority only: the signed installer index and the catalogue.
class LiveCatalogProbeThreads : public ::testing::Test {
 protected:
  // Puts all four documents in place, so a second call also undoes what a test changed or removed.
  // Each signature is made over the very text that is served, so a document must be signed after
  // it is written out and not altered later.
  void SetUp() override {
    signer_ = qo::testing::TestSigner::builtin();
    ASSERT_NE(signer_, nullptr);
    const std::string index = feed::fixtures::write(Value::object(
        {{"schema", num(2)},
         {"created", num(test::kNow - 100)},
         {"expires", num(test::kNow + 3'600)},
         {"products", Value::array({Value::object(
                          {{"id", str("qovault")},
                           {"platforms", Value::object({{"linux-x86_64", Value::object({{"version", str("1.2.3")}})},
                                                        {"windows-x86_64",
                                                         Value::object({{"version", str("1.2.3")}})}})}})})}}));
    const std::string catalog = feed::fixtures::write(Value::object(
        {{"schema", num(1)},
         {"entries", Value::array({installer("linux-x86_64", "tar.gz", "QorvelVault-1.2.3.tar.gz", test::kNow - 86'400),
                                   installer("windows-x86_64", "msi", "QorvelVault-1.2.3.msi", std::nullopt)})}}));
    site_.put("/channel/stable/index.json", index);
    site_.put("/channel/stable/index.json.sig", signer_->sign_document(index));
    site_.put("/catalog.json", catalog);
    site_.put("/catalog.json.sig", signer_->sign_document(catalog));
  }

  DiagnosticOptions options() {
    LiveCatalogSource source;
    source.index_url = site_.url("/channel/stable/index.json");
    source.catalog_url = site_.url("/catalog.json");
    source.agents.test_ca_file = qo::testing::TestCa::instance().ca_file();
    // The agents get an empty environment in place of the machine's own.
    source.agents.env = native::test::env_of({});
    DiagnosticOptions o;
    o.live_source = std::move(source);
    return o;
  }

  native::test::ChannelWorld world_{test::kNow};
  native::test::LoopbackSite site_;
  std::unique_ptr<qo::testing::TestSigner> signer_;
};

TEST_F(LiveCatalogProbeThreads, ReportsTheVerifiedInstallerForThePlatform) {
  // The argument says linux-x64, while the documents and the report use linux-x86_64 for the same
  // platform.
  const auto linux_run = run_caught({"qovault-live", "linux-x64"}, false, options());
  ASSERT_TRUE(linux_run.result.has_value()) << linux_run.result.error();
  EXPECT_EQ(linux_run.out, kLinuxReport);

  // Without a platform the probe asks for Windows on x64.
  const auto windows_run = run_caught({"qovault-live"}, false, options());
  ASSERT_TRUE(windows_run.result.has_value()) << windows_run.result.error();
  EXPECT_NE(windows_run.out.find(R"(    "platform": "windows-x86_64",
    "version": "1.2.3",
    "kind": "msi",
    "url": "https://vault.example.test/files/QorvelVault-1.2.3.msi",)"),
            std::string::npos)
      << windows_run.out;
  // The Windows entry was written without a publication time, and the report shows that as null.
  EXPECT_NE(windows_run.out.find("\n    \"published\": null\n  },\n  \"installer_authenticated\": true\n}\n"),
            std::string::npos)
      << windows_run.out;

  // A catalogue without its own signature names an installer it cannot vouch for.
  site_.remove("/catalog.json.sig");
  // The run still succeeds, because the index keeps its signature; only the last field of the
  // report changes from true to false.
  const auto unsigned_run = run_caught({"qovault-live", "linux-x64"}, false, options());
  ASSERT_TRUE(unsigned_run.result.has_value()) << unsigned_run.result.error();
  EXPECT_TRUE(unsigned_run.out.ends_with("  },\n  \"installer_authenticated\": false\n}\n")) << unsigned_run.out;
}

TEST_F(LiveCatalogProbeThreads, AFailedStepIsItsTextAndPrintsNothing) {
  // The changed byte is the one after the first q of the product id, and 0x20 switches its case:
  // "qovault" becomes "qOvault". The text remains well-formed JSON, so the signature is what has
  // to catch the change. The copy is made before the loop, while the site still serves the intact
  // index.
  const std::string flipped = [&] {
    std::string index = site_.get("/channel/stable/index.json");
    index[index.find("qovault") + 1] ^= 0x20;
    return index;
  }();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> arguments;
    std::string error;
    std::uint8_t code;
  };
  // The first case changes nothing on the site: macOS is simply absent from the index. A signature
  // that does not match and one that is missing give different texts but the same exit code,
  // whereas a missing catalogue counts as an ordinary failure.
  const std::vector<Case> cases = {
      {"no release for the platform", [] {}, {"qovault-live", "macos-arm64"}, "No QoVault release for this platform",
       kExitOperationFailed},
      {"the index with one byte flipped", [&] { site_.put("/channel/stable/index.json", flipped); },
       {"qovault-live", "linux-x64"}, feed::fmt_feed_error(feed::FeedError::BadSignature), kExitTrustRefused},
      {"the index without its signature", [&] { site_.remove("/channel/stable/index.json.sig"); },
       {"qovault-live", "linux-x64"}, feed::fmt_feed_error(feed::FeedError::Unsigned), kExitTrustRefused},
      {"no catalogue", [&] { site_.remove("/catalog.json"); }, {"qovault-live", "linux-x64"},
       "Qorvel Vault catalog unavailable", kExitOperationFailed},
  };
  for (const Case& c : cases) {
    // Restores the site after the previous case; without it, the index signature removed in the
    // third case would still be missing in the fourth and hide the catalogue error.
    SetUp();
    c.arrange();
    const auto run = run_caught(c.arguments, false, options());
    EXPECT_EQ(run.out, "") << c.name;
    ASSERT_FALSE(run.result.has_value()) << c.name;
    EXPECT_EQ(run.result.error(), c.error) << c.name;
    // The exit code is worked out from the error text alone, so a reworded error can change the
    // code.
    EXPECT_EQ(classify_diagnostic_error(run.result.error()).code, c.code) << c.name;
  }
}

// The built-in addresses with no way out: every connection goes to a proxy
// port on loopback where nothing listens.
TEST_F(LiveCatalogProbeThreads, OfflineTheBuiltInSourceFailsWithTheFetchText) {
  const LiveCatalogSource builtin = builtin_live_catalog_source();
  EXPECT_EQ(builtin.index_url, "https://download.doruzoz.com/channel/stable/index.json");
  EXPECT_EQ(builtin.catalog_url, "https://download.doruzoz.com/catalog.json");

  // The socket is bound but never listens: connections to its port are refused, and holding it
  // keeps other programs from taking the port during the run.
  const int held = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(held, 0);
  // The zeroed address leaves the port at 0, so the system picks a free one, and getsockname then
  // reads back which one it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
  qo::testing::ScopedEnv env;
  env.set("ALL_PROXY", fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port)));

  // Without options the probe falls back on the built-in source. The proxy variable must be set
  // before this call, and the socket may be closed only after it.
  const auto run = run_caught({"qovault-live"}, false);
  ::close(held);
  EXPECT_EQ(run.out, "");
  ASSERT_FALSE(run.result.has_value());
  EXPECT_NE(run.result.error().find("download.doruzoz.com"), std::string::npos) << run.result.error();
  EXPECT_EQ(classify_diagnostic_error(run.result.error()).code, kExitOperationFailed) << run.result.error();
}

}  // namespace
}  // namespace qo::cli
