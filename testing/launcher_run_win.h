// Running the real launcher (and the stand-in applications) under Wine from a test: a program
// started with its standard error in a file, the install directory as a map of files, the
// launcher's log messages and the stand-in's record of its start. Windows tests only.
#pragma once

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/cmdline/cmdline.h"
#include "internal/common/utf.h"
#include "internal/install/install_record.h"
#include "testing/test_temp_dir.h"

namespace quorvel::testing {

using Files = std::map<std::string, std::string>;

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(fs::PathFromUtf8(path), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void WriteAll(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(fs::PathFromUtf8(path).parent_path());
  std::ofstream(fs::PathFromUtf8(path), std::ios::binary | std::ios::trunc) << content;
}

// Every entry below root as "relative/path" -> content ("" and a trailing "/" for directories).
inline Files Tree(const std::string& root) {
  Files files;
  const std::filesystem::path base = fs::PathFromUtf8(root);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
    const std::string name = fs::Utf8FromPath(std::filesystem::relative(entry.path(), base).generic_u8string());
    files[entry.is_directory() ? name + "/" : name] =
        entry.is_directory() ? "" : ReadAll(fs::Utf8FromPath(entry.path()));
  }
  // The installed-release record holds file identities that differ from run to run: shown by
  // the tag it names.
  if (auto record = files.find("update/.installed"); record != files.end()) {
    const std::optional<install::InstalledRelease> parsed = install::ParseInstalled(record->second);
    record->second = parsed ? "record of " + parsed->tag : "no record";
  }
  // The launcher's log file (tested in launcher_win_test) is left out, and so is an update
  // folder that holds nothing else: what an update leaves is the rest.
  if (files.erase("update/launcher.log") > 0 &&
      std::none_of(files.begin(), files.end(), [](const auto& f) {
        return f.first.starts_with("update/") && f.first != "update/";
      })) {
    files.erase("update/");
  }
  return files;
}

// The messages of the launcher's log lines, without their "YYYY/MM/DD HH:MM:SS " stamp.
inline std::vector<std::string> LogMessages(const std::string& stderrText) {
  std::vector<std::string> messages;
  std::istringstream in(stderrText);
  for (std::string line; std::getline(in, line);) {
    messages.push_back(line.size() > 20 && line[4] == '/' && line[13] == ':' ? line.substr(20)
                                                                             : line);
  }
  return messages;
}

struct Finished {
  DWORD exitCode = 0;
  std::string log;  // what the program wrote to standard error
  std::chrono::steady_clock::time_point end;
};

// A started program whose standard error goes to a file of its own.
struct Running {
  PROCESS_INFORMATION info{};
  std::string stderrPath;

  Finished Wait() {
    Finished done;
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 120'000), WAIT_OBJECT_0);
    done.end = std::chrono::steady_clock::now();
    GetExitCodeProcess(info.hProcess, &done.exitCode);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    done.log = ReadAll(stderrPath);
    return done;
  }
};

// Starts exe with args; env holds variables set for the child only (an empty value removes one).
inline Running Start(const std::string& exe, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const std::string& stderrPath) {
  std::vector<std::u16string> words = {Utf8ToUtf16(exe)};
  for (const std::string& arg : args) {
    words.push_back(Utf8ToUtf16(arg));
  }
  std::u16string commandLine = cmdline::Join(words);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const std::u16string errName = Utf8ToUtf16(stderrPath);
  HANDLE err = CreateFileW(reinterpret_cast<const wchar_t*>(errName.c_str()), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(err, INVALID_HANDLE_VALUE);

  // The child inherits this process's environment as it is when it starts.
  std::map<std::string, std::optional<std::u16string>> saved;
  for (const auto& [name, value] : env) {
    const std::u16string wname = Utf8ToUtf16(name);
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(wname.c_str()),
                                            buffer, 32768);
    saved[name] = n == 0 ? std::nullopt
                         : std::optional(std::u16string(reinterpret_cast<char16_t*>(buffer), n));
    const std::u16string wvalue = Utf8ToUtf16(value);
    SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(wname.c_str()),
                            value.empty() ? nullptr
                                          : reinterpret_cast<const wchar_t*>(wvalue.c_str()));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = err;
  startup.hStdError = err;
  Running running;
  running.stderrPath = stderrPath;
  const std::u16string program = Utf8ToUtf16(exe);
  auto create = [&] {
    return CreateProcessW(reinterpret_cast<const wchar_t*>(program.c_str()),
                          reinterpret_cast<wchar_t*>(commandLine.data()), nullptr, nullptr, TRUE,
                          0, nullptr, nullptr, &startup, &running.info);
  };
  BOOL ok = create();
  // Wine now and then loses a new process before the program's loader has even resolved its
  // imports (a loader failure after that is the process's exit status): CreateProcessW then fails
  // with ERROR_INTERNAL_ERROR, which Windows does not give here. Nothing of the program ran, so
  // it is started once more, and said so.
  if (!ok && GetLastError() == ERROR_INTERNAL_ERROR) {
    std::fprintf(stderr, "Wine lost %s while starting it; starting it once more\n", exe.c_str());
    ok = create();
  }
  EXPECT_TRUE(ok) << "CreateProcessW " << exe << ": " << GetLastError();
  for (const auto& [name, value] : saved) {
    const std::u16string wname = Utf8ToUtf16(name);
    SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(wname.c_str()),
                            value ? reinterpret_cast<const wchar_t*>(value->c_str()) : nullptr);
  }
  CloseHandle(err);
  CloseHandle(in);
  return running;
}

// What the stand-in application wrote when it started (stand_in_app_win.cpp).
struct Started {
  std::string version;
  std::vector<std::string> args;
};

// Waits for the stand-in's start file, complete; the launcher does not wait for the application.
inline std::optional<Started> WaitStarted(const std::string& path,
                                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text;
  while (!(text = ReadAll(path)).ends_with("\nend\n")) {
    if (std::chrono::steady_clock::now() > deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Started started;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  const std::string prefix = "quorvel ";
  started.version = line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size());
  while (std::getline(in, line) && line != "end") {
    started.args.push_back(line.substr(4));
  }
  return started;
}


}  // namespace quorvel::testing
