// The installed-release record as one text file of "key=value" lines between a first line that
// names the format and a last line "end", so that a record cut short anywhere is no record.
#include "internal/install/install_record.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "internal/common/ascii.h"
#include "internal/common/record_frame.h"
#include "internal/common/winpath.h"
#include "internal/crypto/sha256.h"
#include "internal/fs/fs.h"

namespace quorvel::install {
namespace {

// Turns an InstalledRelease into text and back, and compares a record with the files in D. Writing
// runs from WriteInstalled through WriteInstalledTo, which checks the fields, formats the text and
// tests its length before it touches the disk. Reading runs from ReadInstalled to ParseInstalled,
// which gives a whole record or nothing, never a partly filled one. Both directions share an order
// of fields that nothing but the code itself ties together: the six leading keys, and the six
// words of a "file" line.
constexpr std::string_view kFirstLine = "quorvel installed release 1";
// About 200 bytes a file: room for releases of tens of thousands of files.
constexpr std::size_t kMaxRecord = 16u << 20;

// The record's one rule for its text fields, kept by the writer and the reader alike: no field
// holds a control character. A line break would split its line; any other would be read back
// as a record the writer refuses to write (a transaction that keeps it would then fail).
bool FieldsHoldNoControl(const InstalledRelease& r) {
  // The scope and the identity numbers need no test: they are written from ScopeWord and
  // std::to_string, not from free text.
  auto plain = [](const std::string& field) { return !ascii::HasControl(field); };
  return plain(r.tag) && plain(r.url) && plain(r.etag) && plain(r.lastModified) &&
         plain(r.archiveSHA256) &&
         std::ranges::all_of(r.files, [&](const InstalledFile& f) {
           return plain(f.path) && plain(f.sha256);
         }) &&
         std::ranges::all_of(r.leftovers, plain) && std::ranges::all_of(r.oldStaging, plain);
}

}  // namespace

bool IsInstallablePath(std::string_view path) {
  // A ":" would admit a drive such as "C:\x". Windows takes "/" as a separator too, so "../x"
  // would pass the loop below, which splits at "\" only, as one harmless-looking element.
  if (path.empty() || ascii::HasControl(path) ||
      path.find_first_of(":/") != std::string_view::npos) {
    return false;
  }
  bool first = true;
  for (std::string_view rest = path;;) {
    // For the last element separator is npos, and substr(0, npos) then takes all that remains.
    const std::size_t separator = rest.find('\\');
    const std::string_view element = rest.substr(0, separator);
    if (element.empty() || element == "." || element == ".." ||
        (first && ascii::EqualFold(element, kUpdateDirName))) {
      return false;
    }
    if (separator == std::string_view::npos) return true;
    rest.remove_prefix(separator + 1);
    first = false;
  }
}

namespace {

// A signed decimal as std::to_string writes an int64.
std::optional<std::int64_t> ParseSigned(std::string_view text) {
  const bool negative = text.starts_with('-');
  // negative counts as 0 or 1 here, so substr drops just the sign: "-5" gives the magnitude 5 and
  // then the value -5. The bound on the next line keeps both the cast and the negation within
  // int64.
  const std::optional<std::uint64_t> magnitude = ascii::ParseDecimal(text.substr(negative));
  if (!magnitude || *magnitude > std::uint64_t{INT64_MAX}) return std::nullopt;
  const auto value = static_cast<std::int64_t>(*magnitude);
  return negative ? -value : value;
}

// Splits "a b c ..." into count words, the last one taking the rest of the text (it may hold
// blanks).
std::optional<std::vector<std::string_view>> Words(std::string_view text, std::size_t count) {
  std::vector<std::string_view> words;
  // Stops one word short of count, so that a path such as "docs\read me.txt" stays whole as the
  // sixth word. A blank at position 0 means two blanks in a row or a leading one, and is refused
  // rather than skipped.
  while (words.size() + 1 < count) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos || blank == 0) return std::nullopt;
    words.push_back(text.substr(0, blank));
    text.remove_prefix(blank + 1);
  }
  if (text.empty()) return std::nullopt;
  words.push_back(text);
  return words;
}

std::optional<InstalledFile> ParseFile(std::string_view text) {
  // "SIZE SHA256 VOLUME INDEX LASTWRITE PATH"
  const auto words = Words(text, 6);
  if (!words) return std::nullopt;
  const auto size = ascii::ParseDecimal((*words)[0]);
  const auto volume = ascii::ParseDecimal((*words)[2]);
  const auto index = ascii::ParseDecimal((*words)[3]);
  const auto lastWrite = ParseSigned((*words)[4]);
  // Words only splits; each word is judged here, and one bad word refuses the whole line. The
  // digest must be lower-case hex, the form in which the record keeps it.
  if (!size || !crypto::ParseHex((*words)[1], crypto::HexLetters::Lower) || !volume || !index ||
      !lastWrite || !IsInstallablePath((*words)[5])) {
    return std::nullopt;
  }
  return InstalledFile{.path = std::string((*words)[5]),
                       .sha256 = std::string((*words)[1]),
                       .identity = {.volume = *volume, .index = *index, .size = *size,
                                    .lastWrite = *lastWrite}};
}

}  // namespace

bool IsStagingName(std::string_view tag) {
  return !tag.empty() && !tag.starts_with('.') && !ascii::HasControl(tag) &&
         tag.find_first_of("<>:\"/\\|?*") == std::string_view::npos;
}


