// Symbolic links made by a test, on every platform the tests run on.
//
// Host: symlink(2). Windows: CreateSymbolicLinkW (unprivileged, so developer mode is needed).
// Wine 8 cannot make a link itself: CreateSymbolicLinkW returns TRUE and creates nothing, and a
// link there is the host's symbolic link. Measured (wine-8.0): CreateProcessW of a host program by
// its DOS name (wine_get_dos_file_name("/bin/sh"), Z:\bin\sh) runs it as a Unix process, with the
// Windows command line split into its arguments, but returns no process handle (hProcess is
// null), so its end cannot be waited for. The host's ln and rm therefore run under a shell that
// writes their exit status to a file the test waits for. (A CTest fixture that makes the links on
// the host before the test would work too, but would fix every link's place outside the test.)
//
// Remove what a test linked with RemoveLink (or LinkAt) before its folders are cleaned: under
// Wine std::filesystem::remove_all goes through a link to a folder and empties it, Wine's
// RemoveDirectoryW then removes the emptied target and keeps the link, and remove_all does not
// get past the dangling link (measured: it spins). Wine lists no dangling link at all.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "internal/cmdline/cmdline.h"
#include "internal/common/utf.h"
#include "internal/common/win32_win.h"
#else
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/common/winpath.h"
#endif

namespace quorvel::testing {

#ifdef _WIN32

// Wine's own exports, looked up at run time: absent on Windows.
using WineUnixName = char*(__cdecl*)(const wchar_t*);
using WineDosName = wchar_t*(__cdecl*)(const char*);

template <typename Function>
Function WineExport(const wchar_t* module, const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(module), name)));
}

// Whether the tests run under Wine, whose links behave unlike Windows' (WINE-NOTES).
inline bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The host's name of a Windows path under Wine (its last element may be missing); "" when none.
inline std::string HostName(const std::string& path) {
  const auto convert = WineExport<WineUnixName>(L"kernel32.dll", "wine_get_unix_file_name");
  char* name = convert(WideFromUtf8(path).c_str());
  const std::string copy = name != nullptr ? name : "";
  HeapFree(GetProcessHeap(), 0, name);  // Wine's names come from the process heap
  return copy;
}

