// Keys and signatures made by Debian's minisign in a fresh folder, for the updater's tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/base64.h"
#include "app/updater/minisign.h"

namespace wrenlow_test {

class MinisignFixture {
 public:
  MinisignFixture() {
    char tmpl[] = "/tmp/wrenlow-minisign-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    run("minisign -G -W -p " + q(dir_ / "key.pub") + " -s " + q(dir_ / "key.sec"));
    run("minisign -G -W -p " + q(dir_ / "other.pub") + " -s " + q(dir_ / "other.sec"));
  }
  ~MinisignFixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::filesystem::path& dir() const { return dir_; }
  std::string public_key_file() const { return read(dir_ / "key.pub"); }
  std::string other_public_key_file() const { return read(dir_ / "other.pub"); }

  // Some bytes standing in for a package: not text, not short.
  static std::string package_bytes() {
    std::string s;
    for (int i = 0; i < 70000; ++i) s += static_cast<char>((i * 2654435761u) >> 13);
    return s;
  }

  std::string sign(const std::string& data, const std::string& trusted_comment, bool legacy = false) const {
    return sign_with("key.sec", data, trusted_comment, legacy);
  }
  std::string sign_with_other(const std::string& data) const { return sign_with("other.sec", data, "c", false); }

  // The signature file with its trusted comment line replaced (the global signature kept).
  static std::string replace_trusted_comment(const std::string& sig, const std::string& comment) {
    std::istringstream in(sig);
    std::string l1, l2, l3, l4;
    std::getline(in, l1);
    std::getline(in, l2);
    std::getline(in, l3);
    std::getline(in, l4);
    return l1 + "\n" + l2 + "\ntrusted comment: " + comment + "\n" + l4 + "\n";
  }

  // The signature file with the key id of its signature line replaced by `key`'s.
  static std::string with_key_id(const std::string& sig, const wrenlow::app::MinisignPublicKey& key) {
    std::istringstream in(sig);
    std::string l1, l2, rest;
    std::getline(in, l1);
    std::getline(in, l2);
    std::getline(in, rest, '\0');
    std::string raw = *wrenlow::base64_decode(l2);
    raw.replace(2, 8, reinterpret_cast<const char*>(key.key_id.data()), 8);
    return l1 + "\n" + wrenlow::base64_encode(raw) + "\n" + rest;
  }

 private:
  static std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
  static void run(const std::string& cmd) {
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + cmd);
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string sign_with(const std::string& key, const std::string& data, const std::string& comment,
                        bool legacy) const {
    const std::filesystem::path file = dir_ / ("data-" + std::to_string(counter_++));
    std::ofstream(file, std::ios::binary) << data;
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + q(dir_ / key) + " -m " + q(file) + " -t " +
        q(comment));
    return read(file.string() + ".minisig");
  }

  std::filesystem::path dir_;
  mutable int counter_ = 0;
};

}  // namespace wrenlow_test
