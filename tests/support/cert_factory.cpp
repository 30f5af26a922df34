/*
 * Builds X.509 certificates in memory with OpenSSL and hands them out as PEM and DER text plus a
 * PEM key. The constructor, Intermediate and Leaf each fill a Spec and pass it to Make, which
 * creates a key, sets the fields and extensions, signs and encodes. An issuer travels as an
 * IssuedCert, so Make parses its PEM back into OpenSSL objects each time it signs with it. OpenSSL
 * results that are tested go through Check, which throws. The random tag and the intermediate
 * counter keep subject names apart, and the destructor deletes the folder holding the root file.
 */
#include "tests/support/cert_factory.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace testsrv {
namespace {

// In seconds, the unit X509_gmtime_adj takes: 86400, so -60 * kDay is 5184000 seconds ago.
constexpr long kDay = 24L * 60 * 60;

// These deleters let the smart pointers release OpenSSL objects when a Check throws halfway
// through a function.
struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertFree { void operator()(X509* c) const { X509_free(c); } };
struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Takes the oldest entry off this thread's OpenSSL error queue for the message, so call it right
// after the step it tests. Failures outside OpenSSL leave nothing useful there, which is why the
// mkdtemp and file errors below throw directly.
void Check(bool ok, const char* what) {
  if (ok) return;
  char detail[256] = "";
  ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
  throw std::runtime_error(std::string("cert factory: ") + what + ": " + detail);
}

// What Make needs to know about one certificate. Callers use designated initializers, which must
// follow declaration order, so moving a field here breaks them. The default window starts a day
// back, which tolerates small clock differences.
struct Spec {
  std::string commonName;
  bool ca = false;
  std::string subjectAltName;  // "" for CAs
  long notBefore = -1 * kDay;  // seconds from now
  long notAfter = 30 * kDay;
  std::string issuerURL;
};

// `value` is written in OpenSSL's configuration syntax. The context gives the extension code both
// certificates: "hash" reads the subject's public key and "keyid" reads the issuer's key
// identifier, so those must be in place before the call.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "extension");
  // X509_add_ext stores its own copy, so `ext` is still ours to free; -1 appends it.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

KeyPtr ReadKey(const std::string& pem) {
  // The memory BIO reads straight from `pem` without copying, so the string has to outlive it;
  // here the BIO ends with the function.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  Check(key != nullptr, "read key");
  return key;
}

CertPtr ReadCert(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  Check(cert != nullptr, "read certificate");
  return cert;
}

// Copies the bytes out, because the pointer refers to the BIO's own buffer and dies with it.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

IssuedCert Encode(X509* cert, EVP_PKEY* key) {
  IssuedCert out;
  BioPtr certBio(BIO_new(BIO_s_mem()));
  Check(PEM_write_bio_X509(certBio.get(), cert) == 1, "PEM certificate");
  out.certPem = BioText(certBio.get());
  unsigned char* der = nullptr;
  // With a null `der`, i2d_X509 allocates the buffer itself, hence the OPENSSL_free. DER can
  // contain zero bytes, so the length is passed on explicitly.
  int len = i2d_X509(cert, &der);
  Check(len > 0, "DER certificate");
  out.certDer.assign(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  BioPtr keyBio(BIO_new(BIO_s_mem()));
  // No cipher and no passphrase: the key is written unencrypted, which lets ReadKey load it
  // without a prompt.
  Check(PEM_write_bio_PrivateKey(keyBio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM key");
  out.keyPem = BioText(keyBio.get());
  return out;
}

// Makes a certificate for a new key, signed by `issuer` or self-signed when it is null.
IssuedCert Make(const Spec& spec, const IssuedCert* issuer) {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  CertPtr issuerCert = issuer ? ReadCert(issuer->certPem) : nullptr;
  KeyPtr issuerKey = issuer ? ReadKey(issuer->keyPem) : nullptr;

  CertPtr cert(X509_new());
  X509* c = cert.get();
  uint64_t serial = 0;
  Check(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "serial");
  // X.509 versions count from zero, so 2 means v3, the version that allows extensions. The shift
  // clears the serial's top bit, keeping it a positive number of at most 8 bytes. The public key
  // must be set here, before the key identifier is hashed from it.
  Check(X509_set_version(c, 2) == 1 && ASN1_INTEGER_set_uint64(X509_get_serialNumber(c), serial >> 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(c), spec.notBefore) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(c), spec.notAfter) != nullptr && X509_set_pubkey(c, key.get()) == 1,
        "fields");
  X509_NAME* name = X509_get_subject_name(c);
  auto addName = [name](const char* field, const std::string& value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.c_str());
    // The first -1 takes the length from the terminating zero, the second appends the entry, and 0
    // starts a new name component.
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, bytes, -1, -1, 0) == 1;
  };
  Check(addName("O", "Fenwix tests") && addName("CN", spec.commonName), "subject");
  // A self-signed certificate is its own signer: issuer name and extension context then both come
  // from `c`, so its subject has to be filled in first.
  X509* signer = issuerCert ? issuerCert.get() : c;
  Check(X509_set_issuer_name(c, X509_get_subject_name(signer)) == 1, "issuer");
  AddExtension(c, signer, NID_subject_key_identifier, "hash");
  // Must follow the subject key identifier: when self-signed, the identifier copied here is the
  // one just added to `c`.
  AddExtension(c, signer, NID_authority_key_identifier, "keyid:always");
  if (spec.ca) {
    // No path length is given, so an intermediate may sign further intermediates.
    AddExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(c, signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(c, signer, NID_ext_key_usage, "serverAuth");
    AddExtension(c, signer, NID_subject_alt_name, spec.subjectAltName);
  }
  if (!spec.issuerURL.empty()) AddExtension(c, signer, NID_info_access, "caIssuers;URI:" + spec.issuerURL);
  // Signing covers all fields and extensions, so nothing may change afterwards. X509_sign returns
  // the signature size, hence the test for more than 0.
  Check(X509_sign(c, issuerKey ? issuerKey.get() : key.get(), EVP_sha256()) > 0, "sign");
  return Encode(c, key.get());
}

std::string AltNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    unsigned char buf[16];
    bool ip = inet_pton(AF_INET, n.c_str(), buf) == 1 || inet_pton(AF_INET6, n.c_str(), buf) == 1;
    out += (out.empty() ? "" : ",") + std::string(ip ? "IP:" : "DNS:") + n;
  }
  return out;
}

}  // namespace

