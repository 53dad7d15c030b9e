/*
 * Runs the catalogue reader and the signature fetch against a local HTTP server, and checks the
 * product list or the exact error text. A test builds a JSON body with the small helpers, sets it
 * as the site's answer and reads it through the channel endpoints made from the server's address.
 * The handler takes the current status and body at each request, so one site can give several
 * answers in turn. Limits are tried at the last accepted value and one past it.
 */
#include "native/net/download_catalog.h"

#include <gtest/gtest.h>

#include <mutex>

#include "native/net/tests/net_test_support.h"
#include "testing/loopback_server.h"

namespace qo::native {
namespace {

// A download site whose "catalog.json" answer the test sets.
class Site {
 public:
  // Both routes are registered before the server starts, so the first request finds them. The lock
  // is needed because requests are handled apart from the test thread, which changes the answer.
  Site() {
    server_.server().Get("/catalog.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    server_.server().Get("/channel/beta/index.json.sig", [](const httplib::Request&, httplib::Response& res) {
      // 16,385 bytes is one more than the 16,384 the signature fetch accepts.
      res.set_content(std::string(16'385, 's'), "application/octet-stream");
    });
    server_.start();
  }
  // Status and body change under one lock, so a request cannot see the new status with the old
  // body.
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  feed::ChannelEndpoints channel() const { return *feed::channel_endpoints(server_.base_url()); }
  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  std::string url(std::string_view path) const { return server_.url(path); }

 private:
  qo::testing::LoopbackServer server_;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
};

std::string releases_json(const std::vector<std::string>& releases) {
  std::string out = R"({"schema":1,"releases":[)";
  // The comma goes before each item but the first; an empty list gives "releases":[].
  for (std::size_t i = 0; i < releases.size(); ++i) out += (i ? "," : "") + releases[i];
  return out + "]}";
}

// The doubled braces are literal ones for fmt. Values go in unescaped, so they must need no JSON
// escaping.
std::string release(std::string_view product, std::string_view channel = "beta") {
  return fmt::format(R"({{"channel":"{}","product":"{}"}})", channel, product);
}

using Result = Expected<std::vector<std::string>, std::string>;

TEST(ReadDownloadCatalog, ListsTheProductsOfTheChannelOnceEachInByteOrder) {
  Site site;
  const auto agents = test::test_agents();
  // A release counts through "channel" or through an array in "channels": "qo-mail" gets in by its
  // array although its channel is alpha, and "qo-calc" despite the 3 in its array. A plain string
  // in "channels" does not count. Unfit names (upper case, underscore, 65 letters), a repeated key
  // and entries that are no objects are passed over without failing the read.
  site.answer(200, releases_json({
                       release("qo-notes"),
                       release("qo-draw"),
                       release("qo-notes"),  // counted once
                       R"({"channel":"alpha","channels":["beta"],"product":"qo-mail"})",
                       R"({"channel":"alpha","product":"qo-alpha-only"})",
                       R"({"channels":["stable",3,"beta"],"product":"qo-calc"})",
                       R"({"channels":"beta","product":"qo-not-a-list"})",
                       release("Qo-Upper"),
                       release("qo_under"),
                       release(std::string(65, 'a')),
                       release(std::string(64, 'b')),
                       R"({"channel":"beta","product":7})",
                       R"({"channel":"beta"})",
                       R"({"channel":"beta","product":"qo-twice","product":"qo-twice"})",
                       R"(["beta","qo-array"])",
                       "42",
                       R"({"channel":"beta","product":"2fa","extra":{"deep":[1]}})",
                   }));
  const auto listed = read_download_catalog(agents, site.channel());
  ASSERT_TRUE(listed) << listed.error();
  // Byte order puts the digit of "2fa" before the letters, and the 64 letters b before every "qo-"
  // name.
  EXPECT_EQ(*listed,
            (std::vector<std::string>{"2fa", std::string(64, 'b'), "qo-calc", "qo-draw", "qo-mail", "qo-notes"}));
}

TEST(ReadDownloadCatalog, RefusesADocumentThatIsNotACatalogue) {
  Site site;
  const auto agents = test::test_agents();
  // The schema must be the integer 1, so 1.0, "1" and -1 are refused like 2, and a document
  // without one gets the same error. The JSON error covers trailing text, a cut-off document, a
  // repeated top-level key, 200 nested arrays and a leading byte order mark.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"schema":1.0,"releases":[]})", "Unsupported download catalog schema"},
      {R"({"schema":"1","releases":[]})", "Unsupported download catalog schema"},
      {R"({"schema":-1,"releases":[]})", "Unsupported download catalog schema"},
      {R"({"schema":2,"releases":[]})", "Unsupported download catalog schema"},
      {R"({})", "Unsupported download catalog schema"},
      {R"([1,[]])", "Unsupported download catalog schema"},
      {R"({"schema":1})", "Download catalog has no release list"},
      {R"({"schema":1,"releases":{}})", "Download catalog has no release list"},
      {R"({"schema":1,"releases":[]} x)", "Invalid download catalog JSON"},
      {R"({"schema":1,"releases":[)", "Invalid download catalog JSON"},
      {R"({"schema":1,"schema":1,"releases":[]})", "Invalid download catalog JSON"},
      {"{\"schema\":1,\"releases\":[" + std::string(200, '[') + std::string(200, ']') + "]}",
       "Invalid download catalog JSON"},
      {"\xef\xbb\xbf{\"schema\":1,\"releases\":[]}", "Invalid download catalog JSON"},
  };
  for (const auto& [body, error] : cases) {
    site.answer(200, body);
    EXPECT_EQ(read_download_catalog(agents, site.channel()), Result(fail(error))) << body;
  }
  // Whitespace after the document is accepted, unlike the trailing "x" above.
  site.answer(200, R"({"schema":1,"releases":[]}  )" "\n\t\r");
  EXPECT_EQ(read_download_catalog(agents, site.channel()), Result(std::vector<std::string>{}));
}

TEST(ReadDownloadCatalog, KeepsItsLimits) {
  Site site;
  const auto agents = test::test_agents();
  std::vector<std::string> many;
  // 8,192 releases over 512 names make 16 of each, so both limits are met exactly and neither is
  // passed.
  for (int i = 0; i < 8'192; ++i) many.push_back(release("p" + std::to_string(i % 512)));
  site.answer(200, releases_json(many));
  const auto accepted = read_download_catalog(agents, site.channel());
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->size(), 512u);

  // Release 8,193 repeats "p0", which leaves 512 products, so only the release limit can strike.
  many.push_back(release("p0"));
  site.answer(200, releases_json(many));
  EXPECT_EQ(read_download_catalog(agents, site.channel()), Result(fail("Download catalog release limit exceeded")));

  std::vector<std::string> products;
  // 513 different products stay far below the release limit, so only the product limit can strike.
  for (int i = 0; i < 513; ++i) products.push_back(release("p" + std::to_string(i)));
  site.answer(200, releases_json(products));
  EXPECT_EQ(read_download_catalog(agents, site.channel()), Result(fail("Download catalog product limit exceeded")));

  std::string padded = R"({"schema":1,"releases":[]})";
  // Spaces bring the body to 1,048,577 bytes, one over the limit. They are valid JSON whitespace,
  // so the size alone causes the refusal.
  padded.append(1'048'577 - padded.size(), ' ');
  site.answer(200, padded);
  EXPECT_EQ(read_download_catalog(agents, site.channel()), Result(fail(site.host() + " sent more than 1048576 bytes")));
  // One byte less is exactly 1,048,576, and the same document is read.
  padded.pop_back();
  site.answer(200, padded);
  EXPECT_EQ(read_download_catalog(agents, site.channel()), Result(std::vector<std::string>{}));
}

TEST(ReadDownloadCatalog, ASiteWithoutACatalogueHasAnEmptyOne) {
  Site site;
  const auto agents = test::test_agents();
  // 404 means the site has no catalogue and gives an empty list; 500 is an error that names host
  // and port.
  site.answer(404, "");
  EXPECT_EQ(read_download_catalog(agents, site.channel()), Result(std::vector<std::string>{}));
  site.answer(500, "");
  EXPECT_EQ(read_download_catalog(agents, site.channel()), Result(fail(site.host() + " answered HTTP 500")));

  // The channel name comes from the index address; the catalogue from the base.
  auto channel = site.channel();
  // The index address set below has the host and port as its second piece from the end, so the
  // first release uses that as its channel. The one for "beta" must then be left out.
  site.answer(200, releases_json({release("qo-notes", site.host()), release("x", "beta")}));
  channel.index_url = site.url("/index.json");
  EXPECT_EQ(read_download_catalog(agents, channel), Result(std::vector<std::string>{"qo-notes"}));
  // A bare file name has no second piece, so there is no channel name to filter by.
  channel.index_url = "index.json";
  EXPECT_EQ(read_download_catalog(agents, channel), Result(fail("Invalid channel URL")));
  // The index address is still the bare name, so both addresses are unusable, and the error
  // expected is the one for the base address.
  channel.base_url = "ftp://127.0.0.1/site";
  EXPECT_EQ(read_download_catalog(agents, channel), Result(fail(feed::fmt_feed_error(feed::FeedError::InvalidAddress))));
}

TEST(ChannelNameOf, TakesTheSecondPieceFromTheEnd) {
  // Pieces are split at "/": after the final slash of ".../beta/" comes an empty last piece, which
  // makes "beta" the second. With no folder in the address the host takes that place, and a single
  // piece gives nothing.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"https://d.example/channel/beta/index.json", "beta"},
      {"https://d.example/channel/beta/", "beta"},
      {"https://d.example/index.json", "d.example"},
      {"a/b", "a"},
      {"index.json", std::nullopt},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(channel_name_of(url), name) << url;
}

TEST(FetchUrlWorker, FetchesASignatureOfAtMostSixteenKibibytes) {
  Site site;
  const auto agents = test::test_agents();
  EXPECT_EQ(fetch_url_worker(agents, site.channel().signature_url).error(), site.host() + " sent more than 16384 bytes");
  // The catalogue address serves here only because its body can be set. Its text comes back as it
  // is, while "/nothing" has no route, so the server answers 404 and the fetch succeeds with no
  // value.
  site.answer(200, "sig");
  EXPECT_EQ(fetch_url_worker(agents, site.url("/catalog.json")), (Expected<std::optional<std::string>, std::string>("sig")));
  EXPECT_EQ(fetch_url_worker(agents, site.url("/nothing")), (Expected<std::optional<std::string>, std::string>(std::nullopt)));
}

}  // namespace
}  // namespace qo::native
