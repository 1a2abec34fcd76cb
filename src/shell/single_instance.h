// One desktop instance per user and application identifier. The first start listens on an
// abstract Unix socket named after the identifier and the user; a later start connects, hands over
// its arguments and working directory, waits for the acknowledgement and ends. Both ends check
// the other's credentials (SO_PEERCRED): only the same user can hand over or be handed to.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace wrenlow::shell {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  // Called on the listener's own thread for each later start.
  using OnSecond = std::function<void(HandOver)>;

  // Either this process is now the running instance (`guard` set) or it handed over to the
  // running one (`handed_over`).
  struct Acquired {
    std::unique_ptr<SingleInstance> guard;
    bool handed_over = false;
  };

  // `name` keys the socket; the user id is added to it.
  static Result<Acquired> acquire(const std::string& name, const HandOver& mine, OnSecond on_second);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Stops listening (a restart does this before it starts the next process).
  void release();

 private:
  SingleInstance(int listen_fd, int wake_fd, OnSecond on_second);
  void serve();

  int listen_fd_;
  int wake_fd_;
  OnSecond on_second_;
  std::thread thread_;
  std::atomic<bool> released_{false};
};

// Encoding of a hand-over on the socket (exposed for tests): a 4-byte little-endian count, then
// each text as a 4-byte little-endian length and its bytes, the working directory last.
std::string encode_hand_over(const HandOver& h);
Result<HandOver> decode_hand_over(std::string_view bytes);

}  // namespace wrenlow::shell
