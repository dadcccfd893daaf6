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

namespace {

// Starts cmd; the started process's information (both handles open) in started.
Status StartProcess(const Command& cmd, PROCESS_INFORMATION& started) {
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
  const BOOL ok = CreateProcessW(
      AsWide(program), AsWide(commandLine), nullptr, nullptr,
      /*bInheritHandles=*/TRUE, EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
      environment.data(), workingDir.empty() ? nullptr : AsWide(workingDir), &startup.StartupInfo,
      &started);
  if (!ok) {
    return std::unexpected(ErrorFromWin32("fork/exec", programPath, GetLastError()));
  }
  return {};
}

}  // namespace

Status Start(const Command& cmd) {
  PROCESS_INFORMATION started{};
  TRY(StartProcess(cmd, started));
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return {};
}

Watched& Watched::operator=(Watched&& other) noexcept {
  if (this != &other) {
    if (native != -1) CloseHandle(reinterpret_cast<HANDLE>(native));
    native = other.native;
    other.native = -1;
  }
  return *this;
}

Watched::~Watched() {
  if (native != -1) CloseHandle(reinterpret_cast<HANDLE>(native));
}

Result<Watched> StartWatched(const Command& cmd) {
  PROCESS_INFORMATION started{};
  TRY(StartProcess(cmd, started));
  CloseHandle(started.hThread);
  return Watched(reinterpret_cast<std::intptr_t>(started.hProcess));
}

std::optional<std::uint32_t> WaitForExit(Watched& program, std::chrono::milliseconds limit) {
  const HANDLE process = reinterpret_cast<HANDLE>(program.native);
  DWORD status = 0;
  if (WaitForSingleObject(process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process, &status)) {
    return std::nullopt;
  }
  return status;
}

bool IsLoaderFailure(std::uint32_t status) {
  switch (status) {
    case 0xC0000135:  // STATUS_DLL_NOT_FOUND
    case 0xC0000138:  // STATUS_ORDINAL_NOT_FOUND
    case 0xC0000139:  // STATUS_ENTRYPOINT_NOT_FOUND
    case 0xC0000142:  // STATUS_DLL_INIT_FAILED
    case 0xC000007B:  // STATUS_INVALID_IMAGE_FORMAT
    case 0xC0000130:  // STATUS_INVALID_IMAGE_NOT_MZ
    case 0xC0000131:  // STATUS_INVALID_IMAGE_PROTECT
    case 0xC0000359:  // STATUS_INVALID_IMAGE_WIN_32
    case 0xC0000354:  // STATUS_INVALID_IMAGE_WIN_64
    case 0xC000012F:  // STATUS_INVALID_IMAGE_NE_FORMAT
      return true;
    default:
      return false;
  }
}

bool IsNotRunnable(const Error& error) {
  switch (error.systemCode) {
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
    case ERROR_INVALID_EXE_SIGNATURE:
    case ERROR_EXE_MARKED_INVALID:
    case ERROR_BAD_FORMAT:
      return true;
    default:
      return false;
  }
}

unsigned long OwnId() { return GetCurrentProcessId(); }

std::vector<std::u16string> OwnCommandLine() {
  const char16_t* line = AsUtf16(GetCommandLineW());
  return cmdline::Split(line == nullptr ? std::u16string_view() : std::u16string_view(line),
                        ExecutablePath().value_or(std::u16string()));
}

}  // namespace quorvel::process
