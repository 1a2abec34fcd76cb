// fake_child spew <lines>     writes <lines> numbered lines to stdout and to stderr, interleaved
// fake_child family <pidfile> starts three descendants that ignore SIGTERM (one in the same group,
//                             one in a new session with a child in a group of its own), writes
//                             their pids to <pidfile> once all are set up, then waits forever
// fake_child sigpipe          prints "default" or "ignored" for its SIGPIPE disposition
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "spew_line.h"

namespace {

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int spew(long lines) {
  std::string out, err;
  for (long i = 0; i < lines; ++i) {
    out += fake_child::spew_line('o', i);
    err += fake_child::spew_line('e', i);
    if (out.size() >= 4096 || i + 1 == lines) {
      if (!write_all(1, out) || !write_all(2, err)) return 1;
      out.clear();
      err.clear();
    }
  }
  return 0;
}

[[noreturn]] void wait_forever() {
  for (;;) ::pause();
}

// Reports this process's pid on `report` once it is set up, then waits.
[[noreturn]] void descendant(int report) {
  ::signal(SIGTERM, SIG_IGN);
  write_all(report, std::to_string(::getpid()) + "\n");
  wait_forever();
}

int family(const char* pidfile) {
  int report[2];
  if (::pipe(report) != 0) return 1;
  if (::fork() == 0) descendant(report[1]);  // stays in our group
  if (::fork() == 0) {
    ::setsid();
    if (::fork() == 0) {
      ::setpgid(0, 0);
      descendant(report[1]);
    }
    descendant(report[1]);
  }
  ::close(report[1]);
  std::string pids;
  char buf[256];
  int lines = 0;
  while (lines < 3) {
    ssize_t n = ::read(report[0], buf, sizeof buf);
    if (n <= 0) return 1;
    for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\n';
    pids.append(buf, static_cast<size_t>(n));
  }
  std::string temp = std::string(pidfile) + ".part";
  FILE* f = std::fopen(temp.c_str(), "w");
  if (!f) return 1;
  std::fputs(pids.c_str(), f);
  std::fclose(f);
  if (std::rename(temp.c_str(), pidfile) != 0) return 1;
  wait_forever();
}

int sigpipe() {
  struct sigaction current {};
  ::sigaction(SIGPIPE, nullptr, &current);
  std::puts(current.sa_handler == SIG_IGN ? "ignored" : "default");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "spew") == 0) return spew(std::atol(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "family") == 0) return family(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "sigpipe") == 0) return sigpipe();
  std::fprintf(stderr, "usage: fake_child spew <lines> | family <pidfile> | sigpipe\n");
  return 2;
}
