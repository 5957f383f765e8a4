#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "kavori/common/system_error.hpp"
#include "kavori/common/utf8_paths.hpp"
#include "single_instance.hpp"

namespace kavori {

namespace {

// The byte a holder sends back once it has brought its window forward.
constexpr char kPresented = '1';

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// One name per data folder. The mutex lives in the session's namespace ("Local\"); pipes have a
// single namespace on the machine, where the folder (under the user's own profile) keeps users
// apart.
std::wstring channel_name(const std::filesystem::path& data_folder) {
  return L"kavori-" + std::to_wstring(std::hash<std::string>{}(path_to_utf8(data_folder)));
}

std::wstring pipe_name(const std::filesystem::path& data_folder) {
  return L"\\\\.\\pipe\\" + channel_name(data_folder);
}

// Waits for an overlapped operation on `handle`; false when `stop` was signalled first (the
// operation is then cancelled) or the operation failed.
bool finish_overlapped(HANDLE handle, OVERLAPPED& operation, HANDLE stop, DWORD timeout_ms,
                       DWORD& transferred) {
  const HANDLE events[2] = {stop, operation.hEvent};
  const DWORD count = stop != nullptr ? 2 : 1;
  const DWORD woken =
      WaitForMultipleObjects(count, stop != nullptr ? events : events + 1, FALSE, timeout_ms);
  if (woken != WAIT_OBJECT_0 + count - 1) {
    CancelIoEx(handle, &operation);
    GetOverlappedResult(handle, &operation, &transferred, TRUE);
    SetLastError(woken == WAIT_TIMEOUT ? ERROR_TIMEOUT : ERROR_OPERATION_ABORTED);
    return false;
  }
  return GetOverlappedResult(handle, &operation, &transferred, FALSE) != 0;
}

}  // namespace

struct SingleInstance::State {
  Handle mutex;
  Handle pipe;
  Handle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  Handle io_event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::string listen_failure;
  PresentRequest on_present;
  PresentGate gate;
  std::thread thread;

  State(HANDLE mutex_handle, HANDLE pipe_handle, PresentRequest present)
      : mutex(mutex_handle), pipe(pipe_handle), on_present(std::move(present)) {}

  // One asker at a time on the pipe's single instance; the others wait for it to be free.
  void listen() {
    for (;;) {
      OVERLAPPED operation{};
      operation.hEvent = io_event.get();
      ResetEvent(io_event.get());
      DWORD transferred = 0;
      bool connected = ConnectNamedPipe(pipe.get(), &operation) != 0;
      if (!connected) {
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED) {
          connected = true;
        } else if (error == ERROR_IO_PENDING) {
          connected = finish_overlapped(pipe.get(), operation, stop.get(), INFINITE, transferred);
        }
      }
      if (WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0) return;
      if (connected && !answer()) return;
      DisconnectNamedPipe(pipe.get());
    }
  }

  // False when the instance stops while the window has not run the request.
  bool answer() {
    if (on_present) {
      on_present(gate.next_request());
      if (!gate.wait()) return false;
    }
    OVERLAPPED operation{};
    operation.hEvent = io_event.get();
    ResetEvent(io_event.get());
    DWORD transferred = 0;
    if (WriteFile(pipe.get(), &kPresented, 1, nullptr, &operation) == 0 &&
        (GetLastError() != ERROR_IO_PENDING ||
         !finish_overlapped(pipe.get(), operation, stop.get(), 1000, transferred))) {
      return true;
    }
    // Disconnecting drops a byte not read yet: wait for the asker to read it and close.
    char ignored = 0;
    operation = OVERLAPPED{};
    operation.hEvent = io_event.get();
    ResetEvent(io_event.get());
    if (ReadFile(pipe.get(), &ignored, 1, nullptr, &operation) == 0 &&
        GetLastError() == ERROR_IO_PENDING) {
      finish_overlapped(pipe.get(), operation, stop.get(), 2000, transferred);
    }
    return true;
  }
};

