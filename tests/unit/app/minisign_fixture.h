// Keys and signatures made by Debian's minisign in a fresh folder, for the updater's tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/updater/minisign.h"
#include "base/base64.h"
#include "base/path_text.h"
#include "platform/process.h"
#include "support/temp_folder.h"

namespace wrenlow_test {

class MinisignFixture {
 public:
  MinisignFixture() : dir_(folder_.path()) {
    run({"-G", "-W", "-p", wrenlow::path_to_utf8(dir_ / "key.pub"), "-s", wrenlow::path_to_utf8(dir_ / "key.sec")});
    run({"-G", "-W", "-p", wrenlow::path_to_utf8(dir_ / "other.pub"), "-s", wrenlow::path_to_utf8(dir_ / "other.sec")});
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
  // Runs Debian's minisign with `args`, its output discarded; throws when it fails.
  static void run(std::vector<std::string> args) {
    wrenlow::platform::ChildCommand command;
    command.program = "minisign";
    command.args = std::move(args);
    command.stdin_mode = wrenlow::platform::StdinMode::Null;
    command.stdout_mode = wrenlow::platform::OutputMode::Discard;
    command.stderr_mode = wrenlow::platform::OutputMode::Discard;
    std::string line = "minisign";
    for (const std::string& a : command.args) line += " " + a;
    auto child = wrenlow::platform::spawn_child(command);
    if (!child.ok()) throw std::runtime_error("cannot start " + line + ": " + child.error());
    const auto status = child->wait();
    if (!status.ok() || *status != wrenlow::platform::ExitStatus::exited(0)) {
      throw std::runtime_error("failed: " + line);
    }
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
    std::vector<std::string> args = {"-S"};
    if (legacy) args.push_back("-l");
    args.insert(args.end(),
                {"-s", wrenlow::path_to_utf8(dir_ / key), "-m", wrenlow::path_to_utf8(file), "-t", comment});
    run(std::move(args));
    return read(wrenlow::path_to_utf8(file) + ".minisig");
  }

  wrenlow::testing::TempFolder folder_;
  std::filesystem::path dir_;
  mutable int counter_ = 0;
};

}  // namespace wrenlow_test
