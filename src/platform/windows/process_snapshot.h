// Reading a Toolhelp process snapshot. Private to src/platform/windows; the system calls are
// parameters so that a test can show how a snapshot that cannot be taken or walked is reported.
#pragma once

#include <vector>

#include "base/result.h"
#include "platform/process_table.h"
#include "platform/windows/win32.h"

namespace wrenlow::platform::win32 {

struct SnapshotCalls {
  HANDLE(WINAPI* create)(DWORD flags, DWORD pid) = ::CreateToolhelp32Snapshot;
  BOOL(WINAPI* first)(HANDLE snapshot, LPPROCESSENTRY32W entry) = ::Process32FirstW;
  BOOL(WINAPI* next)(HANDLE snapshot, LPPROCESSENTRY32W entry) = ::Process32NextW;
  BOOL(WINAPI* close)(HANDLE handle) = ::CloseHandle;
};

// Every entry of a fresh snapshot of all processes, in its order. The walk ends at the first entry
// call that fails: ERROR_NO_MORE_FILES is its normal end, any other error fails the whole read.
Result<std::vector<PROCESSENTRY32W>, ProcessListError> read_process_snapshot(const SnapshotCalls& calls = {});

}  // namespace wrenlow::platform::win32
