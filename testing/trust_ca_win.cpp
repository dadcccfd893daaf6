// Win32 helper that adds a CA to the ROOT store of the current Windows (or Wine prefix): the tests'
// CA, or the local release server's when a team tries a release (docs/first-release.md); nothing
// portable here.
//
//   quorvel_trust_ca CA_FILE
//
// CA_FILE holds one DER certificate or any number of PEM "CERTIFICATE" blocks. Processes started
// afterwards in the same prefix trust what it adds; adding a certificate twice replaces it.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct StoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};

std::vector<std::string> CertificatesIn(const std::string& file) {
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  if (file.find(kBegin) == std::string::npos) {
    return {file};  // DER
  }
  std::vector<std::string> der;
  for (std::size_t at = file.find(kBegin); at != std::string::npos; at = file.find(kBegin, at)) {
    std::size_t end = file.find(kEnd, at);
    if (end == std::string::npos) {
      break;
    }
    end += kEnd.size();
    std::string block = file.substr(at, end - at);
    DWORD size = 0;
    if (CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                             CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      std::string bytes(size, '\0');
      if (CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                               CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(bytes.data()),
                               &size, nullptr, nullptr)) {
        bytes.resize(size);
        der.push_back(std::move(bytes));
      }
    }
    at = end;
  }
  return der;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: quorvel_trust_ca CA_FILE\n", stderr);
    return 2;
  }
  std::ifstream in(std::filesystem::path(argv[1]), std::ios::binary);
  if (!in.is_open()) {
    std::fprintf(stderr, "quorvel_trust_ca: cannot open %ls\n", argv[1]);
    return 1;
  }
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> certificates = CertificatesIn(file);
  if (file.empty() || certificates.empty()) {
    std::fprintf(stderr, "quorvel_trust_ca: no certificate in %ls\n", argv[1]);
    return 1;
  }
  std::unique_ptr<void, StoreCloser> root(CertOpenSystemStoreW(0, L"ROOT"));
  if (!root) {
    std::fprintf(stderr, "quorvel_trust_ca: opening the ROOT store failed: error %lu\n",
                 GetLastError());
    return 1;
  }
  for (const std::string& der : certificates) {
    if (!CertAddEncodedCertificateToStore(root.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                          reinterpret_cast<const BYTE*>(der.data()),
                                          static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
      std::fprintf(stderr,
                   "quorvel_trust_ca: adding a certificate from %ls failed: error 0x%08lx\n",
                   argv[1], GetLastError());
      return 1;
    }
  }
  return 0;
}
