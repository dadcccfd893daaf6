/*
 * Turns what a started process was given into lines of text, writes them to a file, and reads them
 * back for the test that waits for them. On the process's side FinishRecording formats the record,
 * moves the file into place and may then stay alive for a while. On the test's side WaitForRecord
 * polls until the file parses. The closing "end" line ties both sides together, since text without
 * it is no record. The remaining functions look into recorded environment entries.
 */
#include "testing/recorder.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <span>
#include <thread>

#include "internal/common/ascii.h"
#include "internal/common/utf.h"
#include "internal/fs/fs.h"

namespace quorvel::testing {
namespace {

// Four lower-case digits per UTF-16 unit, so line breaks and unpaired surrogates survive the line
// format: "A" and a line feed become 0041000a.
std::string Hex(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 4);
  for (char16_t unit : text) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04x", static_cast<unsigned>(unit));
    out += digits;
  }
  return out;
}

// Takes back only what Hex writes: upper-case digits or a length that is no multiple of four are
// refused. Empty input is a valid empty string.
std::optional<std::u16string> Unhex(std::string_view hex) {
  if (hex.size() % 4 != 0) {
    return std::nullopt;
  }
  std::u16string out;
  for (size_t i = 0; i < hex.size(); i += 4) {
    unsigned value = 0;
    for (size_t j = i; j < i + 4; ++j) {
      const char c = hex[j];
      unsigned digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else {
        return std::nullopt;
      }
      value = value * 16 + digit;
    }
    out.push_back(static_cast<char16_t>(value));
  }
  return out;
}

std::string StreamLine(std::string_view key, const StdStream& stream) {
  std::string line(key);
  line += ' ';
  line += stream.kind;
  line += stream.readable ? " r" : " -";
  line += stream.writable ? "w" : "-";
  line += '\n';
  return line;
}

// The last blank splits the value, so the kind may hold blanks itself. In "a b r-" the blank is at
// 3 of 6, and the difference of 3 leaves exactly two flags. On failure the stream stays untouched.
bool ParseStream(std::string_view value, StdStream& stream) {
  const size_t blank = value.rfind(' ');
  if (blank == std::string_view::npos || value.size() - blank != 3) {
    return false;
  }
  stream.kind = std::string(value.substr(0, blank));
  stream.readable = value[blank + 1] == 'r';
  stream.writable = value[blank + 2] == 'w';
  return true;
}

}  // namespace

// Arguments and environment entries keep their order. The stream kinds are not hex-encoded, so
// they must hold no line break.
std::string FormatRecord(const Record& record) {
  std::string text = "cmdline " + Hex(record.commandLine) + "\n";
  for (const std::u16string& arg : record.argv) {
    text += "arg " + Hex(arg) + "\n";
  }
  text += "cwd " + Hex(record.workingDir) + "\n";
  for (const std::u16string& entry : record.environment) {
    text += "env " + Hex(entry) + "\n";
  }
  text += StreamLine("stdin", record.input);
  text += StreamLine("stdout", record.output);
  text += StreamLine("stderr", record.error);
  text += "end\n";
  return text;
}

// Text after the "end" line is ignored and an unknown key fails the whole record. Missing keys are
// not noticed: their fields keep their defaults.
std::optional<Record> ParseRecord(std::string_view text) {
  Record record;
  bool complete = false;
  while (!text.empty() && !complete) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line == "end") {
      complete = true;
      break;
    }
    // An empty argument is written as "arg" and a blank, so it still splits here and comes back as
    // an empty string.
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view key = line.substr(0, blank);
    const std::string_view value = line.substr(blank + 1);
    bool ok = true;
    if (key == "stdin") {
      ok = ParseStream(value, record.input);
    } else if (key == "stdout") {
      ok = ParseStream(value, record.output);
    } else if (key == "stderr") {
      ok = ParseStream(value, record.error);
    } else {
      std::optional<std::u16string> decoded = Unhex(value);
      if (!decoded) {
        return std::nullopt;
      }
      if (key == "cmdline") {
        record.commandLine = std::move(*decoded);
      } else if (key == "arg") {
        record.argv.push_back(std::move(*decoded));
      } else if (key == "cwd") {
        record.workingDir = std::move(*decoded);
      } else if (key == "env") {
        record.environment.push_back(std::move(*decoded));
      } else {
        ok = false;
      }
    }
    if (!ok) {
      return std::nullopt;
    }
  }
  if (!complete) {
    return std::nullopt;
  }
  return record;
}

