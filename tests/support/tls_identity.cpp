/*
 * Builds a two-level certificate chain in memory and returns it as PEM text. MakeTlsIdentity makes
 * the CA key and a self-signed CA certificate first, because both are needed to sign the server
 * certificate that follows. The requested kind changes just the CertSpec that MakeCert turns into
 * a certificate; key type and signing steps stay the same. OpenSSL objects are owned by
 * unique_ptr, so they are freed when Check turns a failed call into an exception.
 */
#include "tests/support/tls_identity.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace testsrv {
namespace {

// Long, because X509_gmtime_adj takes its offset in seconds as a long. The largest use, 365 days,
// is 31,536,000 and fits even a 32-bit long.
constexpr long kDay = 24L * 60 * 60;

struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertFree { void operator()(X509* c) const { X509_free(c); } };
struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Takes the oldest entry from OpenSSL's per-thread error queue for the message, which is normally
// the root cause; newer entries stay queued.
void Check(bool ok, const char* what) {
  if (ok) return;
  char detail[256] = "";
  ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
  throw std::runtime_error(std::string("test certificate: ") + what + ": " + detail);
}

// What a certificate is for: subject name, SAN, validity relative to now.
struct CertSpec {
  const char* commonName;
  const char* subjectAltName;  // nullptr for the CA
  long notBefore;              // seconds from now
  long notAfter;
  bool isCa;
};

// The value uses OpenSSL's config-file syntax. X509_add_ext stores its own copy, so the extension
// is freed here. The context supplies the subject and issuer certificates that values such as
// "hash" and "keyid" are computed from.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The public key must already be set, since "hash" is taken over it. The subject identifier goes
// in first: for the self-signed CA the issuer is this same certificate, and "keyid:always" reads
// the identifier just added.
void AddExtensions(X509* cert, X509* issuer, const CertSpec& spec) {
  AddExtension(cert, issuer, NID_subject_key_identifier, "hash");
  AddExtension(cert, issuer, NID_authority_key_identifier, "keyid:always");
  if (spec.isCa) {
    AddExtension(cert, issuer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, issuer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert, issuer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert, issuer, NID_subject_alt_name, spec.subjectAltName);
  }
}

// Makes a certificate for `key`, signed by issuer/issuerKey, or self-signed
// when issuer is null.
CertPtr MakeCert(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
  CertPtr cert(X509_new());
  Check(cert != nullptr, "X509_new");
  X509* c = cert.get();
  uint64_t serial = 0;
  Check(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "serial");
  // Version numbers start at 0, so 2 means X.509 v3, which extensions need. The shift leaves 63
  // random bits, so the encoded serial takes at most eight bytes.
  Check(X509_set_version(c, 2) == 1 &&
            ASN1_INTEGER_set_uint64(X509_get_serialNumber(c), serial >> 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(c), spec.notBefore) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(c), spec.notAfter) != nullptr &&
            X509_set_pubkey(c, key) == 1,
        "fields");
  X509_NAME* name = X509_get_subject_name(c);
  auto addName = [name](const char* field, const char* value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(value);
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, bytes, -1, -1, 0) == 1;
  };
  Check(addName("O", "testsrv") && addName("CN", spec.commonName), "subject");
  // A self-signed certificate is its own signer, so its subject has to be filled in before the
  // issuer name is copied from it.
  X509* signer = issuer != nullptr ? issuer : c;
  Check(X509_set_issuer_name(c, X509_get_subject_name(signer)) == 1, "issuer");
  AddExtensions(c, signer, spec);
  // Signing comes last because the signature covers every field and extension above. X509_sign
  // returns the signature's length, hence the test for more than 0.
  Check(X509_sign(c, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "sign");
  return cert;
}

KeyPtr MakeKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

std::string ToPem(BIO* bio) {
  char* data = nullptr;
  // The pointer refers to the BIO's own buffer, so the text is copied out before the caller frees
  // the BIO.
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

std::string CertPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Check(bio != nullptr && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM certificate");
  return ToPem(bio.get());
}

std::string KeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Check(bio != nullptr &&
            PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM key");
  return ToPem(bio.get());
}

// Both windows lie inside the CA's, which runs from 60 days ago to 365 days ahead. Starting a day
// in the past also tolerates a client clock that is slightly behind.
CertSpec ServerSpec(CertKind kind) {
  switch (kind) {
    case CertKind::Expired:
      return {"localhost", "DNS:localhost,IP:127.0.0.1", -30 * kDay, -1 * kDay, false};
    case CertKind::WrongHost:
      return {"wrong-host.invalid", "DNS:wrong-host.invalid", -1 * kDay, 30 * kDay, false};
    case CertKind::Valid:
      break;
  }
  return {"localhost", "DNS:localhost,IP:127.0.0.1", -1 * kDay, 30 * kDay, false};
}

}  // namespace

TlsIdentity MakeTlsIdentity(CertKind kind) {
  KeyPtr caKey = MakeKey();
  CertPtr ca = MakeCert({"testsrv CA", nullptr, -60 * kDay, 365 * kDay, true}, caKey.get(), nullptr, nullptr);
  KeyPtr key = MakeKey();
  CertPtr cert = MakeCert(ServerSpec(kind), key.get(), ca.get(), caKey.get());

  TlsIdentity id;
  id.caPem = CertPem(ca.get());
  id.certPem = CertPem(cert.get()) + id.caPem;
  id.keyPem = KeyPem(key.get());
  return id;
}

}  // namespace testsrv
