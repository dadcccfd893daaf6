// Symbolic links made by a test, on every platform the tests run on.
//
// Host: symlink(2). Windows: CreateSymbolicLinkW (unprivileged, so developer mode is needed).
// Wine 8 cannot make a link itself: CreateSymbolicLinkW returns TRUE and creates nothing, and a
// link there is the host's symbolic link. Measured (wine-8.0): CreateProcessW of the host's ln by
// its DOS name (wine_get_dos_file_name("/bin/ln"), Z:\bin\ln) runs it as a Unix process, with the
// Windows command line split into its arguments; the call returns no process handle (hProcess is
// null), so the program's end cannot be waited for, and MakeLink waits until the link shows
// instead. A CTest fixture that makes the links on the host before the test would work too, but
// would fix every link's place outside the test that uses it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>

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

// Makes link (which must not exist) a symbolic link to the existing file or directory target;
// both are absolute Windows paths.
inline ::testing::AssertionResult MakeLink(const std::string& target, const std::string& link) {
  const std::wstring wideTarget = WideFromUtf8(target);
  const std::wstring wideLink = WideFromUtf8(link);
  const DWORD attributes = GetFileAttributesW(wideTarget.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return ::testing::AssertionFailure() << "no link to the missing " << target;
  }
  if (GetFileAttributesW(wideLink.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return ::testing::AssertionFailure() << link << " exists already";
  }
  if (!UnderWine()) {
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    }
    if (!CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(), flags)) {
      return ::testing::AssertionFailure()
             << "CreateSymbolicLinkW " << link << ": error " << GetLastError();
    }
    return ::testing::AssertionSuccess();
  }
  const auto unixName = WineExport<WineUnixName>(L"kernel32.dll", "wine_get_unix_file_name");
  const auto dosName = WineExport<WineDosName>(L"kernel32.dll", "wine_get_dos_file_name");
  const char* unixTarget = unixName(wideTarget.c_str());
  const char* unixLink = unixName(wideLink.c_str());
  const wchar_t* ln = dosName("/bin/ln");
  if (unixTarget == nullptr || unixLink == nullptr || ln == nullptr) {
    return ::testing::AssertionFailure() << "no host name for " << target << " or " << link;
  }
  // -n: a link to a directory in place of link would otherwise get the new link inside it.
  const std::vector<std::u16string> words = {u"ln", u"-s", u"-n", u"--", Utf8ToUtf16(unixTarget),
                                             Utf8ToUtf16(unixLink)};
  std::u16string commandLine = cmdline::Join(words);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(ln, reinterpret_cast<wchar_t*>(commandLine.data()), nullptr, nullptr, FALSE,
                      0, nullptr, nullptr, &startup, &started)) {
    return ::testing::AssertionFailure() << "CreateProcessW /bin/ln: error " << GetLastError();
  }
  // Handles only if a later Wine returns them.
  if (started.hProcess != nullptr) CloseHandle(started.hProcess);
  if (started.hThread != nullptr) CloseHandle(started.hThread);
  // The host's ln takes a few milliseconds; the bound only ends a run in which it failed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (GetFileAttributesW(wideLink.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (std::chrono::steady_clock::now() > deadline) {
      return ::testing::AssertionFailure() << "the host's ln made no " << link << " in 30 s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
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

#endif

}  // namespace quorvel::testing
