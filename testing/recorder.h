// What the recorder test program saw of its own start, and the file format it leaves behind.
// The recorder (recorder_main_*.cpp) stands in for the application in process and launcher
// tests: it writes one record and exits.
//
// Environment of the recorder:
//   QUORVEL_RECORD       path of the record file (default: record.txt in the working directory);
//                        written under PATH.tmp first and then renamed, so a reader that sees the
//                        file sees all of it
//   QUORVEL_RECORD_HOLD  a path: after writing the record, wait (up to 30 s) until it exists,
//                        then remove it and exit
//   QUORVEL_RECORD_EXIT  the exit status (default 0)
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testing {

// One standard handle as the recorder found it.
struct StdStream {
  // "invalid", "null" (the null device: on Windows a character device that is not a console),
  // "console", "char", "pipe", "file" or "other".
  std::string kind;
  // Whether reading and writing are allowed; probed only for "null" on Windows.
  bool readable = false;
  bool writable = false;

  bool operator==(const StdStream&) const = default;
};

struct Record {
  std::u16string commandLine;          // Windows: GetCommandLineW; POSIX: argv joined by NULs
  std::vector<std::u16string> argv;    // Windows: CommandLineToArgvW; POSIX: argv
  std::u16string workingDir;
  std::vector<std::u16string> environment;  // "NAME=value", in order
  StdStream input, output, error;
};

// The record as text: one "key HEX" line per item, HEX the UTF-16 code units in four hex digits
// each (so unpaired surrogates survive), then "end".
std::string FormatRecord(const Record& record);

// The record back from FormatRecord's text; nullopt for text that is not a complete record.
std::optional<Record> ParseRecord(std::string_view text);

// Reads and parses the record file at path (a UTF-8 path as the fs component takes it); nullopt
// when it is missing or incomplete.
std::optional<Record> ReadRecordFile(std::string_view path);

}  // namespace quorvel::testing

namespace quorvel::testing {

// The recorder's settings, read from its environment (see the top of this file).
struct RecorderSettings {
  std::string recordPath = "record.txt";
  std::string holdPath;
  int exitCode = 0;
};

// Writes the record as the settings say, waits for the hold path, and gives the exit status.
// Returns 3 when the record cannot be written.
int FinishRecording(const Record& record, const RecorderSettings& settings);

}  // namespace quorvel::testing

namespace quorvel::testing {

// Polls for a complete record file at path for up to limit.
std::optional<Record> WaitForRecord(std::string_view path,
                                    std::chrono::milliseconds limit = std::chrono::seconds(20));

// The value of the variable name (ASCII letters compared without regard to case) in entries.
std::optional<std::u16string> VariableOf(const std::vector<std::u16string>& entries,
                                         std::u16string_view name);

// Empty when every entry of part appears in whole in the same order, others possibly between;
// otherwise the first entry of part that does not. Wine takes its own variables (WINE*,
// SystemDrive, SystemRoot) out of every environment handed to a new process, puts them back at
// the end and sets SystemRoot itself, so entries of part with those names are not looked for.
std::string MissingInOrder(const std::vector<std::u16string>& whole,
                           const std::vector<std::u16string>& part);

}  // namespace quorvel::testing

namespace quorvel::testing {

// This process's environment, "NAME=value" in order (POSIX: the bytes read as UTF-8).
std::vector<std::u16string> OwnEnvironment();

// Sets a variable of this process, or removes it for nullopt.
void SetOwnVariable(const std::string& name, const std::optional<std::string>& value);

}  // namespace quorvel::testing
