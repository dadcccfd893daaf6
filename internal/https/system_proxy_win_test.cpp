// The system's proxy settings as the client reads them under Wine: the registry's connection
// settings (fixed proxy, bypass list, auto-config script), the variables winning over them, and a
// script that never answers. Also the access token from the Credential Manager.
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/utf.h"
#include "internal/https/access_token.h"
#include "internal/https/client.h"
#include "testing/fetch_text.h"
#include "testing/release_server_env.h"
#include "testing/proxy_environment.h"

namespace quorvel::https {
namespace {

using Clock = std::chrono::steady_clock;

testing::ReleaseServer Server() {
  testing::ReleaseServer server = testing::ReadReleaseServer(QUORVEL_TEST_SERVER_DIR);
  EXPECT_TRUE(server.Running()) << "no release server in " << QUORVEL_TEST_SERVER_DIR
                                << ": run through ctest (fixture release_server)";
  return server;
}

constexpr wchar_t kConnections[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr wchar_t kSettings[] = L"DefaultConnectionSettings";

// The flags of the connection settings record, as the system's settings dialog writes them.
constexpr std::uint32_t kDirect = 1, kFixedProxy = 2, kAutoConfigScript = 4, kAutoDetect = 8;

// The user's connection settings for one test; the earlier value comes back afterwards. The
// record: a 0x46 magic, a change counter, the flags, then the proxy list, the bypass list and the
// script's URL, each as a 32-bit length and that many bytes.
struct ConnectionSettings {
  std::optional<std::vector<BYTE>> saved;

  ConnectionSettings(std::uint32_t flags, const std::string& proxy, const std::string& bypass,
                     const std::string& script) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0,
                              KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD size = 0;
    if (RegQueryValueExW(key, kSettings, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      saved.emplace(size);
      RegQueryValueExW(key, kSettings, nullptr, nullptr, saved->data(), &size);
    }
    std::vector<BYTE> record;
    auto put32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) record.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    auto putText = [&](const std::string& text) {
      put32(static_cast<std::uint32_t>(text.size()));
      record.insert(record.end(), text.begin(), text.end());
    };
    put32(0x46);
    put32(1);
    put32(flags);
    putText(proxy);
    putText(bypass);
    putText(script);
    put32(0);
    EXPECT_EQ(RegSetValueExW(key, kSettings, 0, REG_BINARY, record.data(),
                             static_cast<DWORD>(record.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  ~ConnectionSettings() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kConnections, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
    if (saved) {
      RegSetValueExW(key, kSettings, 0, REG_BINARY, saved->data(),
                     static_cast<DWORD>(saved->size()));
    } else {
      RegDeleteValueW(key, kSettings);
    }
    RegCloseKey(key);
  }
};

using testing::FetchBody;
using testing::ProxyEnvironment;
using testing::SetEnv;

std::size_t LogLines(const testing::ReleaseServer& server, const char* route) {
  Result<std::string> log = FetchBody(server.BaseURL() + route, {});
  EXPECT_TRUE(log) << log.error().message;
  return log ? static_cast<std::size_t>(std::count(log->begin(), log->end(), '\n')) : 0;
}

// The cases run in order in one process: a script that failed is not asked again in it, so the
// script that never answers comes last.
TEST(SystemProxy, RegistrySettingsScriptsAndTheVariables) {
  const testing::ReleaseServer server = Server();
  const std::string proxy = "127.0.0.1:" + server.Value("PROXY_PORT");
  const std::string sentinel = "127.0.0.1:" + server.Value("SENTINEL_PORT");
  // Only the test proxy knows this name: a direct request for it fails to resolve.
  const std::string target =
      "https://" + server.Value("PROXY_HOST") + ":" + server.Value("HTTPS_PORT") + "/echo";
  const std::string local = server.BaseURL() + "/echo";
  const std::string unresolved = "could not be resolved";

  // A script served by the test server: the test proxy for the test host, direct otherwise.
  const std::string scriptName = "system-proxy-" + std::to_string(GetCurrentProcessId()) + ".pac";
  {
    std::ofstream out(server.FilesDir() + "\\" + scriptName, std::ios::binary);
    out << "function FindProxyForURL(url, host) {\n"
           "  if (host == \"" << server.Value("PROXY_HOST") << "\") return \"PROXY " << proxy
        << "\";\n  return \"DIRECT\";\n}\n";
  }
  // Wine fetches the script from the first address of the name (::1 for localhost), and the test
  // server listens on 127.0.0.1 only.
  const std::string script =
      "https://127.0.0.1:" + server.Value("HTTPS_PORT") + "/files/" + scriptName;
  const std::string silentScript = "https://localhost:" + server.Value("STALL_PORT") + "/x.pac";

  struct Case {
    const char* name;
    std::uint32_t flags;
    std::string proxyList, bypass, scriptURL;
    std::string httpsProxy, noProxy;  // the variables
    bool systemProxy;
    std::string url;
    const char* fails;  // nullptr: the request succeeds
    bool touchesSentinel;
  };
  const Case cases[] = {
      {"fixed proxy", kFixedProxy, proxy, "", "", "", "", true, target, nullptr, false},
      {"per-scheme list: the https entry", kFixedProxy, "http=" + sentinel + ";https=" + proxy, "",
       "", "", "", true, target, nullptr, false},
      {"bypass list names the domain", kFixedProxy, proxy, "*.example;*.test", "", "", "", true,
       target, unresolved.c_str(), false},
      {"<local> leaves dotted names to the proxy", kFixedProxy, proxy, "<local>", "", "", "", true,
       target, nullptr, false},
      {"system settings turned off", kFixedProxy, proxy, "", "", "", "", false, target,
       unresolved.c_str(), false},
      {"direct: the proxy list is not used", kDirect, proxy, "", "", "", "", true, target,
       unresolved.c_str(), false},
      {"HTTPS_PROXY wins over the system", kFixedProxy, sentinel, "", "", proxy, "", true, target,
       nullptr, false},
      {"NO_PROXY keeps its hosts off the system proxy", kFixedProxy, proxy, "", "", "",
       server.Value("PROXY_HOST"), true, target, unresolved.c_str(), false},
      {"localhost is never proxied", kFixedProxy, sentinel, "", "", "", "", true, local, nullptr,
       false},
      {"auto-config script served locally", kAutoConfigScript, "", "", script, "", "", true,
       target, nullptr, false},
      {"auto-config script: DIRECT for other hosts", kAutoConfigScript, "", "", script, "", "",
       true, local, nullptr, false},
      {"automatic detection that finds nothing, then the fixed proxy",
       kAutoDetect | kFixedProxy, proxy, "", "", "", "", true, target, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t sentinelBefore = LogLines(server, "/sentinel-log");
    ConnectionSettings settings(c.flags, c.proxyList, c.bypass, c.scriptURL);
    ProxyEnvironment variables(c.httpsProxy, c.noProxy);
    ClientOptions options;
    options.systemProxy = c.systemProxy;
    // Wine takes about 10 s to run a script; the script may take half of the request's time.
    options.timeout = std::chrono::seconds(60);
    Result<std::string> body = FetchBody(c.url, options);
    if (c.fails) {
      ASSERT_FALSE(body) << *body;
      EXPECT_NE(body.error().message.find(c.fails), std::string::npos) << body.error().message;
    } else {
      EXPECT_TRUE(body) << body.error().message;
    }
    EXPECT_EQ(LogLines(server, "/sentinel-log") > sentinelBefore, c.touchesSentinel);
  }

  // A script server that never answers: WinHTTP alone would wait for it far beyond the request's
  // limit (its own limits, 30 s a receive); with the default 30 s limit the request goes direct
  // after 15 s. The stall port holds the connection for 60 s.
  {
    ConnectionSettings settings(kAutoConfigScript | kFixedProxy, "", "", silentScript);
    ProxyEnvironment variables("", "");
    ClientOptions options;
    options.systemProxy = true;
    const Clock::time_point start = Clock::now();
    Result<std::string> body = FetchBody(target, options);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::cout << "[ timing   ] script that never answers: " << took.count() << " ms\n";
    ASSERT_FALSE(body);
    EXPECT_NE(body.error().message.find(unresolved), std::string::npos) << body.error().message;
    EXPECT_LT(took, std::chrono::seconds(25));
    // The next request of the process does not wait for that script again.
    const Clock::time_point again = Clock::now();
    Result<std::string> second = FetchBody(target, options);
    EXPECT_FALSE(second);
    EXPECT_LT(Clock::now() - again, std::chrono::seconds(2));
  }
}

// A generic credential of the Credential Manager, as cmdkey /generic writes one (the secret in
// UTF-16) or as a tool writes UTF-8; the variable comes first when it is set.
TEST(AccessTokenSource, CredentialManagerAndTheVariable) {
  const std::wstring target = L"quorvel-test-token-" + std::to_wstring(GetCurrentProcessId());
  const std::string targetUtf8 = Utf16ToUtf8(std::u16string(target.begin(), target.end()));
  auto store = [&](const std::string& secret) {
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(target.c_str());
    credential.UserName = const_cast<wchar_t*>(L"launcher");
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
    credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()));
    ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
  };
  const std::string token = "0123456789abcdef0123456789abcdef01234567";
  std::string utf16;
  for (char c : token) {
    utf16 += c;
    utf16 += '\0';
  }
  const std::string variable = "QUORVEL_TEST_TOKEN_" + std::to_string(GetCurrentProcessId());
  const TokenSource source{.environmentVariable = variable, .credentialTarget = targetUtf8};

  // No credential, no variable: no token.
  Result<std::string> none = ReadAccessToken(source);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(*none, "");

  store(utf16);
  Result<std::string> fromUtf16 = ReadAccessToken(source);
  ASSERT_TRUE(fromUtf16) << fromUtf16.error().message;
  EXPECT_EQ(*fromUtf16, token);

  store(token);
  Result<std::string> fromUtf8 = ReadAccessToken(source);
  ASSERT_TRUE(fromUtf8) << fromUtf8.error().message;
  EXPECT_EQ(*fromUtf8, token);

  SetEnv(variable.c_str(), "from-the-variable");
  Result<std::string> fromVariable = ReadAccessToken(source);
  SetEnv(variable.c_str(), "");
  ASSERT_TRUE(fromVariable) << fromVariable.error().message;
  EXPECT_EQ(*fromVariable, "from-the-variable");

  store("secret\r\nInjected: 1");
  Result<std::string> refused = ReadAccessToken(source);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("access token from credential \"" + targetUtf8 + "\""),
            std::string::npos)
      << refused.error().message;
  EXPECT_EQ(refused.error().message.find("secret"), std::string::npos) << refused.error().message;

  EXPECT_TRUE(CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) << GetLastError();
}

}  // namespace
}  // namespace quorvel::https
