// What a test needs to know about the running release server (release_server.py): its
// endpoints.env read into a map, and the paths in it as this build's file functions take them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

namespace quorvel::testing {

// A path of the Linux host as this build names it: unchanged on POSIX; under Wine the same file
// on drive Z:, which maps the host's root.
inline std::string HostPath(std::string_view path) {
#ifdef _WIN32
  std::string out = "Z:";
  for (char c : path) {
    out += c == '/' ? '\\' : c;
  }
  return out;
#else
  return std::string(path);
#endif
}

// bytes as one segment of a server route that takes data (/answer/, /arm/, /redirect-to/...):
// two lower-case hex digits a byte, "-" for none, as release_server.py's unhex reads it.
inline std::string RouteSegment(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out.empty() ? "-" : out;
}

// The route that answers with code, reason phrase and body (/answer/).
inline std::string AnswerRoute(int code, std::string_view phrase, std::string_view body) {
  return "/answer/" + std::to_string(code) + "/" + RouteSegment(phrase) + "/" + RouteSegment(body);
}

// What /bytes/N serves: byte i is (i*31+7) mod 256.
inline std::string KnownBytes(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return out;
}

// A file name on the server that no other test process uses at the same time: stem, the test's
// suite and name, and the clock.
inline std::string UniqueName(std::string_view stem) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(stem) + "-" + info->test_suite_name() + "-" + info->name() + "-" +
                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name;
}

struct ReleaseServer {
  std::map<std::string, std::string> values;  // KEY=VALUE lines of endpoints.env

  bool Running() const { return values.count("HTTPS_PORT") != 0; }
  std::string Value(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  }
  // https://localhost:PORT of the main port (the certificate names localhost).
  std::string BaseURL() const { return "https://localhost:" + Value("HTTPS_PORT"); }
  // The directory whose files the server's release and download routes serve.
  std::string FilesDir() const { return HostPath(Value("FILES_DIR")); }
};

// Reads STATE_DIR/endpoints.env (STATE_DIR a host path); Running() is false when it is missing.
// On POSIX it also points the HTTPS layer at the test CA (SSL_CERT_FILE); under Wine the fixture
// has put the CA into the prefix's root store.
inline ReleaseServer ReadReleaseServer(std::string_view stateDir) {
  ReleaseServer server;
  std::ifstream in(HostPath(std::string(stateDir) + "/endpoints.env"));
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      server.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
#ifndef _WIN32
  if (server.Running()) {
    ::setenv("SSL_CERT_FILE", server.Value("CA_FILE").c_str(), 1);
  }
#endif
  return server;
}

}  // namespace quorvel::testing
