#include "internal/common/winpath.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::winpath {
namespace {

enum class Op { Volume, Clean, Join, Dir, Base, FileName };

struct PathCase {
  Op op;
  std::vector<std::string_view> input;  // one path, or the texts to join
  std::string_view want;                // for Op::Volume: the volume name's text
};

std::string Apply(const PathCase& c) {
  switch (c.op) {
    case Op::Volume: return std::string(c.input.at(0).substr(0, VolumeNameLength(c.input.at(0))));
    case Op::Clean: return Clean(c.input.at(0));
    case Op::Dir: return Dir(c.input.at(0));
    case Op::Base: return std::string(Base(c.input.at(0)));
    case Op::FileName: return std::string(FileName(c.input.at(0)));
    case Op::Join: break;
  }
  // Join takes an initializer list; the cases use at most four texts.
  const auto& in = c.input;
  switch (in.size()) {
    case 0: return Join({});
    case 1: return Join({in[0]});
    case 2: return Join({in[0], in[1]});
    case 3: return Join({in[0], in[1], in[2]});
    default: return Join({in.at(0), in.at(1), in.at(2), in.at(3)});
  }
}

std::string Describe(const PathCase& c) {
  static constexpr const char* kNames[] = {"VolumeName(", "Clean(", "Join(", "Dir(",
                                                "Base(", "FileName("};
  std::string text = kNames[static_cast<int>(c.op)];
  for (size_t i = 0; i < c.input.size(); ++i) {
    if (i > 0) text += ", ";
    text.push_back('"');
    text.append(c.input[i]);
    text.push_back('"');
  }
  return text + ")";
}

// Raw strings keep the backslashes readable: R"(\\srv\share)" is the path \\srv\share.
const PathCase kPathCases[] = {
    // Volume names, tested in this order: drive, none, "\\.\UNC\", device, share.
    {Op::Volume, {""}, ""},
    {Op::Volume, {"a"}, ""},
    {Op::Volume, {R"(\a)"}, ""},
    {Op::Volume, {R"(C:\x)"}, "C:"},
    {Op::Volume, {"\xC3\xA9:"}, "\xC3\xA9:"},
    {Op::Volume, {"\xF0\x9F\x98\x80:x"}, "\xF0\x9F\x98\x80:"},  // one character, two UTF-16 units
    {Op::Volume, {R"(\\srv\share\x)"}, R"(\\srv\share)"},
    {Op::Volume, {R"(\\srv)"}, R"(\\srv)"},
    {Op::Volume, {R"(\\)"}, R"(\\)"},
    {Op::Volume, {R"(\\\a\b)"}, R"(\\\a)"},  // empty host
    {Op::Volume, {R"(\\.)"}, R"(\\.)"},
    {Op::Volume, {R"(\\?)"}, R"(\\?)"},
    {Op::Volume, {R"(\??)"}, R"(\??)"},
    {Op::Volume, {R"(\\.\C:\x)"}, R"(\\.\C:)"},
    {Op::Volume, {R"(\??\C:)"}, R"(\??\C:)"},
    {Op::Volume, {R"(/\?/C:/x)"}, R"(/\?/C:)"},
    {Op::Volume, {R"(\\.\UNC\srv\share\x)"}, R"(\\.\UNC\srv\share)"},
    {Op::Volume, {R"(\\.\UNC)"}, R"(\\.\UNC)"},
    {Op::Volume, {R"(\\.\UNC\)"}, R"(\\.\UNC\)"},
    {Op::Volume, {R"(\\.\unc/srv)"}, R"(\\.\unc/srv)"},

    // Clean: separators, "." and "..".
    {Op::Clean, {R"(C:/a//b/./c/../d/)"}, R"(C:\a\b\d)"},
    {Op::Clean, {R"(a/../..)"}, R"(..)"},
    {Op::Clean, {R"(\..\x)"}, R"(\x)"},
    {Op::Clean, {""}, "."},
    {Op::Clean, {"."}, "."},
    {Op::Clean, {"./"}, "."},
    {Op::Clean, {"a/.."}, "."},
    {Op::Clean, {R"(../../a/../b)"}, R"(..\..\b)"},
    {Op::Clean, {R"(a/b/../../../c)"}, R"(..\c)"},
    {Op::Clean, {R"(/)"}, R"(\)"},
    {Op::Clean, {R"(/../..)"}, R"(\)"},
    {Op::Clean, {R"(a\\\b\)"}, R"(a\b)"},
    {Op::Clean, {R"(...\a\.b\..c)"}, R"(...\a\.b\..c)"},
    // Clean: drives. "C:" alone is the current directory on C:, not its root.
    {Op::Clean, {"C:"}, "C:."},
    {Op::Clean, {"C:."}, "C:."},
    {Op::Clean, {"C:a/../.."}, "C:.."},
    {Op::Clean, {"C:/"}, R"(C:\)"},
    {Op::Clean, {R"(C:\..)"}, R"(C:\)"},
    {Op::Clean, {"c:x"}, "c:x"},
    {Op::Clean, {"/:x"}, R"(\:x)"},                  // any one character before ":"
    {Op::Clean, {"\xC3\xA9:/a/"}, "\xC3\xA9:\\a"},   // é: is a drive to Windows too
    {Op::Clean, {"\xE2\x82:/a/"}, "\xE2\x82:\\a"},   // ill-formed, one U+FFFD to Windows
    {Op::Clean, {"\xC3\xA9x:/a/.."}, ".\\\xC3\xA9x:"},  // two characters: no drive
    // Clean: shares keep their volume as given, but for the separators.
    {Op::Clean, {R"(\\srv\share)"}, R"(\\srv\share)"},
    {Op::Clean, {R"(//srv/share)"}, R"(\\srv\share)"},
    {Op::Clean, {R"(//srv/share/)"}, R"(\\srv\share\)"},
    {Op::Clean, {R"(\\srv\share\..\..\x)"}, R"(\\srv\share\x)"},
    {Op::Clean, {R"(\\srv\share\a\.\b\..)"}, R"(\\srv\share\a)"},
    {Op::Clean, {R"(\\srv)"}, R"(\\srv)"},  // fewer parts: the whole path is the volume
    {Op::Clean, {R"(\\srv\)"}, R"(\\srv\)"},
    {Op::Clean, {R"(\\)"}, R"(\\)"},
    // Clean: device paths keep the next element in the volume.
    {Op::Clean, {R"(\\.\C:\a\..\..)"}, R"(\\.\C:\)"},
    {Op::Clean, {R"(//./C:/x)"}, R"(\\.\C:\x)"},
    {Op::Clean, {R"(\\?\C:\)"}, R"(\\?\C:\)"},
    {Op::Clean, {R"(\\?\C:)"}, R"(\\?\C:)"},  // begins with two separators
    {Op::Clean, {R"(\??\C:)"}, R"(\??\C:.)"},
    {Op::Clean, {R"(\??\C:\x\..\y)"}, R"(\??\C:\y)"},
    {Op::Clean, {R"(/??/C:/x)"}, R"(\??\C:\x)"},
    {Op::Clean, {R"(\\.)"}, R"(\\.)"},  // "\\." alone is a volume of three characters
    {Op::Clean, {R"(\\.\)"}, R"(\\.\)"},
    {Op::Clean, {R"(\\.x\y)"}, R"(\\.x\y)"},  // no separator after "\\.": a share of host ".x"
    {Op::Clean, {R"(\\.\UNC\srv\share\a\..\..)"}, R"(\\.\UNC\srv\share\)"},
    {Op::Clean, {R"(//./unc/srv/share/x)"}, R"(\\.\unc\srv\share\x)"},
    {Op::Clean, {R"(\\.\UNC\srv)"}, R"(\\.\UNC\srv)"},
    {Op::Clean, {R"(\\.\UNCx\a\..)"}, R"(\\.\UNCx\)"},  // not the UNC form: a device named UNCx
    // Clean: a relative result that cleaning changed must not become a drive or a device path.
    {Op::Clean, {R"(a/../c:)"}, R"(.\c:)"},
    {Op::Clean, {R"(a/../c:/x)"}, R"(.\c:\x)"},
    {Op::Clean, {R"(a/../bc:d)"}, R"(.\bc:d)"},
    {Op::Clean, {R"(bc:d)"}, R"(bc:d)"},  // unchanged: stays as it is
    {Op::Clean, {R"(\a\..\??\c:\x)"}, R"(\.\??\c:\x)"},
    {Op::Clean, {R"(\.\??\c:\x)"}, R"(\.\??\c:\x)"},
    {Op::Clean, {R"(\??x)"}, R"(\??x)"},  // "\??" without a separator is no device prefix
    {Op::Clean, {R"(\a\..\c:)"}, R"(\c:)"},  // rooted: no drive can come of it

    // Join.
    {Op::Join, {R"(C:\A\update\beta)", "../beta/x.txt"}, R"(C:\A\update\beta\x.txt)"},
    {Op::Join, {R"(C:\A\update\beta)", "/abs/x.txt"}, R"(C:\A\update\beta\abs\x.txt)"},
    {Op::Join, {R"(C:\A\update\beta)", "C:/Windows/x"}, R"(C:\A\update\beta\C:\Windows\x)"},
    {Op::Join, {R"(C:\A\update\beta)", R"(\\srv\share\x)"}, R"(C:\A\update\beta\srv\share\x)"},
    {Op::Join, {R"(C:\A\update\beta)", R"(..\..\..\..\x)"}, R"(C:\x)"},
    {Op::Join, {R"(C:\)", R"(\x)"}, R"(C:\x)"},
    {Op::Join, {"/", "/x"}, R"(\x)"},  // not a share path
    {Op::Join, {"C:", "x"}, "C:x"},
    {Op::Join, {"C:", R"(\x)"}, R"(C:\x)"},
    {Op::Join, {R"(C:\A)", "update", "v0.2.0"}, R"(C:\A\update\v0.2.0)"},
    {Op::Join, {".", "quorvel.exe"}, "quorvel.exe"},
    {Op::Join, {"", "a", "", "b"}, R"(a\b)"},
    {Op::Join, {"", ""}, ""},
    {Op::Join, {}, ""},
    {Op::Join, {"a"}, "a"},
    {Op::Join, {"a", ".."}, "."},
    {Op::Join, {"a", "../c:"}, R"(.\c:)"},
    {Op::Join, {R"(\)", "??"}, R"(\.\??)"},
    {Op::Join, {R"(\)", R"(??\c:\x)"}, R"(\.\??\c:\x)"},
    {Op::Join, {"/", R"(//??/c:)"}, R"(\.\??\c:)"},
    {Op::Join, {R"(\)", "??x"}, R"(\??x)"},
    {Op::Join, {R"(\\srv)", "share", "x"}, R"(\\srv\share\x)"},
    {Op::Join, {R"(\\?\C:\)", "x"}, R"(\\?\C:\x)"},
    {Op::Join, {R"(\\?\C:)", "x"}, R"(\\?\C:x)"},  // after ":" nothing is inserted

    // Directory part.
    {Op::Dir, {R"(C:\A\quorvel_launcher.exe)"}, R"(C:\A)"},
    {Op::Dir, {R"(C:\launcher.exe)"}, R"(C:\)"},
    {Op::Dir, {R"(\\srv\share\x.exe)"}, R"(\\srv\share\)"},
    {Op::Dir, {"x.exe"}, "."},
    {Op::Dir, {""}, "."},
    {Op::Dir, {"C:x.exe"}, "C:."},
    {Op::Dir, {"C:/A/B/"}, R"(C:\A\B)"},
    {Op::Dir, {"a/b/../c/x"}, R"(a\c)"},
    {Op::Dir, {"a/../c:/x"}, R"(.\c:)"},
    {Op::Dir, {R"(\\srv\share)"}, R"(\\srv\share)"},
    {Op::Dir, {R"(//srv/share/x)"}, R"(\\srv\share\)"},
    {Op::Dir, {R"(\\?\C:\x.exe)"}, R"(\\?\C:\)"},
    {Op::Dir, {R"(\\.\UNC\srv\share\d\x)"}, R"(\\.\UNC\srv\share\d)"},
    {Op::Dir, {R"(Z:\work\build\bin\t.exe)"}, R"(Z:\work\build\bin)"},
    // The rest after the volume is cleaned as part of this path, never taken for a share.
    {Op::Dir, {R"(C:\\a\b\c)"}, R"(C:\a\b)"},
    {Op::Base, {R"(C:\A\x.zip)"}, "x.zip"},
    {Op::Base, {"D:/update/v1/a.zip"}, "a.zip"},
    {Op::Base, {"C:x.zip"}, "x.zip"},
    {Op::Base, {"x.zip"}, "x.zip"},
    {Op::Base, {R"(C:\A\)"}, ""},
    {Op::Base, {"C:"}, ""},
    {Op::Base, {R"(\\srv\share)"}, ""},
    {Op::Base, {R"(\\srv\share\x)"}, "x"},
    {Op::Base, {""}, ""},
    // A ":" after the volume name is part of the element as spelled; the file it names ends there.
    {Op::Base, {R"(C:\A\x.zip::$DATA)"}, "x.zip::$DATA"},
    {Op::FileName, {R"(C:\A\x.zip::$DATA)"}, "x.zip"},
    {Op::FileName, {R"(C:\A\x.zip:stream)"}, "x.zip"},
    {Op::FileName, {R"(C:\A\x.zip)"}, "x.zip"},
    {Op::FileName, {"C:x.zip"}, "x.zip"},
    {Op::FileName, {"C:x.zip:s"}, "x.zip"},
    {Op::FileName, {R"(C:\A\:s)"}, ""},
    {Op::FileName, {"C:"}, ""},
};

TEST(WinPath, VolumeCleanJoinDirBase) {
  for (const PathCase& c : kPathCases) {
    EXPECT_EQ(Apply(c), c.want) << Describe(c);
  }
}

TEST(WinPath, AnchorAndAbsolute) {
  struct Case {
    std::string_view path;
    Anchor anchor;
    bool absolute;
  };
  const Case cases[] = {
      {R"(C:\a)", Anchor::DriveAbsolute, true},
      {"c:/a", Anchor::DriveAbsolute, true},
      {R"(C:\)", Anchor::DriveAbsolute, true},
      {"\xC3\xA9:\\a", Anchor::DriveAbsolute, true},  // any one character is a drive letter
      {"C:", Anchor::DriveRelative, false},
      {"C:a", Anchor::DriveRelative, false},
      {R"(\a)", Anchor::Rooted, false},
      {R"(\\)", Anchor::Rooted, false},  // no host
      {R"(a\b)", Anchor::Relative, false},
      {".", Anchor::Relative, false},
      {"", Anchor::Relative, false},
      {R"(\\srv\share)", Anchor::Share, true},
      {R"(//srv/share\x)", Anchor::Share, true},
      {R"(\\?\C:\x)", Anchor::Namespace, true},
      {R"(\\.\UNC\srv\share)", Anchor::Namespace, true},
      {R"(\??\C:\x)", Anchor::Namespace, true},
      {R"(\??\C:)", Anchor::Namespace, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnchorOf(c.path), c.anchor) << c.path;
    EXPECT_EQ(IsAbsolute(c.path), c.absolute) << c.path;
  }
}

TEST(WinPath, SamePath) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"C:\\D\\update\\x.zip", "c:\\d\\UPDATE\\X.ZIP", true},  // letter case, drive letter
      {"C:\\D\\update\\x.zip", "C:/D/update/./x.zip", true},   // separators, dot elements
      {"C:\\D\\a\\..\\x.zip", "C:\\D\\x.zip", true},
      {"C:\\D\\x.zip", "D:\\D\\x.zip", false},
      {"C:\\D\\x.zip", "C:\\D\\x.zi", false},
      {"x.zip", "C:\\x.zip", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SamePath(c.a, c.b), c.same) << c.a << " ~ " << c.b;
  }
}

}  // namespace
}  // namespace quorvel::winpath
