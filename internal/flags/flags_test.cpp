/*
 * Checks the option parser's rules and the usage text with three registered text options.
 * ParseRules runs a table: each row's arguments go to Parse, then the outcome, the message and all
 * three variables are compared, so a row also shows what a stopped or failed parse leaves behind.
 * UsageText compares whole Usage strings, once for those options and once for a small set made to
 * show sorting and quoting. Parse writes through pointers into the registered variables, so each
 * row starts from a fresh LauncherFlags and no value carries over to the next.
 */
#include "internal/flags/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::flags {
namespace {

// The launcher's own option set, registered in the launcher's order.
struct LauncherFlags {
  // The registered options point at the strings below. A copy of this struct would still write
  // into the strings of the object it was copied from, so use it where it was built.
  FlagSet set{.programName = "quorvel_launcher.exe", .options = {}};
  std::string baseURL, ownerRepo, assetName;

  LauncherFlags() {
    // This order differs from the byte order of the names (asset, base-url, repo), which is how
    // UsageText can tell sorted output from registration order.
    String(set, &baseURL, "base-url", "https://gitea.quorvel.example", "Gitea base URL");
    String(set, &ownerRepo, "repo", "fenwarden/Stellwick", "owner/repo");
    String(set, &assetName, "asset", "quorvel-windows.zip", "release asset name");
  }
};

// Must equal the defaults registered above: rows that leave out repo or asset expect the variable
// untouched.
constexpr const char* kDefaultRepo = "fenwarden/Stellwick";
constexpr const char* kDefaultAsset = "quorvel-windows.zip";

TEST(Flags, ParseRules) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    Outcome outcome;
    // Messages about a name show it with one dash and no value ("--verbose=1" gives "-verbose"); a
    // syntax message repeats the argument as typed ("--=x").
    std::string message;
    // Fields fill in order, so a row that sets asset has to spell out repo first, as "--repo last"
    // does with kDefaultRepo.
    std::string repo = kDefaultRepo;
    std::string asset = kDefaultAsset;
  } cases[] = {
      {"no arguments", {}, Outcome::Parsed, ""},
      {"-h", {"-h"}, Outcome::HelpRequested, ""},
      {"-help", {"-help"}, Outcome::HelpRequested, ""},
      {"--help", {"--help"}, Outcome::HelpRequested, ""},
      {"-h=1", {"-h=1"}, Outcome::HelpRequested, ""},
      {"--h after an option", {"-repo", "a/b", "--h"}, Outcome::HelpRequested, "", "a/b"},
      {"-Help is no help", {"-Help"}, Outcome::Failed, "flag provided but not defined: -Help"},
      {"undefined", {"-verbose"}, Outcome::Failed, "flag provided but not defined: -verbose"},
      {"undefined, two dashes", {"--verbose=1"}, Outcome::Failed,
       "flag provided but not defined: -verbose"},
      {"names match exactly", {"-Repo", "x"}, Outcome::Failed,
       "flag provided but not defined: -Repo"},
      {"-repo last", {"-repo"}, Outcome::Failed, "flag needs an argument: -repo"},
      {"--repo last", {"-asset", "a.zip", "--repo"}, Outcome::Failed,
       "flag needs an argument: -repo", kDefaultRepo, "a.zip"},
      {"next argument is the value", {"-repo", "-x"}, Outcome::Parsed, "", "-x"},
      {"next argument -- is a value", {"-repo", "--"}, Outcome::Parsed, "", "--"},
      {"three dashes", {"---repo"}, Outcome::Failed, "bad flag syntax: ---repo"},
      {"-=x", {"-=x"}, Outcome::Failed, "bad flag syntax: -=x"},
      {"--=x", {"--=x"}, Outcome::Failed, "bad flag syntax: --=x"},
      {"two dashes and =", {"--repo=a/b"}, Outcome::Parsed, "", "a/b"},
      {"one dash, next argument", {"-repo", "a/b"}, Outcome::Parsed, "", "a/b"},
      {"empty value", {"-repo="}, Outcome::Parsed, "", ""},
      {"value holds =", {"-repo=a=b"}, Outcome::Parsed, "", "a=b"},
      {"last one counts", {"-repo", "a/b", "--repo=c/d"}, Outcome::Parsed, "", "c/d"},
      {"stops at a non-option", {"notes.txt", "-verbose"}, Outcome::Parsed, ""},
      {"stops after an option", {"-asset", "x.zip", "notes.txt", "-repo", "a/b"},
       Outcome::Parsed, "", kDefaultRepo, "x.zip"},
      {"stops at --", {"--", "-verbose"}, Outcome::Parsed, ""},
      {"stops at a lone -", {"-", "-verbose"}, Outcome::Parsed, ""},
      {"stops at an empty argument", {"", "-verbose"}, Outcome::Parsed, ""},
      {"a failure ends parsing", {"-verbose", "-repo", "a/b"}, Outcome::Failed,
       "flag provided but not defined: -verbose"},
  };
  for (const auto& c : cases) {
    LauncherFlags flags;
    // Options before a failure or a help request keep their new values: "-asset a.zip --repo"
    // fails, yet assetName is then "a.zip".
    const ParseResult result = Parse(flags.set, c.args);
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(flags.ownerRepo, c.repo) << c.name;
    EXPECT_EQ(flags.assetName, c.asset) << c.name;
    // No row passes -base-url, so a change here means that a value went to the wrong variable.
    EXPECT_EQ(flags.baseURL, "https://gitea.quorvel.example") << c.name;
  }
}

TEST(Flags, UsageText) {
  LauncherFlags flags;
  EXPECT_EQ(Usage(flags.set),
            "Usage of quorvel_launcher.exe:\n"
            "  -asset string\n"
            "    \trelease asset name (default \"quorvel-windows.zip\")\n"
            "  -base-url string\n"
            "    \tGitea base URL (default \"https://gitea.quorvel.example\")\n"
            "  -repo string\n"
            "    \towner/repo (default \"fenwarden/Stellwick\")\n");

  // An empty default is not shown; a default with special characters is quoted and escaped.
  FlagSet set{.programName = "p", .options = {}};
  std::string a, b, upper;
  // Registered as b, a, Z but expected as Z, a, b: byte order puts capitals first ('Z' is 0x5A,
  // 'a' is 0x61).
  String(set, &b, "b", "", "none");
  String(set, &a, "a", "x\t\"y\"", "odd");
  String(set, &upper, "Z", "z", "capital first");
  EXPECT_EQ(Usage(set),
            "Usage of p:\n"
            "  -Z string\n"
            "    \tcapital first (default \"z\")\n"
            "  -a string\n"
            "    \todd (default \"x\\t\\\"y\\\"\")\n"
            "  -b string\n"
            "    \tnone\n");
}

}  // namespace
}  // namespace quorvel::flags