namespace {

// Written before the pipe exists: an asker that reached the pipe reads this holder's number.
void write_holder_number(const std::filesystem::path& data_folder) {
  const std::string number = std::to_string(GetCurrentProcessId()) + "\n";
  Handle file(CreateFileW((data_folder / L"kavori.lock").c_str(), GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (file.valid()) {
    WriteFile(file.get(), number.data(), static_cast<DWORD>(number.size()), &written, nullptr);
  }
}

std::wstring program_of(HANDLE process) {
  std::wstring name(32768, L'\0');
  DWORD size = static_cast<DWORD>(name.size());
  if (!QueryFullProcessImageNameW(process, 0, name.data(), &size)) return {};
  name.resize(size);
  return name;
}

std::wstring this_program() {
  std::wstring name(32768, L'\0');
  const DWORD size = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
  name.resize(size);
  return name;
}

}  // namespace

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::filesystem::path& data_folder,
                                                        PresentRequest on_present) {
  const std::wstring mutex_name = L"Local\\" + channel_name(data_folder);
  // The system releases a named mutex with the last handle to it, when its process ends however
  // it ends.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  if (mutex == nullptr) {
    auto state = std::make_unique<State>(nullptr, nullptr, std::move(on_present));
    state->listen_failure = last_native_system_message();
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return nullptr;
  }
  write_holder_number(data_folder);
  // FIRST_PIPE_INSTANCE: a pipe of that name made by anybody else is refused, not joined.
  HANDLE pipe =
      CreateNamedPipeW(pipe_name(data_folder).c_str(),
                       PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       1, 16, 16, 0, nullptr);
  const DWORD pipe_error = pipe == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  auto state = std::make_unique<State>(mutex, pipe, std::move(on_present));
  if (!state->pipe.valid()) {
    state->listen_failure = native_system_message(pipe_error);
  } else if (!state->stop.valid() || !state->io_event.valid()) {
    state->listen_failure = native_system_message(ERROR_NOT_ENOUGH_MEMORY);
  } else {
    State& listening = *state;
    state->thread = std::thread([&listening] { listening.listen(); });
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
}

SingleInstance::Answer SingleInstance::ask_holder_to_present(
    const std::filesystem::path& data_folder, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  const auto left_ms = [&] {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<DWORD>(left > 0 ? left : 0);
  };
  const std::wstring name = pipe_name(data_folder);
  for (;;) {
    Handle pipe(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr));
    if (!pipe.valid()) {
      const DWORD error = GetLastError();
      // Busy with another asker: wait for the pipe to be free. Missing: the holder took its
      // lock and is still starting, or there is no holder at all.
      if (error == ERROR_PIPE_BUSY && left_ms() > 0) {
        WaitNamedPipeW(name.c_str(), left_ms());
        continue;
      }
      if (error == ERROR_FILE_NOT_FOUND && left_ms() > 0) {
        Sleep(std::min<DWORD>(50, left_ms()));
        continue;
      }
      if (error == ERROR_FILE_NOT_FOUND) return {false, false, system_message(ECONNREFUSED)};
      // Still busy: the holder has not answered an earlier asker either.
      if (error == ERROR_PIPE_BUSY) return {false, true, system_message(ETIMEDOUT)};
      return {false, false, native_system_message(error)};
    }
    // The request is the connection itself; the holder answers one byte once its window is
    // forward.
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED operation{};
    operation.hEvent = event.get();
    char byte = 0;
    DWORD got = 0;
    bool read = ReadFile(pipe.get(), &byte, 1, &got, &operation) != 0;
    if (!read && GetLastError() == ERROR_IO_PENDING) {
      read = finish_overlapped(pipe.get(), operation, nullptr, left_ms(), got);
    }
    Answer answer;
    answer.reached = read && got == 1 && byte == kPresented;
    if (!answer.reached) {
      const DWORD error = GetLastError();
      answer.silent = error == ERROR_TIMEOUT;
      answer.reason = error == ERROR_TIMEOUT ? system_message(ETIMEDOUT)
                      : read                 ? system_message(EPIPE)
                                             : native_system_message(error);
    }
    return answer;
  }
}

std::optional<std::uint64_t> SingleInstance::holder_process(
    const std::filesystem::path& data_folder) {
  std::ifstream file(data_folder / L"kavori.lock");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number);
  if (error != std::errc() || end != line.data() + line.size() || number == 0) return std::nullopt;
  return number;
}

SingleInstance::EndResult SingleInstance::end_holder(const std::filesystem::path& data_folder,
                                                     std::chrono::milliseconds timeout) {
  const auto number = holder_process(data_folder);
  if (!number || *number > MAXDWORD || *number == GetCurrentProcessId()) {
    return {Ending::failed, "son numéro de processus est inconnu"};
  }
  Handle process(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
                             FALSE, static_cast<DWORD>(*number)));
  if (!process.valid()) {
    const DWORD error = GetLastError();
    // No such process any more: it ended meanwhile.
    if (error == ERROR_INVALID_PARAMETER) return {Ending::ended, {}};
    return {Ending::failed, native_system_message(error)};
  }
  const std::wstring holder = program_of(process.get());
  const std::wstring self = this_program();
  // Paths on Windows compare without regard to case.
  if (holder.empty() || self.empty() ||
      CompareStringOrdinal(holder.c_str(), static_cast<int>(holder.size()), self.c_str(),
                           static_cast<int>(self.size()), TRUE) != CSTR_EQUAL) {
    if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return {Ending::ended, {}};
    return {Ending::not_this_program, {}};
  }
  if (!TerminateProcess(process.get(), 1) &&
      WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0) {
    return {Ending::failed, last_native_system_message()};
  }
  if (WaitForSingleObject(process.get(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0) {
    return {Ending::ended, {}};
  }
  return {Ending::failed, system_message(ETIMEDOUT)};
}

bool SingleInstance::listening() const {
  return state_->thread.joinable();
}

const std::string& SingleInstance::listen_failure() const {
  return state_->listen_failure;
}

SingleInstance::~SingleInstance() {
  if (state_->thread.joinable()) {
    state_->gate.stop();
    SetEvent(state_->stop.get());
    state_->thread.join();
  }
}

}  // namespace kavori
