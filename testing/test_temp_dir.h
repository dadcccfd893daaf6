// A fresh directory for one test, removed with everything in it when the test ends, and whole-file
// helpers that go through the file-system layer.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "internal/fs/fs.h"

namespace quorvel::fs {

// The path as std::filesystem takes it; on POSIX "\" becomes "/", as in the fs layer.
inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
  std::u8string text(utf8.begin(), utf8.end());
#ifndef _WIN32
  for (char8_t& c : text) {
    if (c == u8'\\') {
      c = u8'/';
    }
  }
#endif
  return std::filesystem::path(text);
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

struct TestTempDir {
  std::string path;  // UTF-8, in the platform's own separators

  // A folder no other test has: tests run as processes of their own in parallel, and the clock
  // alone does not part them (under Wine two processes read the same 100 ns tick now and then,
  // and one removed the other's folder). A name that is taken is never reused.
  TestTempDir() {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::filesystem::create_directories(base);
    std::random_device random;
    for (;;) {
      const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
      const std::filesystem::path dir =
          base / ("quorvel-test-" + std::to_string(stamp) + "-" + std::to_string(random()) + "-" +
                  std::to_string(counter++));
      if (std::filesystem::create_directory(dir)) {
        path = Utf8FromPath(dir);
        return;
      }
    }
  }
  TestTempDir(const TestTempDir&) = delete;
  TestTempDir& operator=(const TestTempDir&) = delete;
  ~TestTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(PathFromUtf8(path), ignored);
  }

  // path joined with a relative name written with "\" (turned into the platform's separator).
  std::string operator/(std::string_view name) const {
    std::string result = path;
#ifdef _WIN32
    result += '\\';
    result += name;
#else
    result += '/';
    for (char c : name) {
      result += c == '\\' ? '/' : c;
    }
#endif
    return result;
  }
};

// Creates or truncates path (and the directories it needs) and writes content; fails the calling
// test when it cannot.
inline void WriteTestFile(const std::string& path, std::string_view content) {
  std::error_code ignored;  // a directory that cannot be made fails the Create below
  std::filesystem::create_directories(PathFromUtf8(path).parent_path(), ignored);
  auto file = Create(path);
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_TRUE(WriteAll(*file, std::as_bytes(std::span(content.data(), content.size()))));
}

// The whole content of path, or nothing when it cannot be opened.
inline std::optional<std::string> ReadTestFile(const std::string& path) {
  auto file = OpenRead(path);
  if (!file) {
    return std::nullopt;
  }
  std::string content;
  std::vector<std::byte> buffer(64 * 1024);
  for (;;) {
    auto n = Read(*file, buffer);
    if (!n || *n == 0) {
      return content;
    }
    content.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

}  // namespace quorvel::fs
