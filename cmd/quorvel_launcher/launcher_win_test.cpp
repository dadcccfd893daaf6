// The built launcher under Wine, end to end: a fresh install directory with quorvel_launcher.exe
// and the recorder as quorvel.exe, the launcher started by CreateProcessW with a raw command line
// of the test's own (Wine keeps that line as given; from the Unix side it would rebuild it), its
// standard error read through a pipe, and the recorder's record read back.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "internal/buildinfo/buildinfo.h"
#include "internal/common/text.h"
#include "internal/common/utf.h"
#include "internal/common/win32_win.h"
#include "internal/process/environment.h"
#include "testing/recorder.h"
#include "testing/test_temp_dir.h"

namespace quorvel::launcher {
namespace {

using namespace std::chrono_literals;
using quorvel::testing::Record;
using quorvel::testing::StdStream;

std::u16string U16(std::string_view utf8) { return Utf8ToUtf16(utf8); }

// Build outputs come as Unix paths; Wine shows "/" as drive Z:.
std::string WinePath(std::string_view unixPath) {
  std::string path = "Z:";
  path += unixPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  explicit Handle(HANDLE h) : value(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  void Close() {
    if (value != nullptr && value != INVALID_HANDLE_VALUE) CloseHandle(value);
    value = nullptr;
  }
};

// An install directory whose name holds a blank and a non-ASCII letter, below a fresh temporary
// directory that also takes the record and the hold file.
struct Install {
  fs::TestTempDir temp;
  std::string dir = temp / "inst \xC3\xBC";
  std::string launcher = dir + "\\quorvel_launcher.exe";
  std::string app = dir + "\\quorvel.exe";
  std::string record = temp / "record.txt";
  std::string hold = temp / "hold";

  enum class App { Recorder, Missing, Directory };
  explicit Install(App kind = App::Recorder, const char* build = QUORVEL_LAUNCHER) {
    std::filesystem::create_directories(fs::PathFromUtf8(dir));
    Copy(WinePath(build), launcher);
    if (kind == App::Recorder) Copy(WinePath(QUORVEL_RECORDER), app);
    if (kind == App::Directory) std::filesystem::create_directory(fs::PathFromUtf8(app));
  }
  ~Install() { Release(); }

  // Lets a recorder that waits for the hold file exit, and waits until it has taken the file
  // away (it has then let go of the directory, which can be removed).
  void Release() const {
    const std::u16string path = U16(hold);
    Handle(CreateFileW(AsWide(path), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr));
    if (!testing::ReadRecordFile(record)) return;  // no recorder ran
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (GetFileAttributesW(AsWide(path)) != INVALID_FILE_ATTRIBUTES &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
  }

  static void Copy(const std::string& from, const std::string& to) {
    ASSERT_TRUE(CopyFileW(AsWide(U16(from)), AsWide(U16(to)), FALSE))
        << "copy " << from << " -> " << to << ": " << GetLastError();
  }
};

struct Outcome {
  DWORD exitCode = 0;
  std::string stderrText;
  bool stderrClosed = false;  // the pipe reached its end once the launcher had exited
};

// The whole command line for the launcher: its quoted path, then the raw arguments.
std::u16string LineFor(const Install& install, std::u16string_view rawArgs) {
  std::u16string line = u"\"";
  line += U16(install.launcher);
  line += u'"';
  if (!rawArgs.empty()) {
    line += u' ';
    line += rawArgs;
  }
  return line;
}

// Starts the launcher with exactly commandLine, the own environment plus extra (in that order)
// and NUL as input, waits for it and reads its standard error to the end.
Outcome RunLauncher(const Install& install, std::u16string commandLine,
                    const std::vector<std::u16string>& extra = {}) {
  Outcome outcome;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 1 << 16)) {
    ADD_FAILURE() << "CreatePipe: " << GetLastError();
    return outcome;
  }
  Handle reader(readEnd), writer(writeEnd);
  SetHandleInformation(reader.value, HANDLE_FLAG_INHERIT, 0);
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                         OPEN_EXISTING, 0, nullptr));

