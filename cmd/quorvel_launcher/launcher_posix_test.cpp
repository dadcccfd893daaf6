// The host build of the launcher, end to end: its own command line read from /proc/self/cmdline,
// the options, the install directory and the start of the recorder as quorvel.exe.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "internal/buildinfo/buildinfo.h"
#include "internal/common/utf.h"
#include "testing/recorder.h"
#include "testing/test_temp_dir.h"

extern char** environ;

namespace quorvel::launcher {
namespace {

struct Outcome {
  int status = -1;
  std::string stderrText;
  pid_t pid = 0;
};

// Runs the launcher at path with argv (argv[0] included) and reads its standard error.
Outcome RunLauncher(const std::string& path, std::vector<std::string> argv,
            const std::string& recordPath) {
  int pipeEnds[2];
  EXPECT_EQ(pipe(pipeEnds), 0);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, pipeEnds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&files, pipeEnds[0]);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  environment.push_back("QUORVEL_RECORD=" + recordPath);
  // A request of the update step goes to a port that refuses it at once.
  environment.push_back("HTTPS_PROXY=127.0.0.1:1");
  std::vector<char*> args, envp;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  Outcome outcome;
  EXPECT_EQ(posix_spawn(&pid, path.c_str(), &files, nullptr, args.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&files);
  close(pipeEnds[1]);
  char buffer[4096];
  for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
    outcome.stderrText.append(buffer, static_cast<size_t>(got));
  }
  close(pipeEnds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.pid = pid;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST(LauncherHost, StartsTheApplicationWithItsArgumentsOrEndsEarly) {
  const fs::TestTempDir temp;
  const std::string dir = temp / "inst \xC3\xBC";
  std::filesystem::create_directory(fs::PathFromUtf8(dir));
  const std::string launcher = dir + "/quorvel_launcher";
  std::filesystem::copy_file(QUORVEL_LAUNCHER, fs::PathFromUtf8(launcher));
  const std::string record = temp / "record.txt";

  const Outcome help = RunLauncher(launcher, {"launcher", "--help"}, record);
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.stderrText.starts_with("Usage of launcher:\n  -asset string\n"))
      << help.stderrText;

  const Outcome missing = RunLauncher(launcher, {"launcher", "-repo="}, record);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.stderrText.find(" missing exe: "), std::string::npos) << missing.stderrText;

  std::filesystem::copy_file(QUORVEL_RECORDER, fs::PathFromUtf8(dir + "/quorvel.exe"));
  const std::vector<std::string> args = {"-repo=", "", "a b", "--", "-verbose", "\xC3\xBC"};
  std::vector<std::string> argv = {"launcher"};
  argv.insert(argv.end(), args.begin(), args.end());
  const Outcome started = RunLauncher(launcher, argv, record);
  EXPECT_EQ(started.status, 0);
  EXPECT_EQ(started.stderrText, "");
  const std::optional<testing::Record> seen = testing::WaitForRecord(record);
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->argv.size(), args.size() + 1);
  for (size_t i = 0; i < args.size(); ++i) {
    EXPECT_EQ(Utf16ToUtf8(seen->argv[i + 1]), args[i]);
  }
  EXPECT_EQ(Utf16ToUtf8(seen->workingDir), dir);
}

// The log file D/update/launcher.log: each start that logs appends a line naming the label and
// its process, then its lines as standard error got them; one that logs nothing leaves nothing.
TEST(LauncherHost, LogFile) {
  const fs::TestTempDir temp;
  const std::string record = temp / "record.txt";
  struct Start {
    std::vector<std::string> args;
    bool app;  // quorvel.exe is there
  };
  struct Case {
    const char* name;
    const char* build;
    bool updateIsAFile;  // D/update cannot be made
    std::vector<Start> starts;
    std::size_t logged;  // how many of the starts' lines the file must hold
  };
  const Case cases[] = {
      {"nothing logged, nothing written", QUORVEL_LAUNCHER, false, {{{"-repo="}, true}}, 0},
      {"two starts append", QUORVEL_LAUNCHER, false, {{{"-repo="}, false}, {{}, true}}, 2},
      {"built with QUORVEL_LOG_FILE=OFF", QUORVEL_LAUNCHER_NO_LOG_FILE, false,
       {{{"-repo="}, false}}, 0},
      {"a log that cannot be written changes nothing", QUORVEL_LAUNCHER, true,
       {{{"-repo="}, false}}, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = temp / ("inst" + std::to_string(n++));
    std::filesystem::create_directory(fs::PathFromUtf8(dir));
    std::filesystem::copy_file(c.build, fs::PathFromUtf8(dir + "/quorvel_launcher"));
    if (c.updateIsAFile) fs::WriteTestFile(dir + "/update", "a file");
    std::string want;
    for (const Start& start : c.starts) {
      std::filesystem::remove(fs::PathFromUtf8(dir + "/quorvel.exe"));
      if (start.app) {
        std::filesystem::copy_file(QUORVEL_RECORDER, fs::PathFromUtf8(dir + "/quorvel.exe"));
      }
      std::vector<std::string> argv = {"launcher"};
      argv.insert(argv.end(), start.args.begin(), start.args.end());
      std::filesystem::remove(fs::PathFromUtf8(record));
      const Outcome outcome = RunLauncher(dir + "/quorvel_launcher", argv, record);
      EXPECT_EQ(outcome.status, start.app ? 0 : 1) << outcome.stderrText;
      if (start.app) {
        EXPECT_TRUE(testing::WaitForRecord(record));
      }
      // Every start here logs one line or none, and the file has it byte for byte.
      if (outcome.stderrText.empty()) continue;
      want += outcome.stderrText.substr(0, 20) + "launcher " + std::string(buildinfo::Version) + ", process " +
              std::to_string(outcome.pid) + "\n" + outcome.stderrText;
    }
    const std::optional<std::string> log = fs::ReadTestFile(dir + "/update/launcher.log");
    if (c.logged == 0) {
      EXPECT_FALSE(log) << *log;
      EXPECT_EQ(std::filesystem::exists(fs::PathFromUtf8(dir + "/update")), c.updateIsAFile);
      continue;
    }
    ASSERT_TRUE(log);
    // The start line is stamped with the time of the line it comes with.
    EXPECT_EQ(*log, want);
  }
}

}  // namespace
}  // namespace quorvel::launcher
