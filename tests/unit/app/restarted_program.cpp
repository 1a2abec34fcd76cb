// Stands in for the program that a restart starts again. It reads the single-instance name from
// "instance-name.txt" beside itself, tries to claim it, and writes "restarted.txt" beside itself:
// its arguments one a line, then "free" when the name could be claimed or "held" when another
// process still had it. The file appears whole (written aside, then renamed).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/path_text.h"
#include "platform/own_program.h"
#include "platform/single_instance.h"

int main(int argc, char** argv) {
  auto own = wrenlow::platform::own_executable_path();
  if (!own.ok()) return 2;
  const std::filesystem::path folder = own->parent_path();
  std::ifstream name_file(folder / "instance-name.txt");
  const std::string name((std::istreambuf_iterator<char>(name_file)), std::istreambuf_iterator<char>());
  auto claim = wrenlow::platform::claim_single_instance(name, {}, [](wrenlow::platform::HandOver) {});
  std::string report;
  for (int i = 1; i < argc; ++i) report += std::string(argv[i]) + "\n";
  report += claim.ok() && claim->guard != nullptr ? "free\n" : "held\n";
  {
    std::ofstream out(folder / "restarted.txt.part", std::ios::binary);
    out << report;
    if (!out.flush()) return 3;
  }
  std::error_code ec;
  std::filesystem::rename(folder / "restarted.txt.part", folder / "restarted.txt", ec);
  return ec ? 4 : 0;
}
