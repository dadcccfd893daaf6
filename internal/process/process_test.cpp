// Starts the recorder test program through Start and reads back what it saw.
#include "internal/process/process.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/common/utf.h"
#include "internal/process/environment.h"
#include "testing/recorder.h"
#include "testing/test_temp_dir.h"

namespace quorvel::process {
namespace {

using testing::Record;

// One start covers the whole handover: the recorder writes down what it received, and each part is
// compared with what was passed or with this process's own state.
TEST(Start, TheProgramSeesItsArgumentsDirectoryEnvironmentAndNullStreams) {
  const fs::TestTempDir dir;
  testing::SetOwnVariable("QUORVEL_PROCESS_TEST_B", "second");
  testing::SetOwnVariable("QUORVEL_PROCESS_TEST_A", "first value");
  Command cmd;
  cmd.program = QUORVEL_RECORDER;
  // These words strain the quoting where a command line is joined and split again: an empty word,
  // blanks, quotes, and backslashes before a quote or at the end. The last one checks the
  // conversion of non-ASCII text.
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
  // Taken after both variables are set, so the comparison below includes them.
  const std::vector<std::u16string> own = testing::OwnEnvironment();

  ASSERT_TRUE(Start(cmd)) << Start(cmd).error().message;
  // Start returns without waiting for the program, so its record must be awaited.
  const std::optional<Record> record = testing::WaitForRecord(dir / "record.txt");
  ASSERT_TRUE(record) << "no record from " << cmd.program;

  EXPECT_EQ(record->argv, cmd.argv);
  EXPECT_EQ(Utf16ToUtf8(record->workingDir), dir.path);
  // Plain equality would be too strict, since Start may append "SYSTEMROOT=".
  EXPECT_EQ(testing::MissingInOrder(record->environment, own), "");
  EXPECT_TRUE(testing::VariableOf(record->environment, u"SYSTEMROOT"));
  // Start opens the null device for reading only as input, and for writing only as output and
  // error.
  EXPECT_EQ(record->input, (testing::StdStream{"null", true, false}));
  EXPECT_EQ(record->output, (testing::StdStream{"null", false, true}));
  EXPECT_EQ(record->error, (testing::StdStream{"null", false, true}));
}

TEST(Start, AnEmptySystemRootIsAddedWhenTheOwnEnvironmentHasNone) {
  const fs::TestTempDir dir;
  // On POSIX these spellings are separate variables, yet the rule ignores case, so one left behind
  // would stop the append.
  for (const char* name : {"SYSTEMROOT", "SystemRoot", "systemroot"}) {
    testing::SetOwnVariable(name, std::nullopt);
  }
  const std::vector<std::u16string> own = testing::OwnEnvironment();
  // Without this precondition the test could pass on an inherited value.
  ASSERT_FALSE(testing::VariableOf(own, u"SYSTEMROOT"));
  ASSERT_TRUE(Start(Command{QUORVEL_RECORDER, {u"recorder"}, dir.path}));
  const std::optional<Record> record = testing::WaitForRecord(dir / "record.txt");
  ASSERT_TRUE(record);
  EXPECT_EQ(testing::MissingInOrder(record->environment, own), "");
  if (testing::VariableOf(record->environment, u"WINELOADER")) {
    // Wine puts in a SystemRoot of its own whatever the block held.
    EXPECT_TRUE(testing::VariableOf(record->environment, u"SYSTEMROOT"));
  } else {
    // The entry is appended after the own ones, so it comes last.
    EXPECT_EQ(record->environment.back(), u"SYSTEMROOT=");
  }
}

// Only the start of each message is fixed; the reason after it is in the platform's wording.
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
  // The missing directory is paired with a program that exists, so the error must come from the
  // directory check made before the start. The NUL row gives the length 3, as the literal would
  // otherwise end at "a"; Start refuses such a name before looking for any program.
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
    // A message equal to the prefix would name the operation and path but give no reason.
    EXPECT_GT(message.size(), c.wantPrefix.size()) << c.name << ": no reason in " << message;
  }
}

}  // namespace
}  // namespace quorvel::process