// A file that is absent, unreadable or incomplete gives the same empty result, which lets a caller
// simply try again.
std::optional<Record> ReadRecordFile(std::string_view path) {
  Result<fs::File> file = fs::OpenRead(path);
  if (!file) {
    return std::nullopt;
  }
  std::string text;
  std::byte buffer[8192];
  for (;;) {
    const Result<size_t> got = fs::Read(*file, buffer);
    if (!got) {
      return std::nullopt;
    }
    if (*got == 0) {
      break;
    }
    text.append(reinterpret_cast<const char*>(buffer), *got);
  }
  return ParseRecord(text);
}

}  // namespace quorvel::testing

namespace quorvel::testing {

int FinishRecording(const Record& record, const RecorderSettings& settings) {
  const std::string text = FormatRecord(record);
  const std::string temporary = settings.recordPath + ".tmp";
  {
    // The file object's scope ends before the rename below.
    Result<fs::File> file = fs::Create(temporary);
    if (!file || !fs::WriteAll(*file, std::as_bytes(std::span(text.data(), text.size())))) {
      return 3;
    }
  }
  // The final name appears only after the whole text was written, so a polling reader does not
  // meet half a record.
  if (!fs::Rename(temporary, settings.recordPath)) {
    return 3;
  }
  if (!settings.holdPath.empty()) {
    // Waits for the hold file to appear, not to vanish. Running out of time is no error: the exit
    // code stays the same.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::Stat(settings.holdPath) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Taking the file away tells the waiting test that we are done; should that fail, the test
    // sees its wait run out.
    (void)fs::Remove(settings.holdPath);
  }
  return settings.exitCode;
}

}  // namespace quorvel::testing

namespace quorvel::testing {
namespace {

// The search starts at 1 because a name may itself begin with "=": "=C:=C:\dir" gives "=C:".
// Without a later "=" the whole text is the name, so bare names work too.
std::u16string UpperName(std::u16string_view entry) {
  std::u16string name(entry.substr(0, entry.find(u'=', 1)));
  for (char16_t& ch : name) ch = ascii::ToUpper(ch);
  return name;
}

bool SetByWine(const std::u16string& entry) {
  const std::u16string name = UpperName(entry);
  return name.starts_with(u"WINE") || name == u"SYSTEMDRIVE" || name == u"SYSTEMROOT";
}

}  // namespace

// The file is tried before the clock is checked, so even a limit of zero gives one attempt.
std::optional<Record> WaitForRecord(std::string_view path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (std::optional<Record> record = ReadRecordFile(path)) {
      return record;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Names match without regard to ASCII case and the first match wins. A variable with an empty
// value gives an empty string, unlike one that is absent.
std::optional<std::u16string> VariableOf(const std::vector<std::u16string>& entries,
                                         std::u16string_view name) {
  const std::u16string wanted = UpperName(name);
  for (const std::u16string& entry : entries) {
    const size_t equals = entry.find(u'=', 1);
    if (equals != std::u16string::npos && UpperName(entry) == wanted) {
      return entry.substr(equals + 1);
    }
  }
  return std::nullopt;
}

// Walks both lists once; whole may hold extra entries anywhere. With whole A=1, B=2, C=3, the part
// A=1, C=3 gives an empty string, but C=3, A=1 gives "A=1", the first entry not found in order.
// Entries are compared exactly, case included.
std::string MissingInOrder(const std::vector<std::u16string>& whole,
                           const std::vector<std::u16string>& part) {
  size_t next = 0;
  const auto skipWines = [&] {
    while (next < part.size() && SetByWine(part[next])) {
      ++next;
    }
  };
  skipWines();
  for (const std::u16string& entry : whole) {
    if (next < part.size() && entry == part[next]) {
      ++next;
      // Skipping after each match also passes such entries at the end of part, which would
      // otherwise be reported as missing.
      skipWines();
    }
  }
  return next == part.size() ? std::string() : Utf16ToUtf8(part[next]);
}

}  // namespace quorvel::testing