  std::vector<std::u16string> environment = testing::OwnEnvironment();
  // A request that the update step sends goes to a proxy port that refuses it at once, so no
  // test reaches the network; an update with -repo= given sends none at all.
  environment.push_back(u"HTTPS_PROXY=127.0.0.1:1");
  environment.push_back(u"NO_PROXY=");
  environment.insert(environment.end(), extra.begin(), extra.end());
  environment.push_back(U16("QUORVEL_RECORD=" + install.record));
  environment.push_back(U16("QUORVEL_RECORD_HOLD=" + install.hold));
  std::u16string block = process::MakeEnvironmentBlock(environment);

  HANDLE inherit[2] = {nul.value, writer.value};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  InitializeProcThreadAttributeList(attributes, 1, 0, &size);
  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                            sizeof inherit, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.value;
  startup.StartupInfo.hStdOutput = writer.value;
  startup.StartupInfo.hStdError = writer.value;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION started{};
  const std::u16string launcher = U16(install.launcher);
  const BOOL ok = CreateProcessW(AsWide(launcher), reinterpret_cast<wchar_t*>(commandLine.data()),
                                 nullptr, nullptr, TRUE,
                                 EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                                 block.data(), nullptr, &startup.StartupInfo, &started);
  DeleteProcThreadAttributeList(attributes);
  if (!ok) {
    ADD_FAILURE() << "CreateProcessW " << install.launcher << ": " << GetLastError();
    return outcome;
  }
  Handle process(started.hProcess), thread(started.hThread);
  writer.Close();
  nul.Close();
  if (WaitForSingleObject(process.value, 30000) != WAIT_OBJECT_0) {
    TerminateProcess(process.value, 99);
    ADD_FAILURE() << "launcher did not exit";
  }
  GetExitCodeProcess(process.value, &outcome.exitCode);

  // The launcher has exited; if the application (held open by the hold file) had inherited the
  // pipe, its end would not come.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    DWORD available = 0;
    if (!PeekNamedPipe(reader.value, nullptr, 0, nullptr, &available, nullptr)) {
      outcome.stderrClosed = GetLastError() == ERROR_BROKEN_PIPE;
      break;
    }
    if (available == 0) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    std::string chunk(available, '\0');
    DWORD got = 0;
    if (!ReadFile(reader.value, chunk.data(), available, &got, nullptr)) break;
    outcome.stderrText.append(chunk.data(), got);
  }
  return outcome;
}

// The usage text of a launcher whose defaults are this build's stamps.
std::string ExpectedUsage(std::string_view programName) {
  return "Usage of " + std::string(programName) +
         ":\n"
         "  -asset string\n"
         "    \trelease asset name (default " +
         GoQuote(buildinfo::DefaultAsset) +
         ")\n"
         "  -base-url string\n"
         "    \tGitea base URL (default " +
         GoQuote(buildinfo::DefaultBaseURL) +
         ")\n"
         "  -repo string\n"
         "    \towner/repo (default " +
         GoQuote(buildinfo::DefaultRepo) + ")\n";
}

// A fatal log line: local date and time, a blank, the message, one line break.
bool IsLogLine(const std::string& text, const std::string& messagePrefix) {
  static const std::regex stamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  return std::regex_search(text, stamp) && text.substr(20).starts_with(messagePrefix) &&
         text.ends_with("\n") && text.find('\n') == text.size() - 1;
}

