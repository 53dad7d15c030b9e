/*
 * Checks the catalogue parser on text alone: inline documents and two fixture files go in, and the
 * product list or the error text comes out. Results are compared whole, so the order of the
 * products and the wording of the errors are fixed here too.
 */
#include "native/net/download_catalog_document.h"

#include <gtest/gtest.h>

#include "base/stored_file.h"

namespace qo::native {
namespace {

using Result = Expected<std::vector<std::string>, std::string>;

// The second piece from the end, "beta", is the channel whose releases are listed.
constexpr std::string_view kBeta = "https://d.example/channel/beta/index.json";

// A repeated key inside a release drops only that release, while a repeated "schema" refuses the
// document. The cut-off document with schema 2 expects the JSON error, so syntax is judged before
// the schema.
TEST(ParseDownloadCatalog, ReadsTheDocumentWithoutTheNetwork) {
  const struct {
    std::string body;
    Result expected;
  } cases[] = {
      {R"({"schema":1,"releases":[{"channel":"beta","product":"qo-notes"},{"channels":["beta"],"product":"qo-draw"}]})",
       std::vector<std::string>{"qo-draw", "qo-notes"}},
      {R"({"releases":[{"product":"qo-notes","channel":"beta","channel":"beta"}],"schema":1})",
       std::vector<std::string>{}},
      {R"({"schema":1,"releases":[{"channel":"stable","product":"qo-notes"}],"x":[1e999]})",
       std::vector<std::string>{}},
      {R"({"schema":1,"releases":[]})", std::vector<std::string>{}},
      {R"({"schema":1,"releases":[],"schema":1})", fail(std::string("Invalid download catalog JSON"))},
      {R"({"schema":2,"releases":[)", fail(std::string("Invalid download catalog JSON"))},
      {R"({"schema":2,"releases":[]})", fail(std::string("Unsupported download catalog schema"))},
      {R"({"schema":1})", fail(std::string("Download catalog has no release list"))},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_download_catalog(c.body, kBeta), c.expected) << c.body;
  // The document is good here, so only the address can cause the error.
  EXPECT_EQ(parse_download_catalog(R"({"schema":1,"releases":[]})", "index.json"),
            Result(fail(std::string("Invalid channel URL"))));
}

TEST(ParseDownloadCatalog, ReadsTheFixturesOfTheFuzzer) {
  auto fixture = [](std::string_view name) {
    auto bytes = files::read_file_limited(std::string(QO_SOURCE_ROOT "/testdata/feed/") + std::string(name), 1 << 20);
    // EXPECT_TRUE does not leave the lambda, so the return must handle a missing file itself.
    EXPECT_TRUE(bytes.has_value()) << name;
    return bytes ? std::move(*bytes) : std::string();
  };
  EXPECT_EQ(parse_download_catalog(fixture("catalog.json"), kBeta), Result(std::vector<std::string>{"qo-draw", "qo-notes"}));
  EXPECT_EQ(parse_download_catalog(fixture("catalog-odd-members.json"), kBeta),
            Result(std::vector<std::string>{"2fa", "qo-calc"}));
}

}  // namespace
}  // namespace qo::native
