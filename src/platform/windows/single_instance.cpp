// One instance per user and name: a named mutex marks the name as taken, and the running
// instance listens on a named pipe that only this user may open, for the hand-over.
#include "platform/single_instance.h"

#include <atomic>
#include <optional>
#include <thread>

#include "platform/internal/single_instance.h"
#include "platform/windows/win32.h"

namespace wrenlow::platform {
namespace {

using win32::UniqueHandle;

constexpr DWORD kIoTimeoutMs = 3000;
constexpr std::uint32_t kMaxMessage = 1 << 20;
constexpr char kAck = 'k';

// The names of both objects: the instance's name (backslashes are not allowed in an object
// name) and the user's SID, so that two users never meet on one name.
struct Names {
  std::wstring mutex;
  std::wstring pipe;
};

Result<Names> names_for(std::string_view name) {
  std::wstring sid;
  std::string failure;
  if (!win32::current_user_sid_text(sid, failure)) return err(std::move(failure));
  std::wstring key = win32::to_wide(name);
  for (wchar_t& c : key) {
    if (c == L'\\') c = L'_';
  }
  key += L"-" + sid;
  return Names{L"Local\\wrenlow-instance-" + key, L"\\\\.\\pipe\\wrenlow-instance-" + key};
}

// One overlapped step with a time limit: the call was made, this waits for it (or for `wake`)
// and cancels it when the time is up. Answers the bytes moved, or none.
std::optional<DWORD> finish(HANDLE file, OVERLAPPED& step, BOOL started, DWORD timeout_ms, HANDLE wake = nullptr) {
  DWORD moved = 0;
  if (started) {
    if (!::GetOverlappedResult(file, &step, &moved, FALSE)) return std::nullopt;
    return moved;
  }
  if (::GetLastError() != ERROR_IO_PENDING) return std::nullopt;
  HANDLE events[2] = {step.hEvent, wake};
  const DWORD waited = ::WaitForMultipleObjects(wake != nullptr ? 2 : 1, events, FALSE, timeout_ms);
  if (waited != WAIT_OBJECT_0) {
    ::CancelIoEx(file, &step);
    ::GetOverlappedResult(file, &step, &moved, TRUE);
    return std::nullopt;
  }
  if (!::GetOverlappedResult(file, &step, &moved, FALSE)) return std::nullopt;
  return moved;
}

class Step {
 public:
  Step() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  OVERLAPPED& fresh() {
    step_ = OVERLAPPED{};
    ::ResetEvent(event_.get());
    step_.hEvent = event_.get();
    return step_;
  }
  bool ready() const { return event_.valid(); }

 private:
  UniqueHandle event_;
  OVERLAPPED step_{};
};

bool write_all(HANDLE pipe, Step& step, std::string_view bytes) {
  while (!bytes.empty()) {
    OVERLAPPED& o = step.fresh();
    const BOOL started = ::WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &o);
    std::optional<DWORD> moved = finish(pipe, o, started, kIoTimeoutMs);
    if (!moved || *moved == 0) return false;
    bytes.remove_prefix(*moved);
  }
  return true;
}

bool read_exactly(HANDLE pipe, Step& step, char* out, std::size_t size) {
  while (size > 0) {
    OVERLAPPED& o = step.fresh();
    const BOOL started = ::ReadFile(pipe, out, static_cast<DWORD>(size), nullptr, &o);
    std::optional<DWORD> moved = finish(pipe, o, started, kIoTimeoutMs);
    if (!moved || *moved == 0) return false;
    out += *moved;
    size -= *moved;
  }
  return true;
}

std::string length_prefix(std::size_t size) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((size >> (8 * i)) & 0xff);
  return out;
}

std::uint32_t read_length(const char (&bytes)[4]) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

bool peer_is_me(HANDLE pipe, bool peer_is_server) {
  ULONG pid = 0;
  const BOOL known =
      peer_is_server ? ::GetNamedPipeServerProcessId(pipe, &pid) : ::GetNamedPipeClientProcessId(pipe, &pid);
  if (!known) return false;
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  return process && win32::runs_as_current_user(process.get());
}

using internal::Handed;

Handed hand_over_to(const std::wstring& pipe_name, const HandOver& mine) {
  UniqueHandle pipe(::CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!pipe) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return Handed::NobodyListening;
    // The one listening end is busy with another start: look again in a moment.
    if (error == ERROR_PIPE_BUSY) {
      ::WaitNamedPipeW(pipe_name.c_str(), 200);
      return Handed::NobodyListening;
    }
    return Handed::Refused;
  }
  // Someone else's process holding our name gets nothing from us.
  if (!peer_is_me(pipe.get(), true)) return Handed::Refused;
  Step step;
  if (!step.ready()) return Handed::Refused;
  const std::string message = encode_hand_over(mine);
  if (!write_all(pipe.get(), step, length_prefix(message.size()) + message)) return Handed::Refused;
  char ack = 0;
  if (!read_exactly(pipe.get(), step, &ack, 1) || ack != kAck) return Handed::Refused;
  return Handed::Yes;
}

}  // namespace

