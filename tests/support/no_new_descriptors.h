// A stretch of a test in which the process can open no further file descriptor, so whatever needs
// one (a socket, a file, a pipe) fails there with the system's own error. POSIX only: Windows sets
// no such limit on its handles.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace wrenlow_test {

class NoNewDescriptors {
 public:
  NoNewDescriptors() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
  ~NoNewDescriptors() { stop(); }
  NoNewDescriptors(const NoNewDescriptors&) = delete;
  NoNewDescriptors& operator=(const NoNewDescriptors&) = delete;

  // From now on the lowest free descriptor is past the limit; whether the limit could be set.
  bool start() {
    const int lowest_free = ::open("/dev/null", O_RDONLY);
    if (lowest_free < 0) return false;
    ::close(lowest_free);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(lowest_free);
    started_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    return started_;
  }
  void stop() {
    if (started_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    started_ = false;
  }

 private:
  rlimit saved_{};
  bool started_ = false;
};

}  // namespace wrenlow_test