TEST(LauncherArguments, ReachTheApplicationWordForWord) {
  struct Case {
    const char* name;
    std::u16string rawArgs;  // after the launcher's quoted path and a blank
    std::vector<std::u16string> want;
  };
  const Case cases[] = {
      {"own options handed on", u"-asset x.zip notes.txt", {u"-asset", u"x.zip", u"notes.txt"}},
      {"double dash and what follows", u"-- -verbose", {u"--", u"-verbose"}},
      {"unparsed after a file name", u"notes.txt -verbose", {u"notes.txt", u"-verbose"}},
      {"option values that look like options", u"-asset -x --base-url=https://h -repo=",
       {u"-asset", u"-x", u"--base-url=https://h", u"-repo="}},
      {"empty and blank arguments", uR"("" "  " "a b" "	")", {u"", u"  ", u"a b", u"\t"}},
      {"runs of blanks and tabs separate once", u"  a \t  b\t", {u"a", u"b"}},
      {"backslashes literal unless before a quote", uR"(a\b c\\ d\\\ \\server\share\)",
       {uR"(a\b)", uR"(c\\)", uR"(d\\\)", uR"(\\server\share\)"}},
      {"escaped quotes", uR"(\" a\"b "c\"d" e\\"f g" "h\\")",
       {u"\"", u"a\"b", u"c\"d", uR"(e\f g)", uR"(h\)"}},
      {"two quotes inside quotes: one quote, section closed", uR"("a""b c "x""")",
       {u"a\"b", u"c", u"x\""}},
      {"Unicode", u"\u00fcml\u00e4ut \u65e5\u672c \U0001F600", {u"\u00fcml\u00e4ut", u"\u65e5\u672c", u"\U0001F600"}},
      {"unpaired surrogates unchanged", u"a\xD800z \xDC00", {u"a\xD800z", u"\xDC00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Install install;
    // -repo= turns the update step off, and is handed on like every other argument.
    const Outcome outcome = RunLauncher(install, LineFor(install, u"-repo= " + c.rawArgs));
    EXPECT_EQ(outcome.exitCode, 0u);
    EXPECT_EQ(outcome.stderrText, "");
    const std::optional<Record> record = testing::WaitForRecord(install.record);
    ASSERT_TRUE(record);
    std::vector<std::u16string> want = {U16(install.app), u"-repo="};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(record->argv, want);
  }
}

// Lines of text, each with its line break.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t begin = 0; begin < text.size();) {
    const size_t end = text.find('\n', begin);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(begin, next - begin));
    begin = next;
  }
  return lines;
}

TEST(LauncherArguments, NoArguments) {
  // The update step runs with the defaults (its request refused by the test's proxy) and logs
  // its failure; the start goes on.
  const Install install;
  const Outcome outcome = RunLauncher(install, LineFor(install, u""));
  EXPECT_EQ(outcome.exitCode, 0u);
  const std::vector<std::string> lines = Lines(outcome.stderrText);
  ASSERT_EQ(lines.size(), 1u) << outcome.stderrText;
  EXPECT_TRUE(IsLogLine(lines[0], "auto update skipped: ")) << lines[0];
  const std::optional<Record> record = testing::WaitForRecord(install.record);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->argv, std::vector<std::u16string>{U16(install.app)});
  // The application's command line holds only its own path (quoted: it has a blank).
  std::u16string quoted = u"\"";
  quoted += U16(install.app);
  quoted += u'"';
  EXPECT_EQ(record->commandLine, quoted);
}

TEST(LauncherArguments, CommandLineWithoutWords) {
  // Empty: the running executable stands for the program name. Blanks only: no word at all,
  // handled the same way. Either way the application gets no arguments.
  for (const std::u16string line : {u"", u"   \t "}) {
    SCOPED_TRACE(Utf16ToUtf8(line));
    const Install install;
    const Outcome outcome = RunLauncher(install, line);
    EXPECT_EQ(outcome.exitCode, 0u);
    EXPECT_EQ(Lines(outcome.stderrText).size(), 1u) << "the update step's line only";
    const std::optional<Record> record = testing::WaitForRecord(install.record);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->argv, std::vector<std::u16string>{U16(install.app)});
  }
}

