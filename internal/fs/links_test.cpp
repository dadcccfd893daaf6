// The file-system layer against real links: removal takes a link, never what it points to, and
// CheckNoLinkBelow finds every link (and other spelling) below a folder. The links are the host's
// symbolic links on the host and under Wine (testing/links.h makes them), symbolic links on
// Windows. Junctions cannot be made under Wine, which has no reparse points of its own: they are
// not tested here. The Windows code takes them by their reparse-point attribute, as it takes the
// symbolic links on Windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "internal/common/winpath.h"
#include "internal/fs/fs.h"
#ifdef _WIN32
#include <windows.h>

#include "internal/common/win32_win.h"
#endif
#include "testing/links.h"
#include "testing/test_temp_dir.h"

namespace quorvel::fs {
namespace {

using testing::LinkAt;
using testing::MakeLink;
using testing::UnderWine;

// Every file and folder below root with its content ("<folder>" for a folder).
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> found;
  for (const auto& item : std::filesystem::recursive_directory_iterator(PathFromUtf8(root))) {
    const std::string name = Utf8FromPath(item.path().lexically_relative(PathFromUtf8(root)));
    const std::string path = Utf8FromPath(item.path());
    found[name] = item.is_directory() ? "<folder>" : ReadTestFile(path).value_or("<unread>");
  }
  return found;
}

// A canary outside the tree for the links to point into: a folder with files and a subfolder, an
// empty folder (what Wine's RemoveDirectoryW removes through a link) and a file.
void WriteCanary(const std::string& root) {
  WriteTestFile(winpath::Join({root, "canary\\a.txt"}), "alpha");
  WriteTestFile(winpath::Join({root, "canary\\sub\\b.bin"}), std::string("b\0b\r\n", 5));
  WriteTestFile(winpath::Join({root, "file.txt"}), "the file a link names");
  ASSERT_TRUE(MkdirAll(winpath::Join({root, "empty"})));
}

struct FsLinksTest : ::testing::Test {
  TestTempDir outside;
  TestTempDir dir;
};

TEST_F(FsLinksTest, RemovalTakesTheLinkNeverItsTarget) {
  struct Case {
    std::string name;
    bool tree;            // RemoveTree, or Remove
    std::string link;     // below the case's folder
    std::string target;   // below the case's canary
    std::string removed;  // below the case's folder
  };
  const std::vector<Case> cases = {
      {"folder link as the top path", true, "top", "canary", "top"},
      {"link to an empty folder as the top path", true, "top", "empty", "top"},
      {"folder link below", true, "tree\\sub\\link", "canary", "tree"},
      {"link to an empty folder below", true, "tree\\link", "empty", "tree"},
      {"file link below", true, "tree\\sub\\link.txt", "file.txt", "tree"},
      {"file link as the top path", true, "top.txt", "file.txt", "top.txt"},
      {"Remove of a folder link", false, "link", "canary", "link"},
      {"Remove of a link to an empty folder", false, "link", "empty", "link"},
      {"Remove of a file link", false, "link.txt", "file.txt", "link.txt"},
  };
  int number = 0;
  for (const auto& c : cases) {
    const std::string canary = outside / std::to_string(number);
    const std::string base = dir / std::to_string(number++);
    ASSERT_NO_FATAL_FAILURE(WriteCanary(canary)) << c.name;
    const auto before = Snapshot(canary);
    const std::string link = winpath::Join({base, c.link});
    const std::string removed = winpath::Join({base, c.removed});
    // Plain files beside and above the link, which a tree's removal takes.
    const std::vector<std::string> plain = {winpath::Join({base, "tree\\plain.txt"}),
                                            winpath::Join({base, "tree\\sub\\deeper\\x.bin"})};
    if (c.removed == "tree") {
      for (const auto& path : plain) WriteTestFile(path, "plain");
    }
    ASSERT_TRUE(MkdirAll(winpath::Dir(link))) << c.name;
    ASSERT_TRUE(MakeLink(winpath::Join({canary, c.target}), link)) << c.name;
    const LinkAt made(link);

    const Status result = c.tree ? RemoveTree(removed) : Remove(link);

    EXPECT_EQ(Snapshot(canary), before) << c.name;
    // Wine opens the target of every name it deletes: a link to a folder cannot be taken there
    // without the folder, and is refused.
    const bool folderLink = c.target != "file.txt";
    if (UnderWine() && folderLink) {
      EXPECT_FALSE(result) << c.name;
      EXPECT_TRUE(!result && result.error().message.starts_with("remove " + link + ": "))
          << c.name;
      EXPECT_TRUE(Exists(link)) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name << ": " << result.error().message;
      EXPECT_TRUE(IsMissing(removed)) << c.name;
    }
    if (c.removed == "tree") {
      for (const auto& path : plain) EXPECT_TRUE(IsMissing(path)) << c.name << ": " << path;
    }
  }
}

#ifdef _WIN32
// The last element of path's 8.3 alias (GetShortPathNameW), or "" when it has none.
std::string ShortName(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  std::wstring alias(MAX_PATH, L'\0');
  const DWORD n = GetShortPathNameW(wide.c_str(), alias.data(), static_cast<DWORD>(alias.size()));
  if (n == 0 || n >= alias.size()) {
    return "";
  }
  const std::string shortPath = Utf8FromWide(std::wstring_view(alias.data(), n));
  const std::string_view name = winpath::Base(shortPath);
  return name == winpath::Base(path) ? "" : std::string(name);
}
#endif

TEST_F(FsLinksTest, CheckNoLinkBelow) {
  WriteTestFile(dir / "plain.txt", "p");
  WriteTestFile(dir / "a\\b\\nested.txt", "n");
  WriteTestFile(dir / "a\\quorvel.exe", "q");
  WriteTestFile(dir / "averylongfilename.txt", "l");
  WriteTestFile(dir / "alongfoldername\\x.txt", "x");
  ASSERT_NO_FATAL_FAILURE(WriteCanary(outside.path));
  ASSERT_TRUE(MakeLink(outside / "canary", dir / "a\\folderlink"));
  const LinkAt folderLink(dir / "a\\folderlink");
  ASSERT_TRUE(MakeLink(outside / "file.txt", dir / "a\\filelink.txt"));
  const LinkAt fileLink(dir / "a\\filelink.txt");
  enum Outcome { kPasses, kLink, kNotBelow, kSystemError };
  struct Case {
    std::string name;
    std::string base;
    std::string rel;
    Outcome want;
  };
  std::vector<Case> cases = {
      {"plain file", dir.path, "plain.txt", kPasses},
      {"plain nested file", dir.path, "a\\b\\nested.txt", kPasses},
      {"plain folder", dir.path, "a\\b", kPasses},
      {"long names", dir.path, "alongfoldername\\x.txt", kPasses},
      {"missing leaf", dir.path, "a\\b\\missing.txt", kPasses},
      {"missing middle folder", dir.path, "a\\nowhere\\x.txt", kPasses},
      {"a file where a folder would be", dir.path, "plain.txt\\x", kPasses},
      {"another case of the name", dir.path, "a\\QUORVEL.EXE", kPasses},
      {"base itself is not looked at", dir / "a\\folderlink", "a.txt", kPasses},
      {"folder link in the middle", dir.path, "a\\folderlink\\a.txt", kLink},
      {"missing file below a folder link", dir.path, "a\\folderlink\\missing.txt", kLink},
      {"folder link as the leaf", dir.path, "a\\folderlink", kLink},
      {"file link as the leaf", dir.path, "a\\filelink.txt", kLink},
      {"\"/\" separates too", dir.path, "a/filelink.txt", kLink},
      {"climbs out", dir.path, "a\\..\\..\\x", kNotBelow},
      {"climbs out past a missing folder", dir.path, "nowhere\\..\\..\\x", kNotBelow},
      {"not relative", dir.path, outside / "file.txt", kNotBelow},
      {"cannot be queried", dir.path, std::string("a\\b\0c", 5), kSystemError},
  };
#ifdef _WIN32
  // Under Wine every long name has a computed alias; Windows has them where the volume makes them.
  const std::string fileAlias = ShortName(dir / "averylongfilename.txt");
  const std::string folderAlias = ShortName(dir / "alongfoldername");
  if (UnderWine()) {
    EXPECT_NE(fileAlias, "");
    EXPECT_NE(folderAlias, "");
  }
  if (!fileAlias.empty()) {
    cases.push_back({"8.3 alias of the file " + fileAlias, dir.path, fileAlias, kLink});
    cases.push_back({"the file's own name", dir.path, "averylongfilename.txt", kPasses});
  }
  if (!folderAlias.empty()) {
    cases.push_back({"8.3 alias of a folder " + folderAlias, dir.path, folderAlias + "\\x.txt",
                     kLink});
  }
#endif
  for (const auto& c : cases) {
    const Status result = CheckNoLinkBelow(c.base, c.rel);
    const std::string path = winpath::Join({c.base, c.rel});
    if (c.want == kPasses) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().message;
      continue;
    }
    if (result) {
      ADD_FAILURE() << c.name << ": passed";
      continue;
    }
    const std::string& message = result.error().message;
    switch (c.want) {
      case kLink:
        EXPECT_EQ(message, path + " passes a link or another name of the file") << c.name;
        break;
      case kNotBelow:
        EXPECT_EQ(message, path + " is not below " + c.base) << c.name;
        break;
      default:
        EXPECT_EQ(message.find(" passes a link"), std::string::npos) << c.name;
        EXPECT_EQ(message.find(" is not below "), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorvel::fs
