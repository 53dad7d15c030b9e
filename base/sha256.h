// SHA-256 over OpenSSL (it uses the processor's SHA instructions).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qo {

using Sha256Digest = std::array<unsigned char, 32>;

// Incremental hashing for data that arrives in pieces (downloads).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // Ends the hash; the object starts afresh afterwards.
  Sha256Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

Sha256Digest sha256(std::string_view bytes);
// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex_of(std::string_view bytes);
// True for a digest written as 64 hexadecimal digits of either case.
bool is_sha256_hex(std::string_view text);

}  // namespace qo
