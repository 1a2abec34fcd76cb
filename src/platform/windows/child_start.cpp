#include "platform/windows/child_start.h"

#include <array>

#include "base/path_text.h"
#include "platform/environment.h"

namespace wrenlow::platform::win32 {
namespace {

// A Windows variable name is matched without regard to case.
bool same_name(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

std::wstring_view name_of(std::wstring_view entry) {
  // The system's own "=C:=C:\..." entries start with their '='.
  const std::size_t equals = entry.find(L'=', 1);
  return equals == std::wstring_view::npos ? entry : entry.substr(0, equals);
}

std::vector<std::wstring> current_environment() {
  std::vector<std::wstring> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) entries.emplace_back(entry);
  ::FreeEnvironmentStringsW(block);
  return entries;
}

std::wstring environment_block(const std::vector<EnvChange>& changes) {
  std::vector<std::wstring> entries = current_environment();
  for (const EnvChange& change : changes) {
    const std::wstring name = to_wide(change.name);
    std::erase_if(entries, [&](const std::wstring& entry) { return same_name(name_of(entry), name); });
    if (change.value) entries.push_back(name + L"=" + to_wide(*change.value));
  }
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  // An empty block still needs its terminator pair.
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

bool is_file(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The program of a bare name in the folders of PATH, in order; a name without an extension is
// looked for as a program file (".exe", then ".com").
std::optional<std::filesystem::path> search_path(const std::filesystem::path& name) {
  const std::optional<std::string> path = environment_variable("PATH");
  if (!path) return std::nullopt;
  std::vector<std::filesystem::path> candidates;
  if (name.has_extension()) candidates.push_back(name);
  for (const wchar_t* extension : {L".exe", L".com"}) {
    std::filesystem::path with = name;
    with += extension;
    candidates.push_back(std::move(with));
  }
  std::string_view rest = *path;
  while (!rest.empty()) {
    const std::size_t semicolon = rest.find(';');
    std::string_view folder = rest.substr(0, semicolon);
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
      folder = folder.substr(1, folder.size() - 2);
    if (folder.empty()) continue;
    const std::filesystem::path base = path_from_utf8(folder);
    for (const auto& candidate : candidates) {
      std::filesystem::path full = base / candidate;
      if (is_file(full)) return full;
    }
  }
  return std::nullopt;
}

Result<UniqueHandle> inheritable_copy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return err(last_error_text());
  }
  return UniqueHandle(copy);
}

struct AttributeList {
  std::vector<unsigned char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data()); }
  bool ready = false;
  ~AttributeList() {
    if (ready) ::DeleteProcThreadAttributeList(get());
  }
};

}  // namespace

std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each one is doubled, and the
    // quote itself escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

Status<> ChildStart::set_program(const std::string& program) {
  program_text_ = program;
  if (program.empty() || program.find('\0') != std::string::npos) return err(error_text(ERROR_INVALID_PARAMETER));
  if (program.find_first_of("/\\") != std::string::npos) {
    program_ = path_from_utf8(program);
    return {};
  }
  std::optional<std::filesystem::path> found = search_path(path_from_utf8(program));
  if (!found) return err(error_text(ERROR_FILE_NOT_FOUND));
  program_ = std::move(*found);
  return {};
}

Status<> ChildStart::inherit_stream(DWORD standard, int slot) {
  const HANDLE own = ::GetStdHandle(standard);
  // A program without a console has no such stream; the child then has none either.
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return {};
  WRENLOW_TRY(streams_[slot], inheritable_copy(own));
  return {};
}

Status<> ChildStart::null_stream(int slot) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  streams_[slot].reset(::CreateFileW(L"NUL", slot == 0 ? GENERIC_READ : GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!streams_[slot]) return err(last_error_text());
  return {};
}

Result<UniqueHandle> ChildStart::pipe_stream(int slot) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  constexpr DWORD kPipeBuffer = 65536;
  // Both ends are born uninheritable, and only the child's end is copied as inheritable, so that
  // a child started at the same time by another thread never holds our end (which would keep the
  // pipe from ever reaching its end).
  if (!::CreatePipe(&read, &write, nullptr, kPipeBuffer)) return err(last_error_text());
  UniqueHandle read_end(read);
  UniqueHandle write_end(write);
  WRENLOW_TRY(streams_[slot], inheritable_copy(slot == 0 ? read_end.get() : write_end.get()));
  return slot == 0 ? std::move(write_end) : std::move(read_end);
}

Result<StartedChild> ChildStart::run() {
  std::wstring command_line = quote_argument(to_wide(program_text_));
  for (const std::string& argument : arguments) {
    if (argument.find('\0') != std::string::npos) return err(error_text(ERROR_INVALID_PARAMETER));
    command_line += L' ';
    command_line += quote_argument(to_wide(argument));
  }
  std::wstring environment = environment_block(env);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams_[0].get();
  startup.StartupInfo.hStdOutput = streams_[1].get();
  startup.StartupInfo.hStdError = streams_[2].get();

  // The child inherits exactly its three streams and nothing else this program holds.
  std::array<HANDLE, 3> inherited{};
  std::size_t count = 0;
  for (const UniqueHandle& stream : streams_) {
    if (stream) inherited[count++] = stream.get();
  }
  AttributeList attributes;
  if (count > 0) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.storage.resize(size);
    if (!::InitializeProcThreadAttributeList(attributes.get(), 1, 0, &size)) return err(last_error_text());
    attributes.ready = true;
    if (!::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     count * sizeof(HANDLE), nullptr, nullptr)) {
      return err(last_error_text());
    }
    startup.lpAttributeList = attributes.get();
  }

  const DWORD flags = creation_flags(creation);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program_.c_str(), command_line.data(), nullptr, nullptr, count > 0 ? TRUE : FALSE, flags,
                        environment.data(), cwd ? cwd->c_str() : nullptr, &startup.StartupInfo, &info)) {
    return err(last_error_text());
  }
  StartedChild started;
  started.process.reset(info.hProcess);
  UniqueHandle thread(info.hThread);
  started.pid = info.dwProcessId;
  for (UniqueHandle& stream : streams_) stream.reset();

  // While this program holds the job, its own end (a crash included) ends the child's tree;
  // the handle's owner lifts that when it lets the child go on alone.
  started.job.reset(::CreateJobObjectW(nullptr, nullptr));
  if (started.job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(started.job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !::AssignProcessToJobObject(started.job.get(), started.process.get())) {
      started.job.reset();
    }
  }
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const std::string failure = last_error_text();
    ::TerminateProcess(started.process.get(), 1);
    return err(failure);
  }
  return started;
}

DWORD creation_flags(const ChildCreation& creation) {
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
  if (creation.no_window) flags |= CREATE_NO_WINDOW;
  if (creation.new_process_group) flags |= CREATE_NEW_PROCESS_GROUP;
  return flags;
}

Result<ChildCommand> taskkill_command(std::vector<std::string> arguments) {
  wchar_t system_folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system_folder, MAX_PATH);
  if (length == 0) return err(last_error_text());
  if (length >= MAX_PATH) return err(error_text(ERROR_INSUFFICIENT_BUFFER));
  ChildCommand command;
  command.program = path_to_utf8(std::filesystem::path(system_folder) / L"taskkill.exe");
  command.args = std::move(arguments);
  return command;
}

}  // namespace wrenlow::platform::win32
