/*
 * Checks hex, base64 and SHA-256 results against fixed values, and decodes base64 back to its
 * input. The decoder returns an optional that is empty for text other than the canonical encoding.
 */
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/sha256.h"

namespace qo {
namespace {

TEST(Encoding, HexIsLowerCaseMostSignificantNibbleFirst) {
  // The explicit length keeps the leading NUL, which would otherwise end the string at once.
  EXPECT_EQ(hex_encode(std::string("\x00\x0f\xf0\xab", 4)), "000ff0ab");
  EXPECT_EQ(hex_encode(""), "");
}

TEST(Encoding, Base64RoundTripsEveryTailLength) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    // Growing by one byte a round takes the length through all remainders modulo 3. The values
    // pass 127 at i = 4 (149) and wrap at i = 7, where 260 becomes 4.
    bytes.push_back(static_cast<char>(i * 37 + 1));
    auto text = base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64_decode_canonical(text), bytes);
  }
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
}

TEST(Encoding, Base64RefusesEveryNonCanonicalText) {
  const char* refused[] = {
      "Zm9vYg",      // padding removed
      "Zm9vYg=",     // half padding
      "Zm9vYh==",    // unused bits set
      "Zm9vYmE=x",   // bytes after padding
      "Zm9v\nYg==",  // line break
      "Zm9v Yg==",   // space
      "Zm=vYg==",    // padding inside
      "Zm9vYg-_",    // URL-safe alphabet
      "Z===",
  };
  for (const char* text : refused) EXPECT_FALSE(base64_decode_canonical(text).has_value()) << text;
  EXPECT_EQ(base64_decode_canonical(""), "");
}

TEST(Sha256, MatchesTheStandardVectorsWholeAndInPieces) {
  EXPECT_EQ(sha256_hex_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 h;
  const std::string msg = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // Single bytes make the hash gather its own blocks. The 56 bytes plus padding and length exceed
  // one 64-byte block, so finish needs a second.
  for (char c : msg) h.update(std::string_view(&c, 1));
  auto d = h.finish();
  EXPECT_EQ(hex_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
}  // namespace qo
