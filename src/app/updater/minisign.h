// Verification of minisign signatures (Ed25519), as the updater needs it before it installs a
// package: the signature over the data (legacy "Ed", or "ED" over the BLAKE2b-512 hash of the
// data), the key id, and the global signature that binds the trusted comment to the signature.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wrenlow::app {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads a public key file's text: an optional "untrusted comment:" line, then the Base64 key line.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// The updater's key setting: Base64 of the whole two-line public key file.
Result<MinisignPublicKey> decode_updater_public_key(std::string_view base64_of_key_file);

struct MinisignSignature {
  bool prehashed = false;  // "ED"; false for the legacy "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads a signature file's four lines.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Succeeds only when `signature_text` (a signature file's text) was made by `key` over `data` and
// its trusted comment is the one that was signed.
Status<> verify_minisign(const MinisignPublicKey& key, std::string_view signature_text,
                         std::span<const std::uint8_t> data);

}  // namespace wrenlow::app
