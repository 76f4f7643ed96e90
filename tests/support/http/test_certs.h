// Certificates made while the tests run: a throw-away CA and the server certificates it
// issues. Nothing here is ever written to the repository.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace talvane::testing {

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// A certificate with its private key.
struct TlsIdentity {
  X509Ptr certificate;
  KeyPtr key;
  std::string certificate_pem() const;
};

class TestCa {
 public:
  // A self-signed CA with a fresh P-256 key, valid from an hour ago for a day.
  explicit TestCa(const std::string& common_name);

  const std::string& pem() const { return pem_; }

  // A server certificate for `names`: host names, and IPv4 addresses such as "127.0.0.1".
  TlsIdentity issue(const std::vector<std::string>& names) const;

 private:
  TlsIdentity identity_;
  std::string pem_;
};

}  // namespace talvane::testing
