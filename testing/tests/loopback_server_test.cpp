/*
 * Checks the loopback test server from outside, with libcurl as the client. Each test registers a
 * handler, starts the server and compares curl's result code, HTTP status and body. One covers
 * HTTPS with and without the test authority, the other plain HTTP and the state after stopping.
 */
#include "testing/loopback_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace qo::testing {
namespace {

struct Fetched {
  CURLcode code;
  long status;
  std::string body;
};

// A null ca leaves curl with its default trust store. The status stays 0 when no response arrives,
// so code tells a failed transfer from an HTTP error such as 404.
Fetched fetch(const std::string& url, const std::filesystem::path* ca) {
  Fetched out{CURLE_OK, 0, {}};
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // "*" turns proxies off for every host, so proxy variables in the environment cannot divert a
  // loopback request.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (ca) curl_easy_setopt(curl, CURLOPT_CAINFO, ca->c_str());
  // The unary plus turns the lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs. Returning fewer bytes than received would abort the transfer.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(p, s * n);
    return s * n;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  out.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_cleanup(curl);
  return out;
}

TEST(LoopbackServer, HttpsIsTrustedOnlyThroughTheTestAuthority) {
  LoopbackServer server;
  server.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hi", "text/plain");
  });
  server.start();

  const auto trusted = fetch(server.url("/hello"), &TestCa::instance().ca_file());
  EXPECT_EQ(trusted.code, CURLE_OK);
  EXPECT_EQ(trusted.status, 200);
  EXPECT_EQ(trusted.body, "hi");

  const auto by_name = fetch("https://localhost:" + std::to_string(server.port()) + "/hello",
                             &TestCa::instance().ca_file());
  EXPECT_EQ(by_name.code, CURLE_OK) << "the certificate names localhost too";

  // The system store, as production code uses it, does not know the test CA.
  const auto untrusted = fetch(server.url("/hello"), nullptr);
  EXPECT_EQ(untrusted.code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST(LoopbackServer, ServesPlainHttpAndStopsCleanly) {
  LoopbackServer server(LoopbackServer::Scheme::Http);
  server.server().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server.start();
  EXPECT_EQ(fetch(server.url("/x"), nullptr).status, 404);
  // The address is taken while the server still runs, then used after the stop, when nothing
  // should listen on that port.
  const std::string url = server.url("/x");
  server.stop();
  EXPECT_EQ(fetch(url, nullptr).code, CURLE_COULDNT_CONNECT);
}

}  // namespace
}  // namespace qo::testing
