// The proxy variables as the process reads its environment on Windows: the wide environment, so
// that text outside the ANSI code page reaches the proxy choice whole.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "internal/common/win32_win.h"
#include "internal/https/proxy.h"

namespace quorvel::https {
namespace {

// Sets a variable of the own environment for one test and puts back what was there. Through the
// C runtime, which also updates its narrow copy (in the ANSI code page), as a variable inherited
// at the start would be; an empty value removes the variable.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::string& value) : name_(name) {
    wchar_t old[4096];
    const DWORD n = GetEnvironmentVariableW(name, old, 4096);
    if (n > 0 && n < 4096) old_ = std::wstring(old, n);
    _wputenv_s(name, WideFromUtf8(value).c_str());
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() { _wputenv_s(name_, old_ ? old_->c_str() : L""); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

// A narrow read (the ANSI code page) would turn what lies outside that page into a look-alike or
// "?" and the rest into other bytes than UTF-8's: "Łukasz" and "zażółć" have both under code page
// 1252 ("Lukasz", "zaz\xF3lc").
TEST(ProxySettingsFromEnvironment, NonAsciiUserInfoArrivesWhole) {
  const std::string proxy =
      "http://\xC5\x81ukasz:za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87@proxy.test:3128";
  const std::string noProxy = "b\xC3\xBC" "cher.test,.example.org";
  ScopedVariable https(L"HTTPS_PROXY", proxy);
  ScopedVariable none(L"NO_PROXY", noProxy);

  const ProxySettings settings = ProxySettingsFromEnvironment();
  EXPECT_EQ(settings.httpsProxy, proxy);
  EXPECT_EQ(settings.noProxy, noProxy);
}

}  // namespace
}  // namespace quorvel::https
