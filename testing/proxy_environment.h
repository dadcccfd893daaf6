// The proxy variables of the HTTPS client, set for one test: every spelling cleared first, the
// chosen ones set, and all of them cleared again when the test's guard goes.
#pragma once

#include <cstdlib>
#include <string>

namespace quorvel::testing {

// Sets a variable of this process; an empty value removes it.
inline void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());  // an empty value removes the variable
#else
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
#endif
}

struct ProxyEnvironment {
  explicit ProxyEnvironment(const std::string& httpsProxy, const std::string& noProxy = "") {
    Clear();
    SetEnv("HTTPS_PROXY", httpsProxy);
    SetEnv("NO_PROXY", noProxy);
  }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;
  ~ProxyEnvironment() { Clear(); }

  static void Clear() {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) SetEnv(name, "");
  }
};

}  // namespace quorvel::testing
