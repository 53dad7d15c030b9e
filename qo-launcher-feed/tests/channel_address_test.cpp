#include "qo-launcher-feed/channel_address.h"

#include <map>

#include <gtest/gtest.h>

namespace qo::feed {
namespace {

EnvironmentLookup environment(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ChannelEndpoints, TheBuiltinBaseUnlessTheVariableNamesAValidOne) {
  const ChannelEndpoints builtin{std::string(kBuiltinDownloadBase),
                                 std::string(kBuiltinDownloadBase) + "/channel/beta/index.json",
                                 std::string(kBuiltinDownloadBase) + "/channel/beta/index.json.sig"};
  EXPECT_EQ(channel_index_url(environment({})), builtin);
  EXPECT_EQ(channel_endpoints(std::nullopt), builtin);
  // Not valid UTF-8: the variable is ignored.
  EXPECT_EQ(channel_index_url(environment({{"QOLAUNCHER_FEED", "https://h\xFF"}})), builtin);

  const ChannelEndpoints local{"http://127.0.0.1:8080", "http://127.0.0.1:8080/channel/beta/index.json",
                               "http://127.0.0.1:8080/channel/beta/index.json.sig"};
  EXPECT_EQ(channel_index_url(environment({{"QOLAUNCHER_FEED", "http://127.0.0.1:8080/"}})), local);
  // Set but empty, or with surrounding space: used as it is and refused.
  for (const char* value : {"", " http://127.0.0.1:8080"}) {
    auto refused = channel_index_url(environment({{"QOLAUNCHER_FEED", value}}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), FeedError::InvalidAddress);
  }
}

TEST(ChannelEndpoints, AnIndexAddressNamesTheSameChannelAsItsBase) {
  const ChannelEndpoints host{"https://Mirror.Example", "https://Mirror.Example/channel/beta/index.json",
                              "https://Mirror.Example/channel/beta/index.json.sig"};
  for (const char* base : {"https://Mirror.Example", "https://Mirror.Example///",
                           "https://Mirror.Example/channel/beta/index.json",
                           "https://Mirror.Example/channel/beta/index.json/"}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(channel_endpoints(std::string_view(base)), host);
  }
  // Only one index ending is removed, and no "/" after it.
  auto twice = channel_endpoints(std::string_view("https://h/channel/beta/index.json/channel/beta/index.json"));
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->base_url, "https://h/channel/beta/index.json");
  auto slash = channel_endpoints(std::string_view("https://h//channel/beta/index.json"));
  ASSERT_TRUE(slash.has_value());
  EXPECT_EQ(slash->base_url, "https://h/");
  EXPECT_EQ(slash->index_url, "https://h/channel/beta/index.json");
}

TEST(CheckChannelBaseUrl, HttpsOrLoopbackHttpWithoutUserInfoQueryOrFragment) {
  const struct {
    std::string_view base;
    bool accepted;
  } cases[] = {
      {"https://download.example", true},
      {"https://download.example:8443/mirror/", true},
      {"https://DOWNLOAD.example", true},
      {"http://localhost:8080", true},
      {"http://LOCALHOST", true},
      {"http://127.0.0.1", true},
      {"http://127.1:9000", true},
      {"http://[::1]:9000", true},
      {"http://[0:0::1]", true},
      {"http://127.0.0.2", false},
      {"http://localhost.example", false},
      {"http://download.example", false},
      {"ftp://download.example", false},
      {"file:///srv/channel", false},
      {"https://download.example/?x=1", false},
      {"https://download.example/?", false},
      {"https://download.example/#top", false},
      {"https://download.example/#", false},
      {"https://user@download.example", false},
      {"https://user:secret@download.example", false},
      {"https://:secret@download.example", false},
      {"https://@download.example", false},
      {"download.example", false},
      {"", false},
      // The HTTP client would read these differently from the URL rules.
      {"http://localhost\\@evil.example", false},
      {"https://download.example\\x", false},
      {"https://download.example/a b", false},
      {"https://download.example/\ta", false},
      {"https://download.example/\n", false},
      {"https://download.example/\x7f", false},
      {" https://download.example", false},
      {"https://download.example/a\u0085", false},
      {"https://download.example/a\u009f", false},
      {"https://download.example/\u00a0", false},
      {"https://download.example/a\u2028b", false},
      {"https://download.example/\u3000", false},
      {"https://download.example/\xff", false},
      {"https://download.example/\u00e9t\u00e9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto checked = check_channel_base_url(c.base);
    EXPECT_EQ(checked.has_value(), c.accepted);
    if (!checked) {
      EXPECT_EQ(checked.error(), FeedError::InvalidAddress);
    }
    EXPECT_EQ(channel_endpoints(c.base).has_value(), c.accepted);
  }
}

// Absolute channel and manifest addresses share the repository addresses'
// cap: 2,048 bytes, checked before the text is parsed.
TEST(ChannelAddresses, AbsoluteAddressesOfAtMost2048BytesAreRead) {
  const auto of_length = [](std::string prefix, std::size_t length) {
    prefix.resize(length, 'a');
    return prefix;
  };
  std::string labels = "https://\u00e9.";
  while (labels.size() < 2'100) labels += "a.";
  labels += "example/m.json";
  const struct {
    const char* name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"base at the limit", of_length("https://download.example/", 2'048), true},
      {"base one byte over", of_length("https://download.example/", 2'049), false},
      {"manifest address at the limit", of_length("https://download.example/releases/", 2'048), true},
      {"manifest address one byte over", of_length("https://download.example/releases/", 2'049), false},
      {"host of many labels", labels, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto base = check_channel_base_url(c.text);
    EXPECT_EQ(base.has_value(), c.accepted);
    EXPECT_EQ(channel_endpoints(std::string_view(c.text)).has_value(), c.accepted);
    const auto manifest = check_manifest_url(c.text);
    EXPECT_EQ(manifest.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(*manifest, c.text.substr(std::string_view("https://download.example/").size()));
    } else {
      EXPECT_EQ(base, fail(FeedError::InvalidAddress));
      EXPECT_EQ(manifest, fail(FeedError::InvalidAddress));
    }
  }
}

TEST(JoinChannelUrl, JoinsTheTextsThemselves) {
  EXPECT_EQ(join_channel_url("https://Host.Example///", "p"), "https://Host.Example/p");
  EXPECT_EQ(join_channel_url("https://h/mirror", "files/app.deb"), "https://h/mirror/files/app.deb");
  EXPECT_EQ(join_channel_url("https://h", "../x"), fail(FeedError::InvalidAddress));
  EXPECT_EQ(join_channel_url("https://h", "/x"), fail(FeedError::InvalidAddress));
  EXPECT_EQ(join_channel_url("http://h.example", "x"), fail(FeedError::InvalidAddress));
  EXPECT_EQ(join_channel_url("https://u@h", "x"), fail(FeedError::InvalidAddress));
}

TEST(IsValidRelativePath, LettersDigitsAndSafePunctuationInNonEmptySegments) {
  const std::string longest(2048, 'a');
  std::string long_path;
  while (long_path.size() < 2048) long_path += "ab/";
  long_path.resize(2047);
  long_path += "z";
  const struct {
    std::string path;
    bool valid;
  } cases[] = {
      {"a", true},          {"files/app-1.0_x.tar.gz", true}, {longest, true},     {long_path, true},
      {"a/.b/..c/...", true}, {"", false},                    {longest + "a", false}, {"files/", false},
      {"/files", false},    {"files//a", false},              {"./a", false},      {"a/../b", false},
      {"a/.", false},       {"..", false},                    {"a b", false},      {"a%20b", false},
      {"a\\b", false},      {"a?b", false},                   {"a#b", false},      {"a:b", false},
      {"é", false},         {std::string("a\0b", 3), false},  {"~user", false},    {"a+b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    EXPECT_EQ(is_valid_relative_path(c.path), c.valid);
  }
}

TEST(CheckManifestUrl, ReducesAnAddressToItsPathUnderTheChannel) {
  const struct {
    std::string_view text;
    std::optional<std::string_view> path;
  } cases[] = {
      {"releases/1.2/manifest.json", "releases/1.2/manifest.json"},
      {"https://any.example/releases/1.2/manifest.json", "releases/1.2/manifest.json"},
      {"https://any.example:8443/m.json", "m.json"},
      {"http://localhost:8080/m.json", "m.json"},
      {"HTTPS://ANY.EXAMPLE/Releases/M.json", "Releases/M.json"},
      {"https://any.example/releases/1.2/manifest.json?x=1", std::nullopt},
      {"https://any.example/releases/1.2/manifest.json#x", std::nullopt},
      {"https://any.example/releases/%31.2/manifest.json", std::nullopt},
      {"https://any.example/releases/../manifest.json", std::nullopt},
      {"https://any.example/releases/./manifest.json", std::nullopt},
      {"https://any.example/releases//manifest.json", std::nullopt},
      {"https://any.example/", std::nullopt},
      {"https://any.example", std::nullopt},
      {"https://any.example\\m.json", std::nullopt},
      {"http://any.example/m.json", std::nullopt},
      {"https://user@any.example/m.json", std::nullopt},
      {"https:any.example/m.json", std::nullopt},
      {"https:/any.example/m.json", std::nullopt},
      {"/releases/m.json", std::nullopt},
      {"releases/../m.json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto path = check_manifest_url(c.text);
    if (c.path) {
      ASSERT_TRUE(path.has_value());
      EXPECT_EQ(*path, *c.path);
    } else {
      ASSERT_FALSE(path.has_value());
      EXPECT_EQ(path.error(), FeedError::InvalidAddress);
    }
  }
}

}  // namespace
}  // namespace qo::feed
