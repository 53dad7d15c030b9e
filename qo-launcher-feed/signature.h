// Detached signatures of downloaded documents, and the hexadecimal SHA-256
// that key identifiers and document digests are written in.
//
// A signature document (`ReleaseSig`) is {"key_id": ..., "sig": ...} or the
// array ["key_id", "sig"]. What is signed is the build's 4-byte signing tag, a
// line feed and the document's bytes exactly as received. A 32-byte key is
// Ed25519 (strict: canonical S, no small-order points); any other key is a
// SEC1 P-256 point with a raw 64-byte r || s signature over SHA-256.
// Everything here is a pure function of its arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qo::feed {

struct ReleaseSig {
  std::string key_id;
  std::string sig;  // standard Base64 of the raw signature
};

// Reads a signature document in either form; only JSON whitespace may
// surround the value. Nothing for anything else.
std::optional<ReleaseSig> read_release_sig(std::string_view text);

// The identifier of a key: the first 16 digits of `sha256_hex` over the
// key's Base64 text as stored (not over the decoded bytes).
std::string key_id_for(std::string_view public_key_base64);

// True only when `signature_document` names `expected_key_id` (exactly 16
// bytes, and the identifier of `public_key_base64`) and its signature verifies
// over the signing tag, a line feed and `document`. Never says why it failed.
bool verify_detached_signature(std::string_view document, std::string_view signature_document,
                               std::string_view expected_key_id, std::string_view public_key_base64);

// The algorithm step over raw bytes: a 32-byte Ed25519 key, or a 33- or
// 65-byte SEC1 P-256 point (prefix 02, 03 or 04), each with a 64-byte
// signature over `message`. r and s must lie in 1 .. n-1; high s is accepted.
bool verify_signature(std::string_view public_key, std::string_view message, std::string_view signature);

// Two lower-case hexadecimal digits per byte, most significant nibble first.
std::string hex_encode(std::string_view bytes);

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace qo::feed