// Checks nothing itself: a path "a\nb" would come out as two lines. WriteInstalledTo therefore
// tests the fields before it calls this.
std::string FormatInstalled(const InstalledRelease& r) {
  // These six stand first and in the order of kKeys in ParseInstalled; a key added or moved here
  // must change there too.
  std::vector<std::string> lines = {
      records::Field("tag", r.tag),
      records::Field("url", r.url),
      records::Field("etag", r.etag),
      records::Field("last-modified", r.lastModified),
      records::Field("archive-sha256", r.archiveSHA256),
      records::Field("scope", ScopeWord(r.scope)),
  };
  for (const InstalledFile& f : r.files) {
    // "SIZE SHA256 VOLUME INDEX LASTWRITE PATH", as ParseFile reads it.
    std::string file = std::to_string(f.identity.size);
    file.append(" ").append(f.sha256);
    file.append(" ").append(std::to_string(f.identity.volume));
    file.append(" ").append(std::to_string(f.identity.index));
    file.append(" ").append(std::to_string(f.identity.lastWrite));
    file.append(" ").append(f.path);
    lines.push_back(records::Field("file", file));
  }
  // An empty list writes no line at all, so a record without leftovers or old staging simply ends
  // after its files.
  for (const std::string& leftover : r.leftovers) {
    lines.push_back(records::Field("leftover", leftover));
  }
  for (const std::string& tag : r.oldStaging) {
    lines.push_back(records::Field("old-staging", tag));
  }
  return records::WriteLines(kFirstLine, lines);
}

std::optional<InstalledRelease> ParseInstalled(std::string_view text) {
  constexpr std::string_view kKeys[] = {"tag",  "url", "etag", "last-modified", "archive-sha256",
                                        "scope"};
  const std::optional<std::vector<std::string_view>> lines = records::ReadLines(text, kFirstLine);
  if (!lines) return std::nullopt;
  // Values come back in the order of kKeys, which is what the fixed indexes 0 to 5 below rely on.
  const std::optional<std::vector<std::string_view>> values = records::FieldValues(*lines, kKeys);
  if (!values) return std::nullopt;
  InstalledRelease r{.tag = std::string((*values)[0]),
                     .url = std::string((*values)[1]),
                     .etag = std::string((*values)[2]),
                     .lastModified = std::string((*values)[3]),
                     .archiveSHA256 = std::string((*values)[4])};
  const std::string_view scope = (*values)[5];
  // etag and last-modified may be empty, since a download can come without validators; tag, url
  // and digest may not.
  if (r.tag.empty() || r.url.empty() ||
      !crypto::ParseHex(r.archiveSHA256, crypto::HexLetters::Lower) ||
      (scope != ScopeWord(InstallScope::Exe) && scope != ScopeWord(InstallScope::Release))) {
    return std::nullopt;
  }
  r.scope = scope == ScopeWord(InstallScope::Release) ? InstallScope::Release : InstallScope::Exe;
  // Starts behind the six fixed fields, at index 6. The repeated lines may come in any order among
  // themselves; FormatInstalled would write them grouped again.
  for (std::size_t i = std::size(kKeys); i < lines->size(); ++i) {
    const std::string_view line = (*lines)[i];
    if (const std::optional<std::string_view> file = records::FieldValue(line, "file")) {
      std::optional<InstalledFile> parsed = ParseFile(*file);
      if (!parsed) return std::nullopt;
      r.files.push_back(std::move(*parsed));
    } else if (const std::optional<std::string_view> leftover =
                   records::FieldValue(line, "leftover");
               leftover && IsInstallablePath(*leftover)) {
      r.leftovers.emplace_back(*leftover);
    } else if (const std::optional<std::string_view> tag = records::FieldValue(line, "old-staging");
               tag && IsStagingName(*tag)) {
      r.oldStaging.emplace_back(*tag);
    } else {
      // Reached by an unknown key, but also by a known one with a bad value: "leftover=..\x" fails
      // its condition above and falls through to here.
      return std::nullopt;
    }
  }
  // The url, etag and last-modified have had no test for control characters until now, so this
  // check cannot be left to the ones above.
  if (r.files.empty() || !FieldsHoldNoControl(r)) return std::nullopt;
  return r;
}

std::optional<InstalledRelease> ReadInstalled(const InstallLayout& layout) {
  const Result<std::string> text = fs::ReadSmallFile(layout.installed, kMaxRecord);
  // The reason for the failure is dropped: a missing file and an unreadable one look the same to
  // the caller.
  if (!text) return std::nullopt;
  return ParseInstalled(*text);
}

Status WriteInstalled(const InstallLayout& layout, const InstalledRelease& record) {
  return WriteInstalledTo(layout.installed, record);
}

Status WriteInstalledTo(std::string_view path, const InstalledRelease& record) {
  // Both refusals come before the write, so a refused record leaves the one already on disk
  // untouched.
  if (!FieldsHoldNoControl(record)) {
    return Fail("installed-release record " + std::string(path) +
                ": a field holds a control character");
  }
  const std::string text = FormatInstalled(record);
  if (text.size() > kMaxRecord) {  // its reader would not read it
    return Fail("installed-release record " + std::string(path) + ": longer than " +
                std::to_string(kMaxRecord) + " bytes");
  }
  return fs::WriteFileDurably(path, text);
}

bool FilesIntact(const InstalledRelease& record, const InstallLayout& layout) {
  // Stops at the first file that is missing or differs. A record with an empty file list would
  // count as intact, though ParseInstalled gives none.
  return std::ranges::all_of(record.files, [&](const InstalledFile& f) {
    const Result<fs::FileIdentity> now = fs::IdentityOf(InD(layout, f.path));
    return now && *now == f.identity;
  });
}

bool ListsFile(const InstalledRelease& record, std::string_view path) {
  // Both sides are cleaned before they are compared, so that two spellings of one path match.
  const std::string wanted = winpath::Clean(path);
  return std::ranges::any_of(record.files, [&](const InstalledFile& f) {
    return ascii::EqualFold(winpath::Clean(f.path), wanted);
  });
}

}  // namespace quorvel::install
