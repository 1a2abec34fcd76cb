// What the process tests share: where the fake child is, a private temporary folder, and a look
// at the process table that does not go through the code under test.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/child/spew_line.h"
#include "platform/process_id.h"

namespace fake_child {

inline std::string path() { return WRENLOW_FAKE_CHILD; }

inline std::string expected_spew(char stream, long lines) {
  std::string all;
  for (long i = 0; i < lines; ++i) all += spew_line(stream, i);
  return all;
}

class TempDir {
 public:
  TempDir() {
    auto base = std::filesystem::temp_directory_path() / "wrenlow-process-XXXXXX";
    std::string pattern = base.string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// True while /proc shows the process and it is not a zombie.
inline bool alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  return text[close + 2] != 'Z';
}
inline bool alive(wrenlow::platform::ProcessId pid) { return alive(static_cast<int>(pid.value)); }

// Waits for the pid file that "family" writes and reads its pids (empty on time-out).
inline std::vector<int> read_family_pids(const std::filesystem::path& file,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  // The shell creates the file before it writes the line, so an existing file may still be empty
  // or hold half a number: only a text that ends in a line feed is complete.
  auto give_up = std::chrono::steady_clock::now() + limit;
  std::string text;
  for (;;) {
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if ((!text.empty() && text.back() == '\n') || std::chrono::steady_clock::now() >= give_up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<int> pids;
  std::istringstream in(text);
  for (int pid; in >> pid;) pids.push_back(pid);
  return pids;
}

// The pids among `pids` still alive after waiting up to `limit` for all of them to end.
inline std::vector<int> survivors(const std::vector<int>& pids,
                                  std::chrono::milliseconds limit = std::chrono::seconds(3)) {
  auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<int> left;
    for (int pid : pids)
      if (alive(pid)) left.push_back(pid);
    if (left.empty() || std::chrono::steady_clock::now() >= give_up) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace fake_child
