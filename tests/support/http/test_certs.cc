#include "support/http/test_certs.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <stdexcept>

namespace talvane::testing {
namespace {

void check(bool ok, const char* step) {
  if (!ok)
    throw std::runtime_error(std::string("test certificate: ") + step);
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  return key;
}

void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// Subject, serial, validity and public key; the issuer and extensions are the caller's.
X509Ptr new_certificate(const std::string& common_name, EVP_PKEY* key) {
  X509Ptr certificate(X509_new());
  check(certificate != nullptr, "X509_new");
  X509_set_version(certificate.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  X509_set_pubkey(certificate.get(), key);
  return certificate;
}

bool is_ipv4(const std::string& name) {
  unsigned char address[4];
  return inet_pton(AF_INET, name.c_str(), address) == 1;
}

}  // namespace

std::string TlsIdentity::certificate_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate.get());
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

TestCa::TestCa(const std::string& common_name) {
  identity_.key = new_key();
  identity_.certificate = new_certificate(common_name, identity_.key.get());
  X509* certificate = identity_.certificate.get();
  X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
  add_extension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(certificate, certificate, NID_subject_key_identifier, "hash");
  check(X509_sign(certificate, identity_.key.get(), EVP_sha256()) > 0, "sign CA");
  pem_ = identity_.certificate_pem();
}

TlsIdentity TestCa::issue(const std::vector<std::string>& names) const {
  TlsIdentity server;
  server.key = new_key();
  server.certificate = new_certificate(names.empty() ? "server" : names.front(), server.key.get());
  X509* certificate = server.certificate.get();
  X509* issuer = identity_.certificate.get();
  X509_set_issuer_name(certificate, X509_get_subject_name(issuer));
  std::string alt_names;
  for (const std::string& name : names) {
    if (!alt_names.empty())
      alt_names += ",";
    alt_names += (is_ipv4(name) ? "IP:" : "DNS:") + name;
  }
  add_extension(certificate, issuer, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(certificate, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_extension(certificate, issuer, NID_ext_key_usage, "serverAuth");
  add_extension(certificate, issuer, NID_authority_key_identifier, "keyid:always");
  if (!alt_names.empty())
    add_extension(certificate, issuer, NID_subject_alt_name, alt_names);
  check(X509_sign(certificate, identity_.key.get(), EVP_sha256()) > 0, "sign server");
  return server;
}

}  // namespace talvane::testing
