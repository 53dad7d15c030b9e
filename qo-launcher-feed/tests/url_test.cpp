#include "qo-launcher-feed/url.h"

#include <gtest/gtest.h>

namespace qo::feed {
namespace {

constexpr int kNoPort = -1;

struct Parse {
  std::string_view input;
  std::string_view scheme;
  std::string_view host;
  int port;
  std::string_view path;
  const char* query = nullptr;
  const char* fragment = nullptr;
};

// Expected parses follow the WHATWG URL rules (checked against a browser-grade
// implementation of them).
const Parse kParses[] = {
    {"https://Example.COM:443/a/./b/../c?x=1#frag", "https", "example.com", kNoPort, "/a/c", "x=1", "frag"},
    {"HTTPS://HOST/A", "https", "host", kNoPort, "/A"},
    {"http://localhost:8080", "http", "localhost", 8080, "/"},
    {"ftp://host/", "ftp", "host", kNoPort, "/"},
    {"ws://host:80/", "ws", "host", kNoPort, "/"},
    {"wss://host:444/x", "wss", "host", 444, "/x"},
    // IPv4 number forms
    {"http://127.1:8080/x", "http", "127.0.0.1", 8080, "/x"},
    {"http://0x7f.0.0.1/", "http", "127.0.0.1", kNoPort, "/"},
    {"http://0177.0.0.1/", "http", "127.0.0.1", kNoPort, "/"},
    {"http://2130706433/", "http", "127.0.0.1", kNoPort, "/"},
    {"http://0x7f.1/", "http", "127.0.0.1", kNoPort, "/"},
    {"http://127.0.0.1./", "http", "127.0.0.1", kNoPort, "/"},
    {"http://%31%32%37.0.0.1/", "http", "127.0.0.1", kNoPort, "/"},
    {"http://1.2.3/", "http", "1.2.0.3", kNoPort, "/"},
    {"http://1.2.65535/", "http", "1.2.255.255", kNoPort, "/"},
    {"http://4294967295/", "http", "255.255.255.255", kNoPort, "/"},
    {"http://0/", "http", "0.0.0.0", kNoPort, "/"},
    {"http://0x/", "http", "0.0.0.0", kNoPort, "/"},
    {"http://foo.1a/", "http", "foo.1a", kNoPort, "/"},
    {"http://1.2.3.4../", "http", "1.2.3.4..", kNoPort, "/"},
    // IPv6 compression
    {"http://[0:0:0:0:0:0:0:1]:80/", "http", "[::1]", kNoPort, "/"},
    {"http://[0:0::1]/", "http", "[::1]", kNoPort, "/"},
    {"http://[::1]:8080/x", "http", "[::1]", 8080, "/x"},
    {"http://[::FFFF:127.0.0.1]/", "http", "[::ffff:7f00:1]", kNoPort, "/"},
    {"http://[1:0:0:2:0:0:0:3]/", "http", "[1:0:0:2::3]", kNoPort, "/"},
    {"http://[1:0:0:0:2:0:0:3]/", "http", "[1::2:0:0:3]", kNoPort, "/"},
    {"http://[::]/", "http", "[::]", kNoPort, "/"},
    {"http://[1::]/", "http", "[1::]", kNoPort, "/"},
    {"http://[::1:2:3:4:5:6:7]/", "http", "[0:1:2:3:4:5:6:7]", kNoPort, "/"},
    // Domains
    {"https://BÜCHER.Example/", "https", "xn--bcher-kva.example", kNoPort, "/"},
    {"https://faß.de/", "https", "xn--fa-hia.de", kNoPort, "/"},
    {"https://xn--bcher-kva.example/", "https", "xn--bcher-kva.example", kNoPort, "/"},
    {"https://ｅｘａｍｐｌｅ.com/", "https", "example.com", kNoPort, "/"},
    {"https://EXAMPLE%2ecom/", "https", "example.com", kNoPort, "/"},
    {"https://a..b/", "https", "a..b", kNoPort, "/"},
    {"https://exa_mple.com/", "https", "exa_mple.com", kNoPort, "/"},
    {"https://-a-.com/", "https", "-a-.com", kNoPort, "/"},
    // Slashes, backslashes, surrounding space, tabs
    {"https://host\\path", "https", "host", kNoPort, "/path"},
    {"https:host/x", "https", "host", kNoPort, "/x"},
    {"https:/host/x", "https", "host", kNoPort, "/x"},
    {"https:///path", "https", "path", kNoPort, "/"},
    {"https:\\\\host\\a\\b", "https", "host", kNoPort, "/a/b"},
    {"  https://host/  ", "https", "host", kNoPort, "/"},
    {"https://ho\tst/a", "https", "host", kNoPort, "/a"},
    {"https://host/a\nb", "https", "host", kNoPort, "/ab"},
    {"http://localhost\\@evil.example/", "http", "localhost", kNoPort, "/@evil.example/"},
    // Ports
    {"https://host:/", "https", "host", kNoPort, "/"},
    {"https://host:0443/", "https", "host", kNoPort, "/"},
    {"https://host:65535/", "https", "host", 65535, "/"},
    // Paths
    {"https://host/a b", "https", "host", kNoPort, "/a%20b"},
    {"https://host/a\"b<c>d`e{f}g^h", "https", "host", kNoPort, "/a%22b%3Cc%3Ed%60e%7Bf%7Dg^h"},
    {"https://host/é", "https", "host", kNoPort, "/%C3%A9"},
    {"https://host/a/b/..", "https", "host", kNoPort, "/a/"},
    {"https://host/a/b/../", "https", "host", kNoPort, "/a/"},
    {"https://host/a/%2e%2E/b", "https", "host", kNoPort, "/b"},
    {"https://host/a/.%2e/b", "https", "host", kNoPort, "/b"},
    {"https://host/a/./", "https", "host", kNoPort, "/a/"},
    {"https://host/..", "https", "host", kNoPort, "/"},
    {"https://host/../../a", "https", "host", kNoPort, "/a"},
    {"https://host/a%2fb", "https", "host", kNoPort, "/a%2fb"},
    // Query and fragment: a bare "?" or "#" is present but empty
    {"https://host/?", "https", "host", kNoPort, "/", ""},
    {"https://host/#", "https", "host", kNoPort, "/", nullptr, ""},
    {"https://host?#", "https", "host", kNoPort, "/", "", ""},
    {"https://host#a?b", "https", "host", kNoPort, "/", nullptr, "a?b"},
    {"https://host/?a b\"c'd<e>f#g h\"i`j", "https", "host", kNoPort, "/", "a%20b%22c%27d%3Ce%3Ef",
     "g%20h%22i%60j"},
};

TEST(ParseUrl, NormalisesAsTheWhatwgRulesDo) {
  for (const auto& c : kParses) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port == kNoPort ? std::nullopt : std::optional<std::uint16_t>(c.port));
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query ? std::optional<std::string>(c.query) : std::nullopt);
    EXPECT_EQ(url->fragment, c.fragment ? std::optional<std::string>(c.fragment) : std::nullopt);
    EXPECT_FALSE(url->has_userinfo);
    // The serialised form names the same address.
    EXPECT_EQ(parse_url(serialize_url(*url)), url);
  }
}