TEST(LauncherOptions, HelpAndErrorsEndBeforeTheStart) {
  struct Case {
    std::u16string rawArgs;
    DWORD wantStatus;
    std::string wantMessage;  // the line before the usage text; empty for a help request
  };
  const Case cases[] = {
      {u"-h", 0, ""},
      {u"-help", 0, ""},
      {u"--help", 0, ""},
      {u"-h=1", 0, ""},
      {u"-repo a/b --h notes.txt", 0, ""},
      {u"-verbose", 2, "flag provided but not defined: -verbose"},
      {u"--verbose=1 x", 2, "flag provided but not defined: -verbose"},
      {u"-Repo x", 2, "flag provided but not defined: -Repo"},
      {u"-repo", 2, "flag needs an argument: -repo"},
      {u"-asset a.zip -repo", 2, "flag needs an argument: -repo"},
      {u"---repo", 2, "bad flag syntax: ---repo"},
      {u"-=x", 2, "bad flag syntax: -=x"},
  };
  std::vector<std::unique_ptr<Install>> installs;
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.rawArgs));
    installs.push_back(std::make_unique<Install>());
    const Install& install = *installs.back();
    const Outcome outcome = RunLauncher(install, LineFor(install, c.rawArgs));
    EXPECT_EQ(outcome.exitCode, c.wantStatus);
    const std::string usage = ExpectedUsage(install.launcher);
    EXPECT_EQ(outcome.stderrText, c.wantMessage.empty() ? usage : c.wantMessage + "\n" + usage);
  }
  // Had any of them started the application, its record would be there by now.
  std::this_thread::sleep_for(500ms);
  for (size_t i = 0; i < installs.size(); ++i) {
    EXPECT_FALSE(testing::ReadRecordFile(installs[i]->record))
        << Utf16ToUtf8(cases[i].rawArgs) << ": the application was started";
  }
}

TEST(LauncherFailures, MissingOrUnstartableApplication) {
  {
    SCOPED_TRACE("no quorvel.exe");
    const Install install(Install::App::Missing);
    const Outcome outcome = RunLauncher(install, LineFor(install, u"-repo= -asset x.zip"));
    EXPECT_EQ(outcome.exitCode, 1u);
    EXPECT_TRUE(IsLogLine(outcome.stderrText, "missing exe: ")) << outcome.stderrText;
    // The error names the path, in UTF-8 on a pipe.
    EXPECT_NE(outcome.stderrText.find(" " + install.app + ": "), std::string::npos)
        << outcome.stderrText;
  }
  {
    SCOPED_TRACE("a directory named quorvel.exe");
    const Install install(Install::App::Directory);
    const Outcome outcome = RunLauncher(install, LineFor(install, u"-repo="));
    EXPECT_EQ(outcome.exitCode, 1u);
    EXPECT_TRUE(IsLogLine(outcome.stderrText, "launch failed: fork/exec " + install.app + ": "))
        << outcome.stderrText;
  }
  {
    SCOPED_TRACE("no quorvel.exe, update step on");
    const Install install(Install::App::Missing);
    const Outcome outcome = RunLauncher(install, LineFor(install, u""));
    EXPECT_EQ(outcome.exitCode, 1u);
    const std::vector<std::string> lines = Lines(outcome.stderrText);
    ASSERT_EQ(lines.size(), 2u) << outcome.stderrText;
    EXPECT_TRUE(IsLogLine(lines[0], "auto update skipped: ")) << lines[0];
    EXPECT_TRUE(IsLogLine(lines[1], "missing exe: ")) << lines[1];
  }
}

TEST(LauncherStart, ApplicationGetsInstallDirEnvironmentAndNullStreamsOnly) {
  const Install install;
  const std::vector<std::u16string> extra = {u"QUORVEL_E2E_Z=last letter", u"QUORVEL_E2E_A=",
                                             u"QUORVEL_E2E_M=\u00fc"};
  const Outcome outcome = RunLauncher(install, LineFor(install, u"-repo="), extra);
  EXPECT_EQ(outcome.exitCode, 0u);
  // The application was still running (it waits for the hold file) when the launcher had gone:
  // the pipe's end shows it did not inherit the launcher's standard error.
  EXPECT_TRUE(outcome.stderrClosed) << "the application holds the launcher's standard error";
  const std::optional<Record> record = testing::WaitForRecord(install.record);
  ASSERT_TRUE(record);
  EXPECT_EQ(Utf16ToUtf8(record->workingDir), install.dir);
  EXPECT_EQ(testing::MissingInOrder(record->environment, extra), "");
  EXPECT_TRUE(testing::VariableOf(record->environment, u"SYSTEMROOT"));
  EXPECT_EQ(record->input, (StdStream{"null", true, false}));
  EXPECT_EQ(record->output, (StdStream{"null", false, true}));
  EXPECT_EQ(record->error, (StdStream{"null", false, true}));
}

