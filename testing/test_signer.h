// Signing keys made at test run time, and the detached signature documents
// ({"key_id", "sig"}) the launcher verifies. Never linked into a program.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace qo::testing {

class TestSigner {
 public:
  enum class Algorithm { P256, Ed25519 };

  static TestSigner generate(Algorithm algorithm);
  // The private half of the build's own verification key (a development
  // build has it); nothing when this build does not have it.
  static std::unique_ptr<TestSigner> builtin();
  static TestSigner from_pem_file(const std::filesystem::path& pem);

  TestSigner(TestSigner&&) noexcept;
  TestSigner& operator=(TestSigner&&) noexcept;
  ~TestSigner();

  Algorithm algorithm() const { return algorithm_; }
  // Raw public key: 65-byte uncompressed SEC1 point or 32-byte Ed25519 key.
  const std::string& public_key() const { return public_key_; }
  // Standard Base64 of the raw public key.
  std::string public_key_base64() const;
  // First 16 hexadecimal digits of SHA-256 over the Base64 text.
  std::string key_id() const;

  // 64 raw signature bytes (r || s for P-256, R || S for Ed25519) over `message`.
  std::string sign_raw(std::string_view message) const;
  // The signed message of a document: the signing tag, a line feed, the bytes.
  static std::string signed_message(std::string_view document);
  // A detached signature document for `document`.
  std::string sign_document(std::string_view document) const;
  // The same, with another key id written into it.
  std::string sign_document_as(std::string_view document, std::string_view key_id) const;

 private:
  TestSigner() = default;
  Algorithm algorithm_ = Algorithm::P256;
  std::string public_key_;
  std::string ed25519_secret_;
  struct EvpKey;
  std::unique_ptr<EvpKey> evp_;
};

}  // namespace qo::testing