TEST(ParseUrl, RefusesWhatIsNoAbsoluteSpecialAddress) {
  const std::string_view cases[] = {
      "", "host/path", "//host/", "1https://h/", "file:///etc/passwd", "mailto:x@y", "javascript:alert(1)",
      "data:text/plain,x", "https://", "https:///", "https://user@/", "https://:80/", "https://host:65536/",
      "https://host:8a/", "https://host:-1/",
      // IPv4 out of range
      "http://256.0.0.1/", "http://1.2.3.256/", "http://1.2.65536/", "http://4294967296/", "http://0x100000000/",
      "http://1.2.3.4.5/", "http://1.2.3.09/", "http://foo.09/", "http://foo.0x/", "http://1..2/",
      // IPv6
      "http://[1:2:3:4:5:6:7:8:9]/", "http://[::1.2.3]/", "http://[::1.2.3.4.5]/", "http://[::01.2.3.4]/",
      "http://[1:::2]/", "http://[1::2::3]/", "http://[g::1]/", "http://[v1.x]/", "http://[::1/", "http://[::1]x/",
      "http://[1:2:3:4:5:6:7]/", "http://[1:]/",
      // Forbidden host code points, bad labels, bad bytes
      "https://ex%25ample.com/", "https://ex%00ample.com/", "https://exa mple.com/", "https://exa<mple.com/",
      "https://exa^mple.com/", "https://exa|mple.com/", "https://xn--a.example/", "https://exa%F0mple.com/",
      "https://ab\u200Dc.com/", "https://host\xFF/", "https://h/\xC3",
  };
  for (auto input : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(parse_url(input), std::nullopt);
  }
}

