/*
 * Counts this process's threads and open handles on Windows. Threads are counted by walking a
 * Toolhelp snapshot of every thread on the system and keeping those this process owns.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include "process_counts.hpp"

namespace kavori::testing {

std::size_t thread_count() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = GetCurrentProcessId();
  std::size_t count = 0;
  THREADENTRY32 entry{};
  // Thread32First fails unless dwSize is set first.
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

std::size_t descriptor_count() {
  DWORD count = 0;
  // On failure, count keeps its initial 0.
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

}  // namespace kavori::testing
