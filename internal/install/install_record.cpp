// The installed-release record as one text file of "key=value" lines between a first line that
// names the format and a last line "end", so that a record cut short anywhere is no record.
#include "internal/install/install_record.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "internal/common/ascii.h"
#include "internal/common/winpath.h"
#include "internal/fs/fs.h"

namespace quorvel::install {
namespace {

constexpr std::string_view kFirstLine = "quorvel installed release 1";
constexpr std::string_view kLastLine = "end";
// About 200 bytes a file: room for releases of tens of thousands of files.
constexpr std::size_t kMaxRecord = 16u << 20;

bool IsHex64(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return ascii::HexValue(c) >= 0 && ascii::ToLower(c) == c;
         });
}

// The record's one rule for its text fields, kept by the writer and the reader alike: no field
// holds a control character. A line break would split its line; any other would be read back
// as a record the writer refuses to write (a transaction that keeps it would then fail).
bool FieldsHoldNoControl(const InstalledRelease& r) {
  auto plain = [](const std::string& field) { return !ascii::HasControl(field); };
  return plain(r.tag) && plain(r.url) && plain(r.etag) && plain(r.lastModified) &&
         plain(r.archiveSHA256) && plain(r.scope) &&
         std::ranges::all_of(r.files, [&](const InstalledFile& f) {
           return plain(f.path) && plain(f.sha256);
         }) &&
         std::ranges::all_of(r.leftovers, plain) && std::ranges::all_of(r.oldStaging, plain);
}

}  // namespace

bool IsInstallablePath(std::string_view path) {
  if (path.empty() || ascii::HasControl(path) ||
      path.find_first_of(":/") != std::string_view::npos) {
    return false;
  }
  bool first = true;
  for (std::string_view rest = path;;) {
    const std::size_t separator = rest.find('\\');
    const std::string_view element = rest.substr(0, separator);
    if (element.empty() || element == "." || element == ".." ||
        (first && ascii::EqualFold(element, "update"))) {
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
  const std::optional<std::uint64_t> magnitude = ascii::ParseDecimal(text.substr(negative));
  if (!magnitude || *magnitude > std::uint64_t{INT64_MAX}) return std::nullopt;
  const auto value = static_cast<std::int64_t>(*magnitude);
  return negative ? -value : value;
}

// Splits "a b c ..." into count words, the last one taking the rest of the text (it may hold
// blanks).
std::optional<std::vector<std::string_view>> Words(std::string_view text, std::size_t count) {
  std::vector<std::string_view> words;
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
  if (!size || !IsHex64((*words)[1]) || !volume || !index || !lastWrite ||
      !IsInstallablePath((*words)[5])) {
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

std::string InstalledRecordPath(std::string_view installDir) {
  return winpath::Join({installDir, "update", ".installed"});
}

std::string FormatInstalled(const InstalledRelease& r) {
  std::string text(kFirstLine);
  text.append("\ntag=").append(r.tag);
  text.append("\nurl=").append(r.url);
  text.append("\netag=").append(r.etag);
  text.append("\nlast-modified=").append(r.lastModified);
  text.append("\narchive-sha256=").append(r.archiveSHA256);
  text.append("\nscope=").append(r.scope);
  for (const InstalledFile& f : r.files) {
    text.append("\nfile=").append(std::to_string(f.identity.size));
    text.append(" ").append(f.sha256);
    text.append(" ").append(std::to_string(f.identity.volume));
    text.append(" ").append(std::to_string(f.identity.index));
    text.append(" ").append(std::to_string(f.identity.lastWrite));
    text.append(" ").append(f.path);
  }
  for (const std::string& leftover : r.leftovers) {
    text.append("\nleftover=").append(leftover);
  }
  for (const std::string& tag : r.oldStaging) {
    text.append("\nold-staging=").append(tag);
  }
  text.append("\n").append(kLastLine).append("\n");
  return text;
}

std::optional<std::vector<std::string_view>> RecordLines(std::string_view text,
                                                         std::string_view firstLine) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() < 2 || lines.front() != firstLine || lines.back() != kLastLine) {
    return std::nullopt;
  }
  return lines;
}

std::optional<InstalledRelease> ParseInstalled(std::string_view text) {
  constexpr std::string_view kKeys[] = {"tag=", "url=", "etag=", "last-modified=",
                                        "archive-sha256=", "scope="};
  constexpr std::size_t kFixed = std::size(kKeys);
  const std::optional<std::vector<std::string_view>> all = RecordLines(text, kFirstLine);
  if (!all || all->size() < kFixed + 2) {
    return std::nullopt;
  }
  const std::vector<std::string_view>& lines = *all;
  std::string_view values[kFixed];
  for (std::size_t i = 0; i < kFixed; ++i) {
    if (!lines[i + 1].starts_with(kKeys[i])) return std::nullopt;
    values[i] = lines[i + 1].substr(kKeys[i].size());
  }
  InstalledRelease r{.tag = std::string(values[0]),
                     .url = std::string(values[1]),
                     .etag = std::string(values[2]),
                     .lastModified = std::string(values[3]),
                     .archiveSHA256 = std::string(values[4]),
                     .scope = std::string(values[5])};
  if (r.tag.empty() || r.url.empty() || !IsHex64(r.archiveSHA256) ||
      (r.scope != "exe" && r.scope != "release")) {
    return std::nullopt;
  }
  for (std::size_t i = kFixed + 1; i + 1 < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.starts_with("file=")) {
      std::optional<InstalledFile> file = ParseFile(line.substr(5));
      if (!file) return std::nullopt;
      r.files.push_back(std::move(*file));
    } else if (line.starts_with("leftover=") && IsInstallablePath(line.substr(9))) {
      r.leftovers.emplace_back(line.substr(9));
    } else if (line.starts_with("old-staging=") && IsStagingName(line.substr(12))) {
      r.oldStaging.emplace_back(line.substr(12));
    } else {
      return std::nullopt;
    }
  }
  if (r.files.empty() || !FieldsHoldNoControl(r)) return std::nullopt;
  return r;
}

std::optional<InstalledRelease> ReadInstalled(std::string_view installDir) {
  const Result<std::string> text = fs::ReadSmallFile(InstalledRecordPath(installDir), kMaxRecord);
  if (!text) return std::nullopt;
  return ParseInstalled(*text);
}

Status WriteInstalled(std::string_view installDir, const InstalledRelease& record) {
  return WriteInstalledTo(InstalledRecordPath(installDir), record);
}

Status WriteInstalledTo(std::string_view path, const InstalledRelease& record) {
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

bool FilesIntact(const InstalledRelease& record, std::string_view installDir) {
  return std::ranges::all_of(record.files, [&](const InstalledFile& f) {
    const Result<fs::FileIdentity> now = fs::IdentityOf(winpath::Join({installDir, f.path}));
    return now && *now == f.identity;
  });
}

bool ListsFile(const InstalledRelease& record, std::string_view path) {
  const std::string wanted = winpath::Clean(path);
  return std::ranges::any_of(record.files, [&](const InstalledFile& f) {
    return ascii::EqualFold(winpath::Clean(f.path), wanted);
  });
}

}  // namespace quorvel::install
