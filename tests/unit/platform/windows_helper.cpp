// The child the Windows platform tests start:
//   args A...            writes each argument as "[A]", then a line feed
//   cwd                  writes the working folder (UTF-8)
//   env NAME             writes the variable's value, or "<unset>"
//   exit N               ends with exit code N
//   spew N               writes N numbered lines to stdout and to stderr
//   echo                 copies standard input to standard output until it ends
//   hold-lock PATH [READY]  takes the lock file PATH, writes "locked" (and makes the file READY),
//                        holds it until stdin ends; writes "refused" and ends with 3 when it is taken
//   hold-open PATH       opens the file or folder PATH as a program that uses it does (sharing reading
//                        and writing, not deletion), writes "held", and keeps it open until stdin
//                        ends; writes "refused" and ends with 3 when it cannot be opened
//   family PIDFILE       starts two descendants (one of them with a child of its own), writes
//                        their process ids to PIDFILE once all run, then waits forever
//   claim NAME ARG       claims the single instance NAME handing over ARG; writes "handed" or "first"
//   wait                 waits forever
// Copied into a portable copy as its ChatGPT.exe, it stands in for the app instead: it appends one
// line to "launches.txt" beside itself (its working folder, APPDATA and its arguments, separated by
// tabs), answers the DevTools listing on the port of --remote-debugging-port= with a page whose
// debugger lies outside that endpoint (so that the language switch gives up at once), and runs
// until it is ended.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "base/path_text.h"
#include "platform/file_lock.h"
#include "platform/loopback_socket.h"
#include "platform/single_instance.h"

namespace {

using namespace wrenlow;
using namespace wrenlow::platform;

std::string utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

void put(const std::string& text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void put_error(const std::string& text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void read_until_end() {
  char buffer[4096];
  DWORD read = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0) {
  }
}

[[noreturn]] void wait_forever() {
  for (;;) ::Sleep(INFINITE);
}

// Started bare, in no job of their own: only the job of whoever started this helper holds them.
DWORD start_bare(const std::wstring& self, const std::wstring& arguments) {
  std::wstring command_line = L"\"" + self + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &info)) {
    return 0;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return info.dwProcessId;
}

void report(const std::string& file, const std::string& text) {
  {
    std::ofstream out(path_from_utf8(file + ".part"));
    out << text;
  }
  ::MoveFileExW(path_from_utf8(file + ".part").c_str(), path_from_utf8(file).c_str(), MOVEFILE_REPLACE_EXISTING);
}

int family(const std::wstring& self, const std::string& pidfile) {
  const std::string inner = pidfile + ".inner";
  std::string pids;
  for (const wchar_t* mode : {L"wait", L"family-inner"}) {
    const DWORD pid = start_bare(self, std::wstring(mode) + L" \"" + path_from_utf8(inner).wstring() + L"\"");
    if (pid == 0) return 2;
    pids += std::to_string(pid) + "\n";
  }
  // The inner one reports its own child once that runs.
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path_from_utf8(inner));
    std::string line;
    if (std::getline(in, line) && !line.empty()) {
      pids += line + "\n";
      break;
    }
    ::Sleep(10);
  }
  report(pidfile, pids);
  wait_forever();
}

int family_inner(const std::wstring& self, const std::string& file) {
  const DWORD pid = start_bare(self, L"wait");
  if (pid == 0) return 2;
  report(file, std::to_string(pid) + "\n");
  wait_forever();
}

[[noreturn]] void serve_devtools_listing(std::uint16_t port) {
  auto listener = listen_loopback(port);
  if (!listener.ok()) wait_forever();
  const std::string body =
      "[{\"type\":\"page\",\"url\":\"app://-/index.html\",\"webSocketDebuggerUrl\":"
      "\"ws://127.0.0.2:" +
      std::to_string(port) + "/devtools/page/1\"}]";
  for (;;) {
    auto connection = listener->accept();
    if (!connection.ok() || !connection->has_value()) {
      ::Sleep(20);
      continue;
    }
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      auto n = (*connection)->read_some(std::span<char>(buffer, sizeof buffer));
      if (!n.ok() || *n == 0) break;
      request.append(buffer, *n);
    }
    (void)(*connection)
        ->write_all("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    (*connection)->close();
  }
}