// Runs words (a host program and its arguments) on the host under Wine and waits for its end:
// its exit status, or the failure to start it.
inline ::testing::AssertionResult RunOnHost(const std::vector<std::string>& words) {
  static std::atomic<unsigned> counter{0};
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  const std::string status = Utf8FromWide(std::wstring_view(temp, length)) + "host-status-" +
                             std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(counter++);
  wchar_t* found = WineExport<WineDosName>(L"kernel32.dll", "wine_get_dos_file_name")("/bin/sh");
  const std::wstring shell = found != nullptr ? found : L"";
  HeapFree(GetProcessHeap(), 0, found);
  const std::string hostStatus = HostName(status);
  if (shell.empty() || hostStatus.empty()) {
    return ::testing::AssertionFailure() << "no host shell or no host name for " << status;
  }
  // The status is renamed into place whole, so that a file that shows holds all of it.
  std::vector<std::u16string> arguments = {
      u"sh", u"-c", u"s=$1; shift; \"$@\"; echo $? > \"$s.part\" && mv \"$s.part\" \"$s\"", u"sh",
      Utf8ToUtf16(hostStatus)};
  for (const std::string& word : words) arguments.push_back(Utf8ToUtf16(word));
  std::u16string commandLine = cmdline::Join(arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(shell.c_str(), reinterpret_cast<wchar_t*>(commandLine.data()), nullptr,
                      nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
    return ::testing::AssertionFailure() << "CreateProcessW /bin/sh: error " << GetLastError();
  }
  if (started.hProcess != nullptr) CloseHandle(started.hProcess);  // only if a later Wine gives
  if (started.hThread != nullptr) CloseHandle(started.hThread);    // them
  // The host's program takes milliseconds; the bound only ends a run in which the shell died.
  const std::wstring statusName = WideFromUtf8(status);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (GetFileAttributesW(statusName.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (std::chrono::steady_clock::now() > deadline) {
      return ::testing::AssertionFailure() << words.front() << " on the host ended in no 30 s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::string code(16, '\0');
  HANDLE file = CreateFileW(statusName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  DWORD n = 0;
  if (file == INVALID_HANDLE_VALUE ||
      !ReadFile(file, code.data(), static_cast<DWORD>(code.size()), &n, nullptr)) {
    n = 0;
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  code.resize(n);
  if (code != "0\n") {
    return ::testing::AssertionFailure() << words.front() << " on the host: status " << code;
  }
  return ::testing::AssertionSuccess();
}

// Makes link (which must not exist) a symbolic link to the existing file or directory target;
// both are absolute Windows paths.
inline ::testing::AssertionResult MakeLink(const std::string& target, const std::string& link) {
  const DWORD attributes = GetFileAttributesW(WideFromUtf8(target).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return ::testing::AssertionFailure() << "no link to the missing " << target;
  }
  if (UnderWine()) {
    // -n: a link to a directory where link is would otherwise get the new link inside it.
    return RunOnHost({"ln", "-s", "-n", "--", HostName(target), HostName(link)});
  }
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  if (!CreateSymbolicLinkW(WideFromUtf8(link).c_str(), WideFromUtf8(target).c_str(), flags)) {
    return ::testing::AssertionFailure()
           << "CreateSymbolicLinkW " << link << ": error " << GetLastError();
  }
  return ::testing::AssertionSuccess();
}

// Removes the link at link itself, never what it points to; success when nothing is there.
inline ::testing::AssertionResult RemoveLink(const std::string& link) {
  if (UnderWine()) {
    const std::string name = HostName(link);
    // No host name: the folder that would hold the link is gone, and the link with it.
    return name.empty() ? ::testing::AssertionSuccess() : RunOnHost({"rm", "-f", "--", name});
  }
  // Windows removes a link itself, a directory link by RemoveDirectoryW.
  const std::wstring name = WideFromUtf8(link);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return ::testing::AssertionSuccess();
  }
  const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                           ? RemoveDirectoryW(name.c_str())
                           : DeleteFileW(name.c_str());
  if (!removed) {
    return ::testing::AssertionFailure() << "remove " << link << ": error " << GetLastError();
  }
  return ::testing::AssertionSuccess();
}

#else

inline bool UnderWine() { return false; }

// Makes link (which must not exist) a symbolic link to the existing file or directory target.
inline ::testing::AssertionResult MakeLink(const std::string& target, const std::string& link) {
  if (::symlink(winpath::ToSlash(target).c_str(), winpath::ToSlash(link).c_str()) != 0) {
    return ::testing::AssertionFailure() << "symlink " << link << ": " << std::strerror(errno);
  }
  return ::testing::AssertionSuccess();
}

// Removes the link at link itself, never what it points to; success when nothing is there.
inline ::testing::AssertionResult RemoveLink(const std::string& link) {
  if (::unlink(winpath::ToSlash(link).c_str()) != 0 && errno != ENOENT) {
    return ::testing::AssertionFailure() << "unlink " << link << ": " << std::strerror(errno);
  }
  return ::testing::AssertionSuccess();
}

#endif

// A link that a test made, removed as the link (RemoveLink) when it goes. Declare it after the
// test's temporary folders, so that it goes before them.
struct LinkAt {
  std::string path;

  explicit LinkAt(std::string at) : path(std::move(at)) {}
  LinkAt(const LinkAt&) = delete;
  LinkAt& operator=(const LinkAt&) = delete;
  ~LinkAt() { EXPECT_TRUE(RemoveLink(path)) << "the link stays: " << path; }
};

}  // namespace quorvel::testing
