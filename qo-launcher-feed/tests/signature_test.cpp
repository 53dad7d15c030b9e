#include "qo-launcher-feed/signature.h"

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/json.h"
#include "qo_build_config.h"
#include "testing/test_signer.h"

namespace qo::feed {
namespace {

using qo::testing::TestSigner;

std::filesystem::path vectors_dir() {
  if (const char* dir = std::getenv("QO_VECTORS_DIR"); dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::path(QO_SOURCE_ROOT "/../shared/vectors");
}

json::Value load_vectors(const std::filesystem::path& relative) {
  const auto path = vectors_dir() / relative;
  std::ifstream in(path, std::ios::binary);
  if (!in) ADD_FAILURE() << "missing test vectors: " << path << " (set QO_VECTORS_DIR)";
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = json::parse_json(text.str());
  if (!parsed) ADD_FAILURE() << "unreadable test vectors: " << path;
  return parsed ? std::move(*parsed) : json::Value();
}

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string_view text_of(const json::Value& v, std::string_view name) {
  const auto* m = v.find(name);
  return m != nullptr && m->is_string() ? m->text() : std::string_view();
}

// A compressed SEC1 point from an uncompressed one.
std::string compress(std::string_view uncompressed) {
  std::string out(1, (static_cast<unsigned char>(uncompressed.back()) & 1) ? '\x03' : '\x02');
  out.append(uncompressed.substr(1, 32));
  return out;
}

// Wycheproof marks a test "valid", "invalid" or "acceptable" (allowed either
// way). The strict rules decide every acceptable case as a refusal.
bool wycheproof_expects(std::string_view result) { return result == "valid"; }

TEST(SignatureVectors, WycheproofEd25519GivesTheStatedResults) {
  const auto doc = load_vectors("wycheproof/ed25519_test.json");
  std::size_t run = 0;
  for (const auto& group : doc.find("testGroups")->items()) {
    const auto key = from_hex(text_of(*group.find("publicKey"), "pk"));
    for (const auto& t : group.find("tests")->items()) {
      SCOPED_TRACE(::testing::Message() << "tcId " << *t.find("tcId")->get_uint());
      EXPECT_EQ(verify_signature(key, from_hex(text_of(t, "msg")), from_hex(text_of(t, "sig"))),
                wycheproof_expects(text_of(t, "result")));
      ++run;
    }
  }
  EXPECT_EQ(run, 151u);
  EXPECT_EQ(run, doc.find("numberOfTests")->get_uint());
}

TEST(SignatureVectors, WycheproofP256RawGivesTheStatedResultsForBothKeyForms) {
  const auto doc = load_vectors("wycheproof/ecdsa_secp256r1_sha256_p1363_test.json");
  std::size_t run = 0;
  for (const auto& group : doc.find("testGroups")->items()) {
    const auto key = from_hex(text_of(*group.find("publicKey"), "uncompressed"));
    ASSERT_EQ(key.size(), 65u);
    const auto compressed = compress(key);
    for (const auto& t : group.find("tests")->items()) {
      SCOPED_TRACE(::testing::Message() << "tcId " << *t.find("tcId")->get_uint());
      const auto msg = from_hex(text_of(t, "msg"));
      const auto sig = from_hex(text_of(t, "sig"));
      const bool expected = wycheproof_expects(text_of(t, "result"));
      EXPECT_EQ(verify_signature(key, msg, sig), expected);
      EXPECT_EQ(verify_signature(compressed, msg, sig), expected);
      ++run;
    }
  }
  EXPECT_EQ(run, 262u);
  EXPECT_EQ(run, doc.find("numberOfTests")->get_uint());
}

// Cases 0-2 use small-order points, 4-5 pass only the cofactored equation,
// 6-7 have S >= L, 8-11 non-canonical points: the strict rules accept only 3.
TEST(SignatureVectors, OnlySpeccheckCase3VerifiesUnderTheStrictRules) {
  const auto cases = load_vectors("ed25519-speccheck/cases.json");
  ASSERT_EQ(cases.items().size(), 12u);
  for (std::size_t i = 0; i < cases.items().size(); ++i) {
    const auto& c = cases.items()[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(verify_signature(from_hex(text_of(c, "pub_key")), from_hex(text_of(c, "message")),
                               from_hex(text_of(c, "signature"))),
              i == 3);
  }
}

std::string sig_object(std::string_view key_id, std::string_view sig) {
  return "{\"key_id\":\"" + std::string(key_id) + "\",\"sig\":\"" + std::string(sig) + "\"}";
}

std::string der_of(std::string_view raw) {
  ECDSA_SIG* s = ECDSA_SIG_new();
  ECDSA_SIG_set0(s, BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr),
                 BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr));
  unsigned char* der = nullptr;
  const int len = i2d_ECDSA_SIG(s, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  ECDSA_SIG_free(s);
  return out;
}

class DetachedSignature : public ::testing::TestWithParam<TestSigner::Algorithm> {};

TEST_P(DetachedSignature, AcceptsOnlyTheExactSignedDocumentAndKey) {
  auto signer = TestSigner::generate(GetParam());
  // The upper-case cases need a letter in the key's id.
  while (signer.key_id().find_first_of("abcdef") == std::string::npos) signer = TestSigner::generate(GetParam());
  const std::string doc = "{\"schema\":2}\r\n";
  const auto key = signer.public_key_base64();
  const auto id = signer.key_id();
  const auto raw = signer.sign_raw(TestSigner::signed_message(doc));
  const auto b64 = base64_encode(raw);
  std::string unpadded = b64;
  while (unpadded.back() == '=') unpadded.pop_back();
  std::string broken_line = b64;
  broken_line.insert(20, "\\n");
  std::string changed = doc;
  changed[3] ^= 1;
  // The key's own id in upper case: only the case rule tells it from the id.
  std::string upper_id = id;
  for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto other = TestSigner::generate(GetParam());

  const struct {
    const char* name;
    std::string document;
    std::string signature;
    std::string expected_id;
    std::string key;
    bool verifies;
  } cases[] = {
      {"plain object", doc, sig_object(id, b64), id, key, true},
      {"surrounding whitespace", doc, " \t\r\n" + sig_object(id, b64) + "\n", id, key, true},
      {"extra member", doc, "{\"alg\":[1,{}],\"key_id\":\"" + id + "\",\"sig\":\"" + b64 + "\"}", id, key, true},
      {"members reversed", doc, "{\"sig\":\"" + b64 + "\",\"key_id\":\"" + id + "\"}", id, key, true},
      {"array form", doc, "[\"" + id + "\",\"" + b64 + "\"]", id, key, true},
      {"escaped string", doc, sig_object(id, b64.substr(0, 4) + "\\u00" + hex_encode(b64.substr(4, 1)) + b64.substr(5)),
       id, key, true},
      {"array reversed", doc, "[\"" + b64 + "\",\"" + id + "\"]", id, key, false},
      {"array of three", doc, "[\"" + id + "\",\"" + b64 + "\",\"x\"]", id, key, false},
      {"array of one", doc, "[\"" + id + "\"]", id, key, false},
      {"sig named twice", doc, "{\"key_id\":\"" + id + "\",\"sig\":\"" + b64 + "\",\"sig\":\"" + b64 + "\"}", id,
       key, false},
      {"sig missing", doc, "{\"key_id\":\"" + id + "\"}", id, key, false},
      {"sig not a string", doc, "{\"key_id\":\"" + id + "\",\"sig\":null}", id, key, false},
      {"trailing text", doc, sig_object(id, b64) + "x", id, key, false},
      {"not JSON", doc, "key_id=" + id, id, key, false},
      {"padding removed", doc, sig_object(id, unpadded), id, key, false},
      {"line break in sig", doc, sig_object(id, broken_line), id, key, false},
      {"upper-case key id", doc, sig_object(upper_id, b64), id, key, false},
      {"upper-case key id expected too", doc, sig_object(upper_id, b64), upper_id, key, false},
      {"key id differs", doc, sig_object(id, b64), other.key_id(), key, false},
      {"key id of another key", doc, sig_object(other.key_id(), b64), other.key_id(), other.public_key_base64(),
       false},
      {"expected id of 15", doc, sig_object(id.substr(0, 15), b64), id.substr(0, 15), key, false},
      {"expected id of 17", doc, sig_object(id + "0", b64), id + "0", key, false},
      {"one byte changed", changed, sig_object(id, b64), id, key, false},
      {"document alone signed", doc, sig_object(id, base64_encode(signer.sign_raw(doc))), id, key, false},
      {"key not Base64", doc, sig_object(key_id_for("!!"), b64), key_id_for("!!"), "!!", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify_detached_signature(c.document, c.signature, c.expected_id, c.key), c.verifies);
  }
}

INSTANTIATE_TEST_SUITE_P(BothAlgorithms, DetachedSignature,
                         ::testing::Values(TestSigner::Algorithm::P256, TestSigner::Algorithm::Ed25519),
                         [](const auto& info) {
                           return info.param == TestSigner::Algorithm::P256 ? "P256" : "Ed25519";
                         });

TEST(VerifySignature, RefusesP256EncodingsTheFormatDoesNotAdmit) {
  const auto signer = TestSigner::generate(TestSigner::Algorithm::P256);
  const std::string msg = "QOv1\nmessage";
  const auto raw = signer.sign_raw(msg);
  const auto& point = signer.public_key();
  ASSERT_TRUE(verify_signature(point, msg, raw));

  std::string hybrid = point;
  hybrid[0] = (static_cast<unsigned char>(point.back()) & 1) ? '\x07' : '\x06';
  std::string off_curve = point;
  off_curve[64] ^= 1;
  std::string x_only = compress(point);
  x_only[0] = '\x05';
  std::string r_zero = raw;
  std::fill(r_zero.begin(), r_zero.begin() + 32, '\0');
  static constexpr unsigned char kOrder[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                                               0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
  std::string s_order = raw.substr(0, 32) + std::string(reinterpret_cast<const char*>(kOrder), 32);
  std::string high_s = raw;  // n - s: the same signature with the other s
  {
    BIGNUM* n = BN_bin2bn(kOrder, 32, nullptr);
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr);
    BN_sub(s, n, s);
    BN_bn2binpad(s, reinterpret_cast<unsigned char*>(high_s.data()) + 32, 32);
    BN_free(n);
    BN_free(s);
  }

  const struct {
    const char* name;
    std::string key;
    std::string signature;
    bool verifies;
  } cases[] = {
      {"uncompressed", point, raw, true},
      {"compressed", compress(point), raw, true},
      {"the other s (no low-s rule)", point, high_s, true},
      {"hybrid prefix", hybrid, raw, false},
      {"point at infinity", std::string(1, '\0'), raw, false},
      {"x-only prefix 05", x_only, raw, false},
      {"not on the curve", off_curve, raw, false},
      {"64-byte key", point.substr(1), raw, false},
      {"DER signature", point, der_of(raw), false},
      {"63-byte signature", point, raw.substr(0, 63), false},
      {"r = 0", point, r_zero, false},
      {"s = n", point, s_order, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify_signature(c.key, msg, c.signature), c.verifies);
  }
}

TEST(VerifySignature, Ed25519NeedsExactly64SignatureBytes) {
  const auto signer = TestSigner::generate(TestSigner::Algorithm::Ed25519);
  const auto raw = signer.sign_raw("m");
  EXPECT_TRUE(verify_signature(signer.public_key(), "m", raw));
  EXPECT_FALSE(verify_signature(signer.public_key(), "m", raw.substr(0, 63)));
  EXPECT_FALSE(verify_signature(signer.public_key(), "m", raw + '\0'));
}

TEST(VerifySignature, TheBuiltinKeyVerifiesTheBuildsOwnSignatures) {
  const auto builtin = TestSigner::builtin();
  if (!builtin) GTEST_SKIP() << "this build trusts a key whose private half it does not have";
  const std::string doc = "[]";
  EXPECT_TRUE(verify_detached_signature(doc, builtin->sign_document(doc), key_id_for(build::kBuiltinVerifyKey),
                                        build::kBuiltinVerifyKey));
}

TEST(Sha256Hex, DigestsAndHexAreLowerCase) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_encode(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(key_id_for("AAAA"), sha256_hex("AAAA").substr(0, 16));
}

}  // namespace
}  // namespace qo::feed
