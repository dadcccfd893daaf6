// Win32 implementation of the process start and the own command line; nothing portable here.
#include "internal/process/process_win.h"

#include <memory>
#include <string>
#include <vector>

#include "internal/cmdline/cmdline.h"
#include "internal/common/env.h"
#include "internal/common/project_paths.h"
#include "internal/common/system_error_win.h"
#include "internal/common/utf.h"
#include "internal/common/win32_win.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#include "internal/process/environment.h"
#include "internal/process/process.h"
#include "internal/process/program_search.h"

namespace quorvel::process {
namespace {

bool HoldsNul(std::u16string_view text) { return text.find(u'\0') != std::u16string_view::npos; }

struct EnvironmentStrings {
  wchar_t* block = GetEnvironmentStringsW();
  EnvironmentStrings() = default;
  EnvironmentStrings(const EnvironmentStrings&) = delete;
  EnvironmentStrings& operator=(const EnvironmentStrings&) = delete;
  ~EnvironmentStrings() {
    if (block != nullptr) {
      FreeEnvironmentStringsW(block);
    }
  }
};

// The own environment at this moment, in its order, with the SYSTEMROOT rule applied.
std::u16string ChildEnvironmentBlock() {
  const EnvironmentStrings own;
  std::vector<std::u16string> entries =
      ParseEnvironmentBlock(AsUtf16(own.block));
  return MakeEnvironmentBlock(WithSystemRoot(std::move(entries)));
}

struct AttributeListDeleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
    DeleteProcThreadAttributeList(list);
    HeapFree(GetProcessHeap(), 0, list);
  }
};
using AttributeList = std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, AttributeListDeleter>;

void CloseIfOpen(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
  }
  handle = nullptr;
}

bool IsFile(const std::string& path) {
  const Result<fs::FileStatus> status = fs::Stat(path);
  return status && !status->isDirectory;
}

// The program that a bare name stands for. CreateProcessW would take the file of that name in
// the current directory; like the command search of a shell that refuses to run what it finds
// there implicitly, only the first match along PATH is used, and only when it is an absolute
// entry that leads to the same file as a match in the current directory, if there is one.
Result<std::string> SearchPath(const std::string& name) {
  const bool inCurrentDir = IsFile(name);
  for (const std::string& dir : SplitPathList(EnvironmentVariable("PATH").value_or(""))) {
    const std::string candidate = winpath::Join({dir, name});
    if (!IsFile(candidate)) continue;
    if (!winpath::IsAbsolute(dir) || (inCurrentDir && !fs::IsSameFile(candidate, name))) {
      return Fail(FoundInCurrentDirMessage(name));
    }
    return candidate;
  }
  return Fail(inCurrentDir ? FoundInCurrentDirMessage(name) : NotFoundMessage(name));
}

}  // namespace

NullStdHandles::~NullStdHandles() {
  CloseIfOpen(input);
  CloseIfOpen(output);
  CloseIfOpen(error);
}

Status OpenNullStdHandles(NullStdHandles& handles) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const auto open = [&](HANDLE& handle, DWORD access) -> Status {
    handle = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      handle = nullptr;
      return std::unexpected(ErrorFromWin32("open", "NUL", GetLastError()));
    }
    return {};
  };
  TRY(open(handles.input, GENERIC_READ));
  TRY(open(handles.output, GENERIC_WRITE));
  TRY(open(handles.error, GENERIC_WRITE));
  return {};
}

Status Start(const Command& cmd) {
  bool holdsNul = cmd.program.find('\0') != std::string::npos;
  for (const std::u16string& word : cmd.argv) {
    holdsNul = holdsNul || HoldsNul(word);
  }
  // A NUL would cut the text short for the system; refuse instead of starting something else.
  if (holdsNul) {
    return std::unexpected(ErrorFromWin32("fork/exec", cmd.program, ERROR_INVALID_PARAMETER));
  }
  std::string programPath = cmd.program;
  if (IsBareName(programPath) && !programPath.empty()) {
    programPath = TRY(SearchPath(programPath));
  }
  const std::u16string program = Utf8ToUtf16(programPath);

  std::u16string workingDir;
  if (!cmd.workingDir.empty()) {
    workingDir = Utf8ToUtf16(cmd.workingDir);
    if (HoldsNul(workingDir)) {
      return std::unexpected(ErrorFromWin32("chdir", cmd.workingDir, ERROR_INVALID_PARAMETER));
    }
    // CreateProcessW would report a missing directory with the program's name; test it first so
    // that the error names the directory.
    if (const Result<fs::FileStatus> status = fs::Stat(cmd.workingDir); !status) {
      return std::unexpected(ErrorFromWin32("chdir", cmd.workingDir, status.error().systemCode));
    }
  }

  NullStdHandles handles;
  TRY(OpenNullStdHandles(handles));
  std::array<HANDLE, 3> inherit = handles.InheritList();

  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  auto* raw = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, listSize));
  if (raw == nullptr) {
    return std::unexpected(ErrorFromWin32("fork/exec", programPath, ERROR_OUTOFMEMORY));
  }
  if (!InitializeProcThreadAttributeList(raw, 1, 0, &listSize)) {
    const DWORD code = GetLastError();
    HeapFree(GetProcessHeap(), 0, raw);
    return std::unexpected(ErrorFromWin32("fork/exec", programPath, code));
  }
  const AttributeList attributes(raw);
  if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                 inherit.data(), sizeof(HANDLE) * inherit.size(), nullptr,
                                 nullptr)) {
    return std::unexpected(ErrorFromWin32("fork/exec", programPath, GetLastError()));
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles.input;
  startup.StartupInfo.hStdOutput = handles.output;
  startup.StartupInfo.hStdError = handles.error;
  startup.lpAttributeList = attributes.get();

  // CreateProcessW may write into the command line, so it gets a copy of its own.
  std::u16string commandLine = cmdline::Join(cmd.argv);
  std::u16string environment = ChildEnvironmentBlock();
  PROCESS_INFORMATION started{};
  const BOOL ok = CreateProcessW(
      AsWide(program), AsWide(commandLine), nullptr, nullptr,
      /*bInheritHandles=*/TRUE, EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
      environment.data(), workingDir.empty() ? nullptr : AsWide(workingDir), &startup.StartupInfo,
      &started);
  if (!ok) {
    return std::unexpected(ErrorFromWin32("fork/exec", programPath, GetLastError()));
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return {};
}

unsigned long OwnId() { return GetCurrentProcessId(); }

std::vector<std::u16string> OwnCommandLine() {
  const char16_t* line = AsUtf16(GetCommandLineW());
  return cmdline::Split(line == nullptr ? std::u16string_view() : std::u16string_view(line),
                        ExecutablePath().value_or(std::u16string()));
}

}  // namespace quorvel::process