TEST(ParseUrl, DetectsUserInfoAndLeavesItOutOfTheTextByDefault) {
  const struct {
    std::string_view input;
    std::string_view username;
    std::string_view password;
  } cases[] = {
      {"https://user:pass@host/p", "user", "pass"},
      {"https://user@host/p", "user", ""},
      {"https://@host/p", "", ""},
      {"https://:@host/p", "", ""},
      {"https://us:er:pa@ss@host/p", "us", "er%3Apa%40ss"},
      {"https://us er@host/p", "us%20er", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_TRUE(url->has_userinfo);
    EXPECT_EQ(url->username, c.username);
    EXPECT_EQ(url->password, c.password);
    EXPECT_EQ(url->host, "host");
    EXPECT_EQ(serialize_url(*url), "https://host/p");
  }
  EXPECT_EQ(serialize_url(*parse_url("https://user:pass@host/p"), UserInfo::Keep), "https://user:pass@host/p");
  EXPECT_EQ(serialize_url(*parse_url("https://user@host/p"), UserInfo::Keep), "https://user@host/p");
  EXPECT_EQ(serialize_url(*parse_url("https://@host/p"), UserInfo::Keep), "https://host/p");
}

TEST(ParseUrl, KnowsHostKindsPortsAndTheThreeLoopbackHosts) {
  EXPECT_EQ(parse_url("http://127.1/")->host_kind, HostKind::Ipv4);
  EXPECT_EQ(parse_url("http://[::1]/")->host_kind, HostKind::Ipv6);
  EXPECT_EQ(parse_url("http://LocalHost/")->host_kind, HostKind::Domain);
  EXPECT_EQ(effective_port(*parse_url("https://h/")), 443);
  EXPECT_EQ(effective_port(*parse_url("http://h:80/")), 80);
  EXPECT_EQ(effective_port(*parse_url("http://h:8080/")), 8080);

  const struct {
    std::string_view input;
    bool loopback;
  } cases[] = {{"http://LOCALHOST/", true},  {"http://127.1/", true},          {"http://0x7f.0.0.1/", true},
               {"http://[0:0::1]/", true},   {"http://127.0.0.2/", false},     {"http://localhost.evil/", false},
               {"http://[::2]/", false},     {"http://localhost\\@evil/", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(is_loopback_host(parse_url(c.input)->host), c.loopback);
  }
}

TEST(HasDotSegment, FindsEverySpellingThatTheParseResolves) {
  const struct {
    std::string_view input;
    bool dots;
  } cases[] = {
      {"https://h/a/../b", true},      {"https://h/a/./b", true},       {"https://h/a/..", true},
      {"https://h/a/.", true},         {"https://h/a/%2e%2e/b", true},  {"https://h/a/%2E%2E/b", true},
      {"https://h/a/.%2e/b", true},    {"https://h/a/%2E./b", true},    {"https://h/a/%2e/b", true},
      {"https://h/a/\\../b", true},   {"https://h/a/.\t./b", true},   {"https://h/..", true},
      {"https://h/a/b", false},        {"https://h/a..b/c", false},     {"https://h/.a/%2eb", false},
      {"https://h/a/...", false},      {"https://h/a/%2e%2e%2f", false}, {"https://h/a?x=/../", false},
      {"https://h/a#/../", false},     {"https://h./a", false},         {"not an address/../", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(has_dot_segment(c.input), c.dots);
  }
}

}  // namespace
}  // namespace qo::feed
