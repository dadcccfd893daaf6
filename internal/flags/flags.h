// The launcher's option set: text options with one or two dashes, "=" or the next argument as the
// value, parsing stops at the first non-option, "--" or a lone "-".
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::flags {

struct Option {
  std::string name;
  std::string usage;
  std::string defaultValue;
  std::string* value;  // the caller's variable; holds the default once registered
};

struct FlagSet {
  std::string programName;
  std::vector<Option> options;  // in registration order
};

// Registers a text option and stores its default in *value.
void String(FlagSet& set, std::string* value, std::string name, std::string defaultValue,
            std::string usage);

enum class Outcome { Parsed, HelpRequested, Failed };

struct ParseResult {
  Outcome outcome = Outcome::Parsed;
  std::string message;  // for Failed: the one line to print before the usage text, without "\n"
};

// Parses the arguments after the program name into the registered variables, and writes nothing:
// on HelpRequested the caller writes Usage() and ends with status 0, on Failed it writes the
// message line and then Usage() and ends with status 2.
ParseResult Parse(FlagSet& set, std::span<const std::string> args);

// The usage text: "Usage of NAME:" and two lines per option in byte order of the names.
std::string Usage(const FlagSet& set);

}  // namespace quorvel::flags
