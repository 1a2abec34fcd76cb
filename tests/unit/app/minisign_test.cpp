// Signatures made by Debian's minisign at test time, checked by the updater's verifier.
#include "app/updater/minisign.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/base64.h"
#include "unit/app/minisign_fixture.h"
#include "wrenlow/build_settings.h"

namespace {

using namespace wrenlow::app;
using wrenlow_test::MinisignFixture;

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Minisign, VerifiesWhatMinisignSigned) {
  MinisignFixture f;
  const std::string data = f.package_bytes();
  auto key = parse_minisign_public_key(f.public_key_file());
  ASSERT_TRUE(key.ok()) << key.error();
  auto other = parse_minisign_public_key(f.other_public_key_file());
  ASSERT_TRUE(other.ok()) << other.error();

  std::string damaged = data;
  damaged[damaged.size() / 3] = static_cast<char>(damaged[damaged.size() / 3] ^ 1);

  const struct {
    const char* name;
    const MinisignPublicKey* key;
    std::string signature;
    std::string data;
    bool ok;
    const char* error;
  } cases[] = {
      {"prehashed", &*key, f.sign(data, "timestamp:1 file:wrenlow"), data, true, ""},
      {"legacy", &*key, f.sign(data, "legacy comment", /*legacy=*/true), data, true, ""},
      {"empty data", &*key, f.sign("", "empty"), "", true, ""},
      {"tampered byte", &*key, f.sign(data, "c"), damaged, false, "the signature does not match the data"},
      {"legacy, tampered byte", &*key, f.sign(data, "c", true), damaged, false,
       "the signature does not match the data"},
      {"truncated data", &*key, f.sign(data, "c"), data.substr(0, data.size() - 1), false,
       "the signature does not match the data"},
      {"wrong key id", &*other, f.sign(data, "c"), data, false, "the signature was made with a different key"},
      {"tampered trusted comment", &*key,
       MinisignFixture::replace_trusted_comment(f.sign(data, "version 1.0.0"), "version 9.9.9"), data, false,
       "the trusted comment does not match its signature"},
      {"signed by another key under our key id", &*key, MinisignFixture::with_key_id(f.sign_with_other(data), *key),
       data, false, "the signature does not match the data"},
      {"not a signature", &*key, "hello", data, false, "the signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto r = verify_minisign(*c.key, c.signature, bytes(c.data));
    EXPECT_EQ(r.ok(), c.ok) << c.name << (r.ok() ? "" : ": " + r.error());
    if (!c.ok && !r.ok()) {
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

TEST(Minisign, ReadsTheKeySettingAndRefusesDamagedKeys) {
  MinisignFixture f;
  auto from_setting = decode_updater_public_key(wrenlow::base64_encode(f.public_key_file()));
  auto from_file = parse_minisign_public_key(f.public_key_file());
  ASSERT_TRUE(from_setting.ok()) << from_setting.error();
  ASSERT_TRUE(from_file.ok());
  EXPECT_EQ(from_setting->key, from_file->key);
  EXPECT_EQ(from_setting->key_id, from_file->key_id);

  // The bare key line, as `minisign -P` takes it, reads the same.
  const std::string file = f.public_key_file();
  const std::string line = file.substr(file.find('\n') + 1);
  auto bare = parse_minisign_public_key(line);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->key, from_file->key);

  for (const std::string& bad :
       {std::string(""), std::string("untrusted comment: x\n"), std::string("untrusted comment: x\nAAAA\n"),
        std::string("untrusted comment: x\n") + line + line})
    EXPECT_FALSE(parse_minisign_public_key(bad).ok()) << bad;
  EXPECT_EQ(decode_updater_public_key("").error(), "no updater public key is configured");
  EXPECT_FALSE(decode_updater_public_key("not base64!").ok());
}

// The key the program ships with is one the updater can use: every build, release included, can
// check an update's signature.
TEST(Minisign, TheBuildsUpdaterKeyIsAMinisignPublicKey) {
  auto key = decode_updater_public_key(wrenlow::settings::kUpdaterPubkey);
  EXPECT_TRUE(key.ok()) << key.error();
}

}  // namespace
