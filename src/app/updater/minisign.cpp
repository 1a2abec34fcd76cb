#include "app/updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "base/base64.h"

namespace wrenlow::app {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool init_sodium() { return sodium_init() >= 0; }

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  if (!lines.empty() && lines.front().starts_with(kUntrusted)) lines.erase(lines.begin());
  if (lines.size() != 1) return err("the public key is not a minisign public key");
  std::optional<std::string> raw = base64_decode(lines.front());
  if (!raw || raw->size() != 42 || !raw->starts_with("Ed"))
    return err("the public key is not a minisign Ed25519 public key");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignPublicKey> decode_updater_public_key(std::string_view base64_of_key_file) {
  if (base64_of_key_file.empty()) return err("no updater public key is configured");
  std::optional<std::string> file = base64_decode(base64_of_key_file);
  if (!file) return err("the updater public key is not Base64");
  return parse_minisign_public_key(*file);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return err("the signature is not a minisign signature");
  std::optional<std::string> sig = base64_decode(lines[1]);
  if (!sig || sig->size() != 74) return err("the signature line is damaged");
  MinisignSignature out;
  if (sig->starts_with("ED"))
    out.prehashed = true;
  else if (sig->starts_with("Ed"))
    out.prehashed = false;
  else
    return err("the signature uses an unknown algorithm");
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::optional<std::string> global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return err("the global signature line is damaged");
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

Status<> verify_minisign(const MinisignPublicKey& key, std::string_view signature_text,
                         std::span<const std::uint8_t> data) {
  if (!init_sodium()) return err("the signature library did not start");
  WRENLOW_TRY(MinisignSignature sig, parse_minisign_signature(signature_text));
  if (sig.key_id != key.key_id) return err("the signature was made with a different key");

  int verdict;
  if (sig.prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
    verdict = crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data());
  } else {
    verdict = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (verdict != 0) return err("the signature does not match the data");

  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return err("the trusted comment does not match its signature");
  return {};
}

}  // namespace wrenlow::app