TEST(LauncherLog, LocalTimeFollowsTheTimeZone) {
  // CTest runs these tests with TZ=Asia/Kathmandu: Wine's clock follows it, while the C
  // runtime misreads Olson names and would show UTC. The offset of 5:45 cannot be met by chance.
  wchar_t zone[64] = {};
  if (GetEnvironmentVariableW(L"TZ", zone, 64) == 0 || std::wstring(zone) != L"Asia/Kathmandu" ||
      GetFileAttributesW(L"Z:\\usr\\share\\zoneinfo\\Asia\\Kathmandu") == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "needs TZ=Asia/Kathmandu and the time-zone data";
  }
  const Install install(Install::App::Missing);
  SYSTEMTIME before;
  GetSystemTime(&before);
  const Outcome outcome = RunLauncher(install, LineFor(install, u"-repo="));
  ASSERT_TRUE(IsLogLine(outcome.stderrText, "missing exe: ")) << outcome.stderrText;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  ASSERT_EQ(std::sscanf(outcome.stderrText.c_str(), "%d/%d/%d %d:%d:%d", &year, &month, &day,
                        &hour, &minute, &second),
            6);
  const auto minutesOfDay = [](int h, int m) { return h * 60 + m; };
  const int logged = minutesOfDay(hour, minute);
  const int expected = (minutesOfDay(before.wHour, before.wMinute) + 5 * 60 + 45) % (24 * 60);
  const int difference = (logged - expected + 24 * 60) % (24 * 60);
  EXPECT_TRUE(difference <= 1 || difference == 24 * 60 - 1)
      << "logged " << outcome.stderrText << " at UTC " << before.wHour << ":" << before.wMinute;
}

