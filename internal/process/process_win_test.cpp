// The handles a started program inherits, checked in code: Wine accepts inherit lists that
// Windows refuses (non-inheritable or repeated handles), so the child's view alone proves little.
#include "internal/process/process_win.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "internal/common/utf.h"
#include "internal/process/process.h"
#include "testing/recorder.h"
#include "testing/test_temp_dir.h"

namespace quorvel::process {
namespace {

TEST(NullStdHandles, ThreeDistinctInheritableNullDevices) {
  NullStdHandles handles;
  ASSERT_TRUE(OpenNullStdHandles(handles));
  const auto list = handles.InheritList();
  EXPECT_NE(list[0], list[1]);
  EXPECT_NE(list[0], list[2]);
  EXPECT_NE(list[1], list[2]);
  for (HANDLE handle : list) {
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(handle, &flags));
    EXPECT_TRUE(flags & HANDLE_FLAG_INHERIT);
    EXPECT_EQ(GetFileType(handle), static_cast<DWORD>(FILE_TYPE_CHAR));
  }
  char byte = 'x';
  DWORD done = 0;
  EXPECT_TRUE(ReadFile(handles.input, &byte, 1, &done, nullptr));
  EXPECT_FALSE(WriteFile(handles.input, &byte, 1, &done, nullptr));
  for (HANDLE output : {handles.output, handles.error}) {
    EXPECT_TRUE(WriteFile(output, &byte, 1, &done, nullptr));
    EXPECT_FALSE(ReadFile(output, &byte, 1, &done, nullptr));
  }
}

}  // namespace
}  // namespace quorvel::process

namespace quorvel::process {
namespace {

// Runs body with the current directory and PATH set as given, then puts both back.
struct CurrentDirAndPath {
  std::wstring oldDir;
  std::wstring oldPath;
  CurrentDirAndPath(const std::string& dir, const std::string& path) {
    oldDir.resize(32768);
    oldDir.resize(GetCurrentDirectoryW(32768, oldDir.data()));
    oldPath.resize(32768);
    oldPath.resize(GetEnvironmentVariableW(L"PATH", oldPath.data(), 32768));
    SetCurrentDirectoryW(reinterpret_cast<const wchar_t*>(Utf8ToUtf16(dir).c_str()));
    SetEnvironmentVariableW(L"PATH", reinterpret_cast<const wchar_t*>(Utf8ToUtf16(path).c_str()));
  }
  ~CurrentDirAndPath() {
    SetCurrentDirectoryW(oldDir.c_str());
    SetEnvironmentVariableW(L"PATH", oldPath.c_str());
  }
};

// The install directory unknown, the launcher starts the bare name "quorvel.exe" in ".": a file
// of that name in the current directory alone is not run, only one that PATH leads to.
TEST(StartBareName, RunsOnlyWhatPathLeadsTo) {
  const fs::TestTempDir temp;
  const std::string here = temp / "here";
  const std::string elsewhere = temp / "elsewhere";
  const std::string empty = temp / "empty";
  for (const std::string& dir : {here, elsewhere, empty}) {
    std::filesystem::create_directory(fs::PathFromUtf8(dir));
  }
  for (const std::string& dir : {here, elsewhere}) {
    ASSERT_TRUE(CopyFileW(reinterpret_cast<const wchar_t*>(Utf8ToUtf16(QUORVEL_RECORDER).c_str()),
                          reinterpret_cast<const wchar_t*>(
                              Utf8ToUtf16(dir + "\\quorvel.exe").c_str()),
                          FALSE));
  }
  const std::string dotError =
      "exec: \"quorvel.exe\": cannot run executable found relative to current directory";
  struct Case {
    const char* name;
    std::string cwd;
    std::string path;
    std::string wantError;  // empty: started, and the record lands in the current directory
  };
  const Case cases[] = {
      {"only in the current directory", here, empty, dotError},
      {"PATH leads to the same file", here, empty + ";" + here, ""},
      {"PATH leads to another file first", here, elsewhere + ";" + here, dotError},
      {"found by a relative PATH entry", here, ".", dotError},
      {"not in the current directory, found along PATH", empty, "\"" + elsewhere + "\"", ""},
      {"nowhere", empty, empty,
       "exec: \"quorvel.exe\": executable file not found in %PATH%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string record = c.cwd + "\\record.txt";
    DeleteFileW(reinterpret_cast<const wchar_t*>(Utf8ToUtf16(record).c_str()));
    Status started;
    {
      const CurrentDirAndPath scope(c.cwd, c.path);
      started = Start(Command{"quorvel.exe", {u"quorvel.exe"}, "."});
    }
    if (c.wantError.empty()) {
      ASSERT_TRUE(started) << started.error().message;
      EXPECT_TRUE(testing::WaitForRecord(record));
    } else {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error().message, c.wantError);
    }
  }
}

}  // namespace
}  // namespace quorvel::process
