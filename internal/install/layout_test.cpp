// The layout of the install directory against the table that documents it: a path added, renamed
// or moved in one and not the other fails here.
#include "internal/install/layout.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace quorvel::install {
namespace {

// The rows "| `field` | `path` | ..." of the layout section of docs/update.md, D standing for the
// install directory.
std::map<std::string, std::string> DocumentedLayout() {
  std::ifstream in(QUORVEL_UPDATE_DOC);
  std::map<std::string, std::string> rows;
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (line.starts_with("### ")) inSection = line == "### The install directory's layout";
    if (!inSection || !line.starts_with("| `")) continue;
    const std::size_t fieldEnd = line.find('`', 3);
    const std::size_t pathStart = line.find('`', fieldEnd + 1);
    const std::size_t pathEnd = line.find('`', pathStart + 1);
    if (fieldEnd == std::string::npos || pathEnd == std::string::npos) continue;
    rows[line.substr(3, fieldEnd - 3)] = line.substr(pathStart + 1, pathEnd - pathStart - 1);
  }
  return rows;
}

TEST(InstallLayout, EveryFieldIsTheDocumentedPath) {
  const InstallLayout layout = LayoutOf("D");
  const std::map<std::string, std::string> fields = {
      {"appExe", layout.appExe},       {"appBackup", layout.appBackup},
      {"appStaged", layout.appStaged}, {"updateDir", layout.updateDir},
      {"lock", layout.lock},           {"log", layout.log},
      {"installed", layout.installed}, {"installedNext", layout.installedNext},
      {"installedPrev", layout.installedPrev}, {"journal", layout.journal},
      {"download", layout.download},   {"failed", layout.failed},
      {"highest", layout.highest}};
  std::map<std::string, std::string> documented = DocumentedLayout();
  ASSERT_FALSE(documented.empty()) << "no layout table in " << QUORVEL_UPDATE_DOC;
  // The table names the application as the default build does.
  for (auto& [field, path] : documented) {
    if (const std::size_t at = path.find("quorvel.exe"); at != std::string::npos) {
      path.replace(at, 11, std::string(kAppExeName));
    }
  }
  EXPECT_EQ(fields, documented);
  EXPECT_EQ(StagingDir(layout, "v1.2.0"), "D\\update\\v1.2.0");
  EXPECT_EQ(StagedArchive(layout, "v1.2.0", "app.zip"), "D\\update\\v1.2.0\\app.zip");
  EXPECT_EQ(StagedName("lib\\x.dll"), "lib\\x.dll.new");
  EXPECT_EQ(BackupName("lib\\x.dll"), "lib\\x.dll.bak");
}

}  // namespace
}  // namespace quorvel::install
