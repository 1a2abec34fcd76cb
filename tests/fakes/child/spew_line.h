// One line of the fake child's "spew" output, shared with the tests that check it arrived whole.
#pragma once

#include <cstdio>
#include <string>

namespace fake_child {

inline std::string spew_line(char stream, long index) {
  char line[32];
  std::snprintf(line, sizeof line, "%c%09ld\n", stream, index);
  return line;
}

}  // namespace fake_child
