// Windows command-line splitting and quoting, on UTF-16 text kept unchanged (unpaired surrogates
// included). Pure functions, so they are tested on every host and proved against
// CommandLineToArgvW under Wine.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::cmdline {

// Splits a command line into words, the first (the program name) included. An empty command line
// gives one word, runningExe; a command line of blanks only gives no word at all.
std::vector<std::u16string> Split(std::u16string_view commandLine, std::u16string_view runningExe);

// Quotes one word so that Split (and CommandLineToArgvW) gives it back unchanged.
std::u16string QuoteWord(std::u16string_view word);

// The quoted words joined by single blanks.
std::u16string Join(std::span<const std::u16string> words);

}  // namespace quorvel::cmdline
