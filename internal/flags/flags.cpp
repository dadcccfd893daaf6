/*
 * Registers string options and reads their values from a list of words. String puts the default
 * into the caller's variable and keeps a pointer to it in the set; Parse later writes through that
 * pointer, so the variable must still exist then. A bad word ends Parse with a failure, and values
 * set by earlier words stay in place.
 */
#include "internal/flags/flags.h"

#include <algorithm>

#include "internal/common/text.h"

namespace quorvel::flags {
namespace {

ParseResult Failure(std::string message) { return {Outcome::Failed, std::move(message)}; }

Option* Find(FlagSet& set, std::string_view name) {
  for (Option& option : set.options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

}  // namespace

void String(FlagSet& set, std::string* value, std::string name, std::string defaultValue,
            std::string usage) {
  *value = defaultValue;
  set.options.push_back(Option{std::move(name), std::move(usage), std::move(defaultValue), value});
}

ParseResult Parse(FlagSet& set, std::span<const std::string> args) {
  size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    // A lone "-" and every word that is not an option end the options; "--" is used up.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    ++next;
    std::string_view name(arg);
    // One dash and two mean the same: -out and --out both leave out, while ---out leaves -out and
    // is refused.
    name.remove_prefix(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Failure("bad flag syntax: " + arg);
    }
    // An "=" as the first character is refused above; the first later one splits off the value.
    std::string_view value;
    bool hasValue = false;
    // -out=a=b gives the value a=b, and -out= an empty value that does not take the next word.
    if (const size_t equals = name.find('=', 1); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      hasValue = true;
    }
    Option* option = Find(set, name);
    if (option == nullptr) {
      // Checked only after the lookup, so a set may define its own option named help or h.
      if (name == "help" || name == "h") return {Outcome::HelpRequested, {}};
      return Failure("flag provided but not defined: -" + std::string(name));
    }
    if (!hasValue) {
      if (next == args.size()) return Failure("flag needs an argument: -" + std::string(name));
      // The next word is taken as it is, even when it starts with a dash.
      value = args[next++];
    }
    *option->value = std::string(value);
  }
  return {};
}

std::string Usage(const FlagSet& set) {
  // Sorting pointers leaves the set itself in its order of registration.
  std::vector<const Option*> sorted;
  for (const Option& option : set.options) sorted.push_back(&option);
  std::sort(sorted.begin(), sorted.end(),
            [](const Option* a, const Option* b) { return a->name < b->name; });
  std::string out = "Usage of " + set.programName + ":\n";
  for (const Option* option : sorted) {
    out += "  -" + option->name + " string\n";
    out += "    \t" + option->usage;
    if (!option->defaultValue.empty()) out += " (default " + GoQuote(option->defaultValue) + ")";
    out += "\n";
  }
  return out;
}

}  // namespace quorvel::flags
