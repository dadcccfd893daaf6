// The file-system layer against files that another process holds for a while (the test scanner,
// testing/scanner_win.cpp) and against refusals that cannot pass: what is retried, for how long,
// and what fails at once.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "internal/cmdline/cmdline.h"
#include "internal/common/system_error_win.h"
#include "internal/common/utf.h"
#include "internal/fs/fs.h"
#include "testing/test_temp_dir.h"

namespace quorvel::fs {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An open's outcome as a Status (the file closed at once).
Status Opened(Result<File> file) {
  if (!file) {
    return std::unexpected(file.error());
  }
  return {};
}

// The scanner holding one file; its exit status once it has let go.
struct Hold {
  PROCESS_INFORMATION info{};

  DWORD Wait() {
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 60'000), WAIT_OBJECT_0);
    DWORD status = 0;
    GetExitCodeProcess(info.hProcess, &status);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    info = {};
    return status;
  }
  ~Hold() {
    if (info.hProcess != nullptr) {
      Wait();
    }
  }
};

// Starts the scanner on path with the sharing letters share for ms, and returns once it holds
// the file (its --ready mark exists).
void StartHold(Hold& hold, const std::string& path, const std::string& share, int ms,
               const TestTempDir& dir) {
  const std::string ready = dir / ("ready-" + std::to_string(Clock::now().time_since_epoch().count()));
  const std::vector<std::u16string> words = {
      Utf8ToUtf16(QUORVEL_SCANNER_EXE), u"--ready", Utf8ToUtf16(ready), Utf8ToUtf16(share),
      Utf8ToUtf16(std::to_string(ms)), Utf8ToUtf16(path)};
  std::u16string line = cmdline::Join(words);
  STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW)};
  ASSERT_TRUE(CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr,
                             FALSE, 0, nullptr, nullptr, &startup, &hold.info));
  const auto deadline = Clock::now() + 30s;
  while (!Stat(ready)) {
    ASSERT_LT(Clock::now(), deadline) << "the scanner never held " << path;
    ASSERT_EQ(WaitForSingleObject(hold.info.hProcess, 1), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the scanner ended before it held " << path;
  }
}

// A file held for a moment by another program: each operation waits for it and then succeeds.
// (A name pending deletion has a test of its own below.)
TEST(FsRetryWinTest, OperationsWaitOutAShortHold) {
  struct Case {
    const char* name;
    const char* held;   // the file the scanner holds
    const char* share;  // its sharing letters
    std::function<Status(const TestTempDir&)> op;
  };
  const std::vector<Case> cases = {
      {"rename of a file held without delete sharing", "a", "rw",
       [](const TestTempDir& d) { return Rename(d / "a", d / "b"); }},
      {"rename onto a file held open", "b", "rwd",
       [](const TestTempDir& d) { return Rename(d / "a", d / "b"); }},
      {"removal of a file held without delete sharing", "a", "rw",
       [](const TestTempDir& d) { return Remove(d / "a"); }},
      {"truncation of a file held without write sharing", "a", "r",
       [](const TestTempDir& d) { return Opened(Create(d / "a")); }},
      {"open for appending of a file held without sharing", "a", "-",
       [](const TestTempDir& d) { return Opened(OpenAppend(d / "a")); }},
  };
  for (const Case& c : cases) {
    TestTempDir dir;
    WriteTestFile(dir / "a", "new");
    WriteTestFile(dir / "b", "old");
    Hold hold;
    StartHold(hold, dir / c.held, c.share, 400, dir);
    const Status done = c.op(dir);
    EXPECT_TRUE(done) << c.name << ": " << done.error().message;
    EXPECT_EQ(hold.Wait(), 0u) << c.name;
  }
}

// A backup deleted while a scanner still has it open stays as a name pending deletion until the
// scanner lets go, and a rename onto that name is refused meanwhile (Windows: "access denied" with
// STATUS_DELETE_PENDING; Wine: with STATUS_ACCESS_DENIED, told apart as a file held open). The
// rename waits for the last handle and then takes the name.
TEST(FsRetryWinTest, RenameOntoANamePendingDeletionWaitsForItsLastHandle) {
  TestTempDir dir;
  WriteTestFile(dir / "a", "new");
  WriteTestFile(dir / "b", "old");
  const std::u16string held = Utf8ToUtf16(dir / "b");
  HANDLE scanner =
      CreateFileW(reinterpret_cast<const wchar_t*>(held.c_str()), GENERIC_READ | DELETE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  0, nullptr);
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
  FILE_DISPOSITION_INFO dispose{.DeleteFile = TRUE};
  ASSERT_TRUE(SetFileInformationByHandle(scanner, FileDispositionInfo, &dispose, sizeof dispose));
  std::thread letGo([scanner] {
    std::this_thread::sleep_for(400ms);
    CloseHandle(scanner);
  });
  const Status renamed = Rename(dir / "a", dir / "b");
  letGo.join();
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(ReadTestFile(dir / "b").value_or(""), "new");
  EXPECT_FALSE(Stat(dir / "a"));
}

// A hold longer than the retry lasts: the operation gives up after kTransientRetry with the
// system's sharing error, before the hold ends.
TEST(FsRetryWinTest, AHoldLongerThanTheRetryFailsWithTheSharingError) {
  TestTempDir dir;
  WriteTestFile(dir / "a", "held");
  Hold hold;
  constexpr int kHold = 8000;
  StartHold(hold, dir / "a", "rw", kHold, dir);
  const auto start = Clock::now();
  const Status renamed = Rename(dir / "a", dir / "b");
  const auto took = Clock::now() - start;
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().systemCode, static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(renamed.error().message,
            "rename " + (dir / "a") + " " + (dir / "b") + ": " + Win32ErrorText(ERROR_SHARING_VIOLATION));
  EXPECT_GE(took, kTransientRetry);
  EXPECT_LT(took, std::chrono::milliseconds(kHold));
  EXPECT_TRUE(Stat(dir / "a"));
}

// Refusals that no wait cures come back at once, however long the retry could last: a missing
// file, a directory where a file is to be ("access denied" that no one holds), a name taken by a
// directory; and RemoveNow never waits, not even for a held file.
TEST(FsRetryWinTest, RefusalsThatCannotPassFailAtOnce) {
  TestTempDir dir;
  WriteTestFile(dir / "plain", "x");
  ASSERT_TRUE(MkdirAll(dir / "sub\\inner"));
  WriteTestFile(dir / "held", "x");
  Hold hold;
  StartHold(hold, dir / "held", "rw", 6000, dir);
  struct Case {
    const char* name;
    std::function<Status()> op;
  };
  const std::vector<Case> cases = {
      {"remove missing", [&] { return Remove(dir / "missing"); }},
      {"rename missing", [&] { return Rename(dir / "missing", dir / "b"); }},
      {"append to missing", [&] { return Opened(OpenAppend(dir / "missing")); }},
      {"create over a directory", [&] { return Opened(Create(dir / "sub")); }},
      {"remove a directory that is not empty", [&] { return Remove(dir / "sub"); }},
      {"rename onto a directory", [&] { return Rename(dir / "plain", dir / "sub"); }},
      {"remove now a held file", [&] { return RemoveNow(dir / "held"); }},
  };
  for (const Case& c : cases) {
    const auto start = Clock::now();
    const Status done = c.op();
    const auto took = Clock::now() - start;
    EXPECT_FALSE(done) << c.name;
    EXPECT_LT(took, kTransientRetry) << c.name << ": " << (done ? "" : done.error().message);
  }
  EXPECT_EQ(hold.Wait(), 0u);
}

}  // namespace
}  // namespace quorvel::fs