CertFactory::CertFactory() {
  unsigned char random[6];
  Check(RAND_bytes(random, sizeof random) == 1, "tag");
  char hex[16];
  // Each byte becomes two digits, with size 3 leaving room for the zero that the next round
  // overwrites. Six bytes give 12 digits, ending at hex[12].
  for (size_t i = 0; i < sizeof random; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
  tag_ = hex;
  // The windows nest: the root starts 60 days back, intermediates 30 and normal leaves 1, so an
  // issuer is already valid when what it signed begins.
  root_ = Make({.commonName = "Test Root " + tag_, .ca = true, .notBefore = -60 * kDay, .notAfter = 365 * kDay},
               nullptr);
  std::string pattern = (std::filesystem::temp_directory_path() / "certs-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cert factory: mkdtemp failed");
  dir_ = pattern;
  rootFile_ = dir_ + "/root.pem";
  std::ofstream out(rootFile_, std::ios::binary);
  out << root_.certPem;
  // Flushing here reports a failed write at once instead of leaving a test with a truncated root
  // file.
  if (!out.flush()) throw std::runtime_error("cert factory: cannot write " + rootFile_);
}

CertFactory::~CertFactory() {
  // The error_code overload keeps a failed clean-up from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

IssuedCert CertFactory::Intermediate(const IssuedCert& issuer, const std::string& issuerURL) {
  // Counts up before use, so names run "Test Intermediate <tag>-1", "-2" and so on, and a chain
  // never holds two CAs with the same subject.
  std::string name = "Test Intermediate " + tag_ + "-" + std::to_string(++count_);
  return Make({.commonName = name, .ca = true, .notBefore = -30 * kDay, .notAfter = 180 * kDay, .issuerURL = issuerURL},
              &issuer);
}

IssuedCert CertFactory::Leaf(const IssuedCert* issuer, const LeafSpec& spec) {
  Spec s{.commonName = spec.names.empty() ? "leaf" : spec.names.front(), .subjectAltName = AltNames(spec.names),
         .issuerURL = spec.issuerURL};
  // Ends a day ago but starts no earlier than an intermediate does, so expiry of the leaf itself
  // is the only date problem in the chain.
  if (spec.expired) {
    s.notBefore = -30 * kDay;
    s.notAfter = -1 * kDay;
  }
  return Make(s, issuer);
}

}  // namespace testsrv