// The PE subsystem field of an executable: 3 for a console program, 2 for a windowless one.
int Subsystem(const std::string& exe) {
  std::ifstream in(std::filesystem::path(Utf8ToUtf16(WinePath(exe))), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto u32 = [&](std::size_t at) {
    return at + 4 <= bytes.size() ? static_cast<std::uint32_t>(
                                        static_cast<unsigned char>(bytes[at]) |
                                        static_cast<unsigned char>(bytes[at + 1]) << 8 |
                                        static_cast<unsigned char>(bytes[at + 2]) << 16 |
                                        static_cast<unsigned char>(bytes[at + 3]) << 24)
                                  : 0u;
  };
  const std::size_t pe = u32(0x3C);
  if (bytes.compare(0, 2, "MZ") != 0 || bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
    return -1;
  }
  // After the signature, the 20-byte file header; the subsystem is at 68 in the optional header
  // of PE32 and PE32+ alike.
  return static_cast<int>(u32(pe + 4 + 20 + 68) & 0xFFFF);
}

// The log file, for the console build and the windowless one (QUORVEL_SUBSYSTEM=windows), whose
// lines go to the file only.
TEST(LauncherLog, LogFileOfTheConsoleAndTheWindowlessBuild) {
  struct Case {
    const char* name;
    const char* build;
    int subsystem;
    bool logsToStderr;
  };
  const Case cases[] = {
      {"console", QUORVEL_LAUNCHER, 3, true},
      {"windowless", QUORVEL_LAUNCHER_WINDOWLESS, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Subsystem(c.build), c.subsystem);
    const std::string log = "\\update\\launcher.log";
    {
      // Nothing logged: nothing written, not even the folder.
      const Install install(Install::App::Recorder, c.build);
      const Outcome outcome = RunLauncher(install, LineFor(install, u"-repo= x"));
      EXPECT_EQ(outcome.exitCode, 0u);
      EXPECT_EQ(outcome.stderrText, "");
      const std::optional<Record> record = testing::WaitForRecord(install.record);
      ASSERT_TRUE(record) << "the application did not start";
      EXPECT_EQ(record->argv, (std::vector<std::u16string>{U16(install.app), u"-repo=", u"x"}));
      EXPECT_EQ(GetFileAttributesW(AsWide(U16(install.dir + "\\update"))), INVALID_FILE_ATTRIBUTES);
    }
    {
      const Install install(Install::App::Missing, c.build);
      const Outcome outcome = RunLauncher(install, LineFor(install, u"-repo="));
      EXPECT_EQ(outcome.exitCode, 1u);
      const std::optional<std::string> text = fs::ReadTestFile(install.dir + log);
      ASSERT_TRUE(text) << "no log file";
      const std::vector<std::string> lines = Lines(*text);
      ASSERT_EQ(lines.size(), 2u) << *text;
      EXPECT_TRUE(IsLogLine(lines[0], "launcher " + std::string(buildinfo::Version) + ", process "))
          << lines[0];
      EXPECT_TRUE(IsLogLine(lines[1], "missing exe: ")) << lines[1];
      EXPECT_EQ(outcome.stderrText, c.logsToStderr ? lines[1] : "");
    }
  }
}

// A product team's build (quorvel_launcher_stamped, every stamp set) shows its own defaults.
TEST(LauncherStamps, UsageShowsTheStampedDefaults) {
  const Install install(Install::App::Recorder, QUORVEL_LAUNCHER_STAMPED);
  const Outcome outcome = RunLauncher(install, LineFor(install, u"-h"));
  EXPECT_EQ(outcome.exitCode, 0u);
  EXPECT_EQ(outcome.stderrText, "Usage of " + install.launcher +
                                    ":\n"
                                    "  -asset string\n"
                                    "    \trelease asset name (default \"product-windows.zip\")\n"
                                    "  -base-url string\n"
                                    "    \tGitea base URL (default \"https://release.test\")\n"
                                    "  -repo string\n"
                                    "    \towner/repo (default \"stamped/product\")\n");
}

TEST(LauncherResources, VersionAndManifest) {
  struct Case {
    const char* exe;
    std::string label;
    DWORD versionMS, versionLS;  // the numbers that Explorer shows
    std::string productName, companyName, fileDescription;  // "": no such value
  };
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(std::string(buildinfo::Version).c_str(), "v%u.%u.%u", &major, &minor,
                        &patch),
            3);
  const Case cases[] = {
      {QUORVEL_LAUNCHER, std::string(buildinfo::Version), (major << 16) | minor, patch << 16,
       "Quorvel", "", "Quorvel launcher and updater"},
      // Quotes, a backslash and a non-ASCII letter, as the stamped build's CMake call sets them.
      {QUORVEL_LAUNCHER_STAMPED, "v3.4.5", (3 << 16) | 4, 5 << 16, "Widget \"Pro\"",
       "Acme M\xC3\xBCller GmbH", "Widget launcher, C:\\ safe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    const std::u16string path = U16(WinePath(c.exe));
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(AsWide(path), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(AsWide(path), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, c.versionMS);
    EXPECT_EQ(fixed->dwFileVersionLS, c.versionLS);
    EXPECT_EQ(fixed->dwProductVersionMS, c.versionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, c.versionLS);
    for (const wchar_t* key : {L"\\StringFileInfo\\040904B0\\FileVersion",
                               L"\\StringFileInfo\\040904B0\\ProductVersion"}) {
      wchar_t* text = nullptr;
      ASSERT_TRUE(VerQueryValueW(info.data(), key, reinterpret_cast<void**>(&text), &length));
      EXPECT_EQ(Utf16ToUtf8(reinterpret_cast<const char16_t*>(text)), c.label);
    }
    const std::pair<const wchar_t*, std::string> texts[] = {
        {L"\\StringFileInfo\\040904B0\\ProductName", c.productName},
        {L"\\StringFileInfo\\040904B0\\CompanyName", c.companyName},
        {L"\\StringFileInfo\\040904B0\\FileDescription", c.fileDescription},
    };
    for (const auto& [key, want] : texts) {
      wchar_t* text = nullptr;
      const bool found =
          VerQueryValueW(info.data(), key, reinterpret_cast<void**>(&text), &length) && text;
      EXPECT_EQ(found ? Utf16ToUtf8(reinterpret_cast<const char16_t*>(text)) : "", want)
          << Utf16ToUtf8(reinterpret_cast<const char16_t*>(key));
    }
  }

  const std::u16string path = U16(WinePath(QUORVEL_LAUNCHER));

  HMODULE module = LoadLibraryExW(AsWide(path), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(resource, nullptr);
  const auto* data = static_cast<const char*>(LockResource(LoadResource(module, resource)));
  const std::string manifest(data, SizeofResource(module, resource));
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);
  FreeLibrary(module);
}

}  // namespace
}  // namespace quorvel::launcher