// The mutex that marks the name, the listening pipe, the event that ends the listener, and the
// listener thread.
struct InstanceGuard::State {
  void serve();
  // Serves one connected start; false when the listener is to end.
  void serve_one();

  UniqueHandle mutex;
  UniqueHandle pipe;
  UniqueHandle wake;
  OnHandOver on_second;
  std::thread thread;
  std::atomic<bool> released{false};
};

namespace {

// A named mutex and a named pipe, both keyed by the name and the user's SID, both private to the
// user.
class PipePlace final : public internal::InstancePlace {
 public:
  PipePlace(Names names, win32::PrivateDescriptor descriptor)
      : names_(std::move(names)), descriptor_(std::move(descriptor)) {}

  Result<std::unique_ptr<InstanceGuard>> hold(OnHandOver& on_second) override {
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor_.get(), FALSE};
    UniqueHandle mutex(::CreateMutexW(&security, FALSE, names_.mutex.c_str()));
    if (!mutex) return err(win32::last_error_text());
    if (::GetLastError() == ERROR_ALREADY_EXISTS) return std::unique_ptr<InstanceGuard>();
    // The first instance of the pipe is ours, or the claim fails: a pipe of that name made by
    // someone else beforehand would otherwise receive the later starts.
    UniqueHandle pipe(::CreateNamedPipeW(
        names_.pipe.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096, 0, &security));
    if (!pipe) return err(win32::last_error_text());
    UniqueHandle wake(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!wake) return err(win32::last_error_text());
    auto state = std::make_unique<InstanceGuard::State>();
    state->mutex = std::move(mutex);
    state->pipe = std::move(pipe);
    state->wake = std::move(wake);
    state->on_second = std::move(on_second);
    InstanceGuard::State* listener = state.get();
    listener->thread = std::thread([listener] { listener->serve(); });
    return std::make_unique<InstanceGuard>(std::move(state));
  }

  internal::Handed hand_over(const HandOver& mine) override { return hand_over_to(names_.pipe, mine); }

 private:
  Names names_;
  win32::PrivateDescriptor descriptor_;
};

}  // namespace

Result<std::unique_ptr<internal::InstancePlace>> internal::instance_place(std::string_view name) {
  WRENLOW_TRY(Names names, names_for(name));
  win32::PrivateDescriptor descriptor;
  std::string failure;
  if (!win32::private_descriptor(false, descriptor, failure)) return err(std::move(failure));
  return std::unique_ptr<internal::InstancePlace>(std::make_unique<PipePlace>(std::move(names), std::move(descriptor)));
}

InstanceGuard::InstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}

InstanceGuard::~InstanceGuard() { release(); }

void internal::release_instance(InstanceGuard::State& state) {
  if (state.released.exchange(true)) return;
  ::SetEvent(state.wake.get());
  if (state.thread.joinable()) state.thread.join();
  state.pipe.reset();
  state.mutex.reset();
}

void InstanceGuard::State::serve() {
  Step step;
  if (!step.ready()) return;
  for (;;) {
    OVERLAPPED& o = step.fresh();
    const BOOL connected = ::ConnectNamedPipe(pipe.get(), &o);
    const DWORD error = connected ? ERROR_SUCCESS : ::GetLastError();
    if (!connected && error == ERROR_IO_PENDING) {
      if (!finish(pipe.get(), o, FALSE, INFINITE, wake.get())) {
        if (::WaitForSingleObject(wake.get(), 0) == WAIT_OBJECT_0) return;
        ::DisconnectNamedPipe(pipe.get());
        continue;
      }
    } else if (!connected && error != ERROR_PIPE_CONNECTED) {
      if (::WaitForSingleObject(wake.get(), 0) == WAIT_OBJECT_0) return;
      ::DisconnectNamedPipe(pipe.get());
      continue;
    }
    serve_one();
    ::DisconnectNamedPipe(pipe.get());
    if (::WaitForSingleObject(wake.get(), 0) == WAIT_OBJECT_0) return;
  }
}

void InstanceGuard::State::serve_one() {
  if (!peer_is_me(pipe.get(), false)) return;
  Step step;
  if (!step.ready()) return;
  char prefix[4];
  if (!read_exactly(pipe.get(), step, prefix, sizeof prefix)) return;
  const std::uint32_t length = read_length(prefix);
  if (length > kMaxMessage) return;
  std::string message(length, '\0');
  if (!read_exactly(pipe.get(), step, message.data(), message.size())) return;
  Result<HandOver> h = decode_hand_over(message);
  if (!h.ok()) return;
  if (!write_all(pipe.get(), step, std::string_view(&kAck, 1))) return;
  // The start reads its acknowledgement before the pipe is cut: disconnecting drops what it has
  // not yet read. It closes its end once it has.
  char rest = 0;
  (void)read_exactly(pipe.get(), step, &rest, 1);
  if (on_second) on_second(std::move(h).value());
}

}  // namespace wrenlow::platform
