#include "base/userinfo.h"

#include <gtest/gtest.h>

#include <string>

namespace qo {
namespace {

TEST(Userinfo, DropsOnlyTheUserInfoOfTheAuthority) {
  const struct {
    std::string url;
    std::string redacted;
  } cases[] = {
      {"https://user:secret@example.org/a", "https://example.org/a"},
      {"https://a@b@example.org:8443", "https://example.org:8443"},  // up to the last "@"
      {"https://@example.org", "https://example.org"},
      {"https://example.org/path@x", "https://example.org/path@x"},  // in the path: kept
      {"https://example.org?q=a@b", "https://example.org?q=a@b"},
      {"https://example.org#a@b", "https://example.org#a@b"},
      {"user:secret@example.org", "user:secret@example.org"},  // no "://"
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url(c.url), c.redacted) << c.url;
  EXPECT_EQ(userinfo_prefix_length("u:p@host/x"), 4u);
  EXPECT_EQ(userinfo_prefix_length("host/u:p@x"), 0u);
  EXPECT_EQ(userinfo_prefix_length("host"), 0u);
}

TEST(Userinfo, ScrubsTheCredentialsAClientEchoedIntoAText) {
  const struct {
    std::string text;
    std::string url;
    std::string scrubbed;
  } cases[] = {
      {"Could not resolve user:pw@h (pw)", "https://user:pw@h/x", "Could not resolve ***@h (***)"},
      {"the tok seen twice: tok", "https://tok@h", "the *** seen twice: ***"},
      {"token", "https://tok@h", "***en"},  // plain text search, also inside words
      {"nothing to hide", "https://h/a@b", "nothing to hide"},
      {"@ stays", "https://@h", "@ stays"},
      {"user:pw", "user:pw@h", "user:pw"},  // not an address with "://"
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_userinfo(c.text, c.url), c.scrubbed) << c.text;
}

}  // namespace
}  // namespace qo
