// Starts the recorder test program through Start and reads back what it saw.
#include "internal/process/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
extern char** environ;
#endif

#include "internal/common/utf.h"
#include "internal/common/winpath.h"
#include "internal/fs/test_temp_dir.h"
#include "internal/process/environment.h"
#include "testing/recorder.h"

namespace quorvel::process {
namespace {

using testing::Record;

std::vector<std::u16string> OwnEnvironment() {
  std::vector<std::u16string> entries;
#ifdef _WIN32
  wchar_t* block = GetEnvironmentStringsW();
  entries = ParseEnvironmentBlock(reinterpret_cast<const char16_t*>(block));
  FreeEnvironmentStringsW(block);
#else
  for (char** entry = environ; *entry != nullptr; ++entry) {
    entries.push_back(Utf8ToUtf16(*entry));
  }
#endif
  return entries;
}

// Sets (or, for nullptr, removes) a variable of this process.
void SetVariable(const char* name, const char* value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name, value);
#else
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
#endif
}

std::optional<Record> WaitForRecord(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::optional<Record> record = testing::ReadRecordFile(path)) {
      return record;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::u16string Upper(std::u16string_view text) {
  std::u16string upper(text);
  for (char16_t& c : upper) {
    if (c >= u'a' && c <= u'z') {
      c = static_cast<char16_t>(c - u'a' + u'A');
    }
  }
  return upper;
}

std::u16string NameOf(const std::u16string& entry) {
  return Upper(entry.substr(0, entry.find(u'=', 1)));
}

// Wine takes its own variables (WINE*, SystemDrive, SystemRoot) out of every environment handed
// to a new process, puts them back at the end and sets SystemRoot itself; those are left out of
// the comparison of order.
bool SetBySystem(const std::u16string& entry) {
  const std::u16string name = NameOf(entry);
  return name.starts_with(u"WINE") || name == u"SYSTEMDRIVE" || name == u"SYSTEMROOT";
}

// Empty when every entry of part that the system does not set appears in whole in the same
// order (others may come between); otherwise the first entry of part that does not.
std::string MissingInOrder(const std::vector<std::u16string>& whole,
                           const std::vector<std::u16string>& part) {
  size_t next = 0;
  const auto skip = [&] {
    while (next < part.size() && SetBySystem(part[next])) {
      ++next;
    }
  };
  skip();
  for (const std::u16string& entry : whole) {
    if (next < part.size() && entry == part[next]) {
      ++next;
      skip();
    }
  }
  return next == part.size() ? std::string() : Utf16ToUtf8(part[next]);
}

// The value of SYSTEMROOT (any case) in entries, or nullopt.
std::optional<std::u16string> SystemRootOf(const std::vector<std::u16string>& entries) {
  for (const std::u16string& entry : entries) {
    if (NameOf(entry) == u"SYSTEMROOT") {
      return entry.substr(entry.find(u'=', 1) + 1);
    }
  }
  return std::nullopt;
}

bool UnderWine(const std::vector<std::u16string>& entries) {
  return std::ranges::any_of(entries, [](const std::u16string& entry) {
    return NameOf(entry) == u"WINELOADER";
  });
}

TEST(Start, TheProgramSeesItsArgumentsDirectoryEnvironmentAndNullStreams) {
  const fs::TestTempDir dir;
  SetVariable("QUORVEL_PROCESS_TEST_B", "second");
  SetVariable("QUORVEL_PROCESS_TEST_A", "first value");
  Command cmd;
  cmd.program = QUORVEL_RECORDER;
  cmd.argv = {u"recorder",
              u"",
              u"two words",
              u"tab\there",
              u"quote\"inside",
              u"\"",
              u"back\\slash",
              u"trailing\\",
              u"trailing blank\\",
              u"\\\\\"",
              u"-repo=a/b",
              u"--",
              u"\u00fcnic\u00f6de \U0001F600"};
  cmd.workingDir = dir.path;
  const std::vector<std::u16string> own = OwnEnvironment();

  ASSERT_TRUE(Start(cmd)) << Start(cmd).error().message;
  const std::optional<Record> record = WaitForRecord(dir / "record.txt");
  ASSERT_TRUE(record) << "no record from " << cmd.program;

  EXPECT_EQ(record->argv, cmd.argv);
  EXPECT_EQ(Utf16ToUtf8(record->workingDir), dir.path);
  EXPECT_EQ(MissingInOrder(record->environment, own), "");
  EXPECT_TRUE(SystemRootOf(record->environment));
  EXPECT_EQ(record->input, (testing::StdStream{"null", true, false}));
  EXPECT_EQ(record->output, (testing::StdStream{"null", false, true}));
  EXPECT_EQ(record->error, (testing::StdStream{"null", false, true}));
}

TEST(Start, AnEmptySystemRootIsAddedWhenTheOwnEnvironmentHasNone) {
  const fs::TestTempDir dir;
  for (const char* name : {"SYSTEMROOT", "SystemRoot", "systemroot"}) {
    SetVariable(name, nullptr);
  }
  const std::vector<std::u16string> own = OwnEnvironment();
  ASSERT_FALSE(SystemRootOf(own));
  ASSERT_TRUE(Start(Command{QUORVEL_RECORDER, {u"recorder"}, dir.path}));
  const std::optional<Record> record = WaitForRecord(dir / "record.txt");
  ASSERT_TRUE(record);
  EXPECT_EQ(MissingInOrder(record->environment, own), "");
  if (UnderWine(record->environment)) {
    // Wine puts in a SystemRoot of its own whatever the block held.
    EXPECT_TRUE(SystemRootOf(record->environment));
  } else {
    EXPECT_EQ(record->environment.back(), u"SYSTEMROOT=");
  }
}

TEST(Start, FailuresNameTheOperationAndThePath) {
  const fs::TestTempDir dir;
  struct Case {
    const char* name;
    std::string program;
    std::string workingDir;
    std::string wantPrefix;
  };
  const std::string missingProgram = dir / "missing.exe";
  const std::string missingDir = dir / "no such dir";
  const Case cases[] = {
      {"missing program", missingProgram, dir.path, "fork/exec " + missingProgram + ": "},
      {"directory as program", dir.path, dir.path, "fork/exec " + dir.path + ": "},
      {"missing working directory", QUORVEL_RECORDER, missingDir, "chdir " + missingDir + ": "},
      {"NUL in the program", std::string("a\0b", 3), dir.path, "fork/exec "},
  };
  for (const Case& c : cases) {
    Command cmd{c.program, {u"x"}, c.workingDir};
    const Status started = Start(cmd);
    ASSERT_FALSE(started) << c.name;
    const std::string& message = started.error().message;
    EXPECT_TRUE(message.starts_with(c.wantPrefix)) << c.name << ": " << message;
    EXPECT_GT(message.size(), c.wantPrefix.size()) << c.name << ": no reason in " << message;
  }
}

}  // namespace
}  // namespace quorvel::process