int stand_in_app(const std::wstring& self, int argc, wchar_t** argv) {
  const std::filesystem::path folder = std::filesystem::path(self).parent_path();
  wchar_t appdata[4096];
  const DWORD length = ::GetEnvironmentVariableW(L"APPDATA", appdata, 4096);
  std::string line = path_to_utf8(std::filesystem::current_path()) + "\t" + (length ? utf8(appdata) : "<unset>");
  std::optional<std::uint16_t> port;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = utf8(argv[i]);
    line += "\t" + arg;
    constexpr std::string_view kPort = "--remote-debugging-port=";
    if (arg.starts_with(kPort)) port = static_cast<std::uint16_t>(std::stoi(arg.substr(kPort.size())));
  }
  {
    std::ofstream out(folder / L"launches.txt", std::ios::app | std::ios::binary);
    out << line << "\n";
  }
  if (port) serve_devtools_listing(*port);
  wait_forever();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t own[MAX_PATH];
  const std::wstring self(own, ::GetModuleFileNameW(nullptr, own, MAX_PATH));
  if (std::filesystem::path(self).filename() == L"ChatGPT.exe") return stand_in_app(self, argc, argv);
  if (argc < 2) return 100;
  const std::string mode = utf8(argv[1]);
  const std::string first = argc > 2 ? utf8(argv[2]) : std::string();
  if (mode == "args") {
    std::string out;
    for (int i = 2; i < argc; ++i) out += "[" + utf8(argv[i]) + "]";
    put(out + "\n");
    return 0;
  }
  if (mode == "cwd") {
    put(path_to_utf8(std::filesystem::current_path()));
    return 0;
  }
  if (mode == "env") {
    wchar_t value[4096];
    const DWORD length = ::GetEnvironmentVariableW(argv[2], value, 4096);
    put(length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? "<unset>" : utf8(value));
    return 0;
  }
  if (mode == "exit") return std::stoi(first);
  if (mode == "spew") {
    const long lines = std::stol(first);
    std::string out, err;
    for (long i = 0; i < lines; ++i) {
      out += "out " + std::to_string(i) + "\n";
      err += "err " + std::to_string(i) + "\n";
    }
    put(out);
    put_error(err);
    return 0;
  }
  if (mode == "echo") {
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0) {
      put(std::string(buffer, read));
    }
    return 0;
  }
  if (mode == "hold-lock") {
    auto lock = try_lock_file(path_from_utf8(first));
    if (!lock.ok()) {
      put("refused\n");
      return 3;
    }
    put("locked\n");
    // A second path: a file made once the lock is held, for a starter that does not read the output.
    if (argc > 3) std::ofstream(std::filesystem::path(argv[3])).close();
    read_until_end();
    return 0;
  }
  if (mode == "hold-open") {
    HANDLE held = ::CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
      put("refused\n");
      return 3;
    }
    put("held\n");
    read_until_end();
    ::CloseHandle(held);
    return 0;
  }
  if (mode == "family") return family(self, first);
  if (mode == "family-inner") return family_inner(self, first);
  if (mode == "claim") {
    const std::string arg = argc > 3 ? utf8(argv[3]) : std::string();
    auto claim = claim_single_instance(first, HandOver{{arg}, path_to_utf8(std::filesystem::current_path())}, {});
    if (!claim.ok()) {
      put("failed: " + claim.error());
      return 4;
    }
    put(claim->handed_over ? "handed" : "first");
    return 0;
  }
  if (mode == "wait") wait_forever();
  return 100;
}
