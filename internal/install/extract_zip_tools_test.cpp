// Archives written by Info-ZIP's zip and by Python's zipfile, unpacked by ExtractZip. Host only:
// the tools run here, not under Wine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "internal/fs/fs.h"
#include "internal/install/extract_zip.h"
#include "testing/test_temp_dir.h"

namespace quorvel::install {
namespace {

using fs::ReadTestFile;
using fs::WriteTestFile;

// Produces the same text for the same size and seed, so expected contents need no stored files.
// The words run from "word0" to "word976" in a scattered order, which leaves the data compressible
// but not trivial. The generator must not start at zero, where it would stay forever; small seeds
// keep it away from that. The last word is cut to reach the exact size.
std::string Pattern(std::size_t size, int seed) {
  std::string text;
  std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed);
  while (text.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    text += "word" + std::to_string(x % 977) + ((x & 7) == 0 ? "\n" : " ");
  }
  text.resize(size);
  return text;
}

TEST(ExtractZipToolsTest, ArchivesOfOtherWriters) {
  fs::TestTempDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"tree/quorvel.exe", Pattern(300 * 1024, 1)},
      {"tree/lib/a.dll", Pattern(70 * 1024, 2)},
      {"tree/lib/empty.txt", ""},
      {"tree/docs/deep/readme.txt", "read me\n"},
  };
  for (const auto& [name, content] : files) {
    // The text before the last slash is the folder, "tree/lib" for "tree/lib/a.dll", so every name
    // in the list needs a slash.
    ASSERT_TRUE(fs::MkdirAll(dir / ("src/" + name.substr(0, name.rfind('/')))));
    WriteTestFile(dir / ("src/" + name), content);
  }
  const std::string stream = Pattern(200 * 1024, 3);
  WriteTestFile(dir / "stream.txt", stream);
  const std::string python =
      "import sys, zipfile\n"
      "class Pipe:\n"  // a stream without seek: zipfile writes data descriptors
      "    def __init__(s, f): s.f = f\n"
      "    def write(s, b): return s.f.write(b)\n"
      "    def flush(s): s.f.flush()\n"
      "with open(sys.argv[1], 'wb') as out:\n"
      "    with zipfile.ZipFile(Pipe(out), 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "        for name in sys.argv[3:]:\n"
      "            with open(sys.argv[2] + '/' + name, 'rb') as f, "
      "z.open(name, 'w', force_zip64=True) as e:\n"
      "                e.write(f.read())\n";
  WriteTestFile(dir / "write.py", python);

  struct Case {
    std::string name;
    std::string command;  // run in dir; writes out.zip
    bool tree;            // the archive holds the tree, else the one streamed entry "-"
  };
  // The streamed case pipes zip's output through cat, so zip cannot seek back to fill in sizes and
  // has to append them in a data descriptor.
  const std::vector<Case> cases = {
      {"zip deflated", "cd src && zip -q -r ../out.zip tree", true},
      {"zip stored", "cd src && zip -q -0 -r ../out.zip tree", true},
      {"zip forced ZIP64", "cd src && zip -q -fz -r ../out.zip tree", true},
      {"zip streamed (data descriptor)", "zip -q - - < stream.txt | cat > out.zip", false},
      {"python data descriptors and ZIP64",
       "python3 write.py out.zip src tree/quorvel.exe tree/lib/a.dll tree/lib/empty.txt "
       "tree/docs/deep/readme.txt",
       true},
  };
  for (const auto& c : cases) {
    (void)fs::Remove(dir / "out.zip");  // absent before the first case
    // The commands use relative paths, so the shell first changes into the temporary folder. A
    // non-zero exit status fails the test and does not skip it.
    const std::string command = "cd '" + dir.path + "' && " + c.command;
    ASSERT_EQ(std::system(command.c_str()), 0) << c.name << ": " << command;
    // The case's index, found from its address, gives each case its own destination, dst-0
    // onwards. This works only while c is a reference into the vector and not a copy.
    const std::string dst = dir / ("dst-" + std::to_string(&c - cases.data()));
    ASSERT_TRUE(fs::MkdirAll(dst));
    auto result = ExtractZip(dir / "out.zip", dst);
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;
    if (c.tree) {
      for (const auto& [name, content] : files) {
        // Comparing inside EXPECT_TRUE keeps a failure message to the names, without printing
        // hundreds of kilobytes of content.
        EXPECT_TRUE(ReadTestFile(dst + "/" + name) == content) << c.name << ": " << name;
      }
    } else {
      EXPECT_TRUE(ReadTestFile(dst + "/-") == stream) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorvel::install
