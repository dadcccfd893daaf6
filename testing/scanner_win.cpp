// Win32 test program that holds a file open the way a virus scanner or an indexer does, for the
// tests of the swap and the staging steps; nothing portable here.
//
//   quorvel_scanner [--when PATH] [--check PATH] [--ready PATH] SHARE MS FILE
//
// Waits until --when PATH exists (when given), opens FILE for reading with the sharing mode SHARE
// (letters r, w, d for FILE_SHARE_READ, _WRITE, _DELETE; "-" for none), trying again every
// millisecond while the open is refused, then creates --ready PATH, holds FILE for MS
// milliseconds and closes it. Each wait ends after 30 s. Exit status: 0 held and let go; 2 usage;
// 3 FILE could not be opened, or --when never appeared; 4 --check PATH did not exist once FILE was
// held (the hold began too late to meet what the test meant it to meet).
#include <windows.h>

#include <string>
#include <string_view>

namespace {

constexpr DWORD kPatience = 30'000;

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ParseShare(std::wstring_view text, DWORD& share) {
  share = 0;
  if (text == L"-") {
    return true;
  }
  for (wchar_t c : text) {
    switch (c) {
      case L'r': share |= FILE_SHARE_READ; break;
      case L'w': share |= FILE_SHARE_WRITE; break;
      case L'd': share |= FILE_SHARE_DELETE; break;
      default: return false;
    }
  }
  return !text.empty();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring when, check, ready;
  int i = 1;
  for (; i + 1 < argc && std::wstring_view(argv[i]).starts_with(L"--"); i += 2) {
    const std::wstring_view option = argv[i];
    std::wstring& value = option == L"--when" ? when : option == L"--check" ? check : ready;
    if (option != L"--when" && option != L"--check" && option != L"--ready") {
      return 2;
    }
    value = argv[i + 1];
  }
  DWORD share = 0;
  if (argc - i != 3 || !ParseShare(argv[i], share)) {
    return 2;
  }
  const DWORD hold = static_cast<DWORD>(_wtoi(argv[i + 1]));
  const std::wstring file = argv[i + 2];

  const ULONGLONG start = GetTickCount64();
  while (!when.empty() && !Exists(when)) {
    if (GetTickCount64() - start > kPatience) {
      return 3;
    }
    Sleep(1);
  }
  HANDLE h;
  while ((h = CreateFileW(file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) == INVALID_HANDLE_VALUE) {
    if (GetTickCount64() - start > kPatience) {
      return 3;
    }
    Sleep(1);
  }
  const bool met = check.empty() || Exists(check);
  if (!ready.empty()) {
    HANDLE mark = CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark != INVALID_HANDLE_VALUE) {
      CloseHandle(mark);
    }
  }
  Sleep(hold);
  CloseHandle(h);
  return met ? 0 : 4;
}
