/*
 * Checks a TLS server's certificate chain and host name with OpenSSL, and fills in issuers the
 * server left out. verifyServer parses the sent chain and runs verifyOnce; while the verdict is an
 * unknown authority, it seeks the issuer of the chain's top among remembered certificates, then at
 * the HTTP addresses that certificate names, and verifies again. Certificates found this way only
 * join the pool of untrusted helpers, so the chain must still lead to the trust store. Three
 * mutexes guard the store, the remembered issuers and the downloads; none is held while another is
 * taken.
 */
#include "engine/certs.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "base/text.h"
#include "engine/context.h"
#include "engine/headers.h"
#include "engine/httpc.h"

namespace engine {

namespace {

constexpr size_t kMaxKnownIssuers = 256;
constexpr size_t kMaxFetched = 64;
constexpr Duration kFailureMemory = seconds(60);
constexpr Duration kDownloadLimit = seconds(10);
constexpr int kMaxIssuerRequests = 4;  // the first request and 3 redirects
constexpr size_t kMaxIssuerBytes = 64 * 1024;
constexpr int kMaxFetchRounds = 3;

struct X509Free {
  void operator()(X509* c) const { X509_free(c); }
};
using Cert = std::shared_ptr<X509>;

// Takes over the caller's reference, whereas share adds one of its own for a certificate that
// something else, such as a chain, will free.
Cert adopt(X509* c) { return Cert(c, X509Free{}); }

Cert share(X509* c) {
  X509_up_ref(c);
  return adopt(c);
}

Cert parseDER(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* c = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  // d2i_X509 moves p past what it parsed, so a 900-byte certificate in a 903-byte input leaves p 3
  // bytes short of the end and is refused.
  if (c && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {  // trailing bytes
    X509_free(c);
    return nullptr;
  }
  return c ? adopt(c) : nullptr;
}

std::string toDER(X509* c) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, which is why it is freed here
  // after the copy.
  int len = i2d_X509(c, &der);
  if (len <= 0) return "";
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

// Names are compared, and used as map keys, by their encoded bytes, so the same text in two
// encodings counts as two names. The bytes OpenSSL returns belong to the certificate, hence the
// copy.
std::string rawName(const X509_NAME* name) {
  const unsigned char* der = nullptr;
  size_t len = 0;
  if (!name || X509_NAME_get0_der(name, &der, &len) != 1) return "";
  return std::string(reinterpret_cast<const char*>(der), len);
}

std::string rawSubject(X509* c) { return rawName(X509_get_subject_name(c)); }
std::string rawIssuer(X509* c) { return rawName(X509_get_issuer_name(c)); }
bool selfIssued(X509* c) { return rawIssuer(c) == rawSubject(c); }
bool isCA(X509* c) { return (X509_get_extension_flags(c) & EXFLAG_CA) != 0; }

// `issuer` is a CA whose subject is `c`'s issuer and whose key made `c`'s signature.
bool issuedBy(X509* c, X509* issuer) {
  // The cheap flag and name comparisons come before the costly signature check.
  if (!isCA(issuer) || rawSubject(issuer) != rawIssuer(c)) return false;
  EVP_PKEY* key = X509_get0_pubkey(issuer);
  bool ok = key && X509_verify(c, key) == 1;
  // A failed check leaves entries in the thread's OpenSSL error queue, where a later call on this
  // thread could take them for its own.
  ERR_clear_error();
  return ok;
}

std::string describe(X509* c) {
  if (!c) return "";
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return "";
  X509_NAME_print_ex(bio, X509_get_subject_name(c), 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  // The data belongs to the BIO, so it is copied before BIO_free.
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len > 0 ? len : 0));
  BIO_free(bio);
  return out;
}

// ---- trust store ----------------------------------------------------------------------------

struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using StorePtr = std::shared_ptr<X509_STORE>;

std::mutex storeMu;  // leaf lock: guards trustStore and testRoots
StorePtr trustStore;
std::string testRoots;

StorePtr makeStore(const std::string& extraFile) {
  StorePtr store(X509_STORE_new(), StoreFree{});
  if (!store) return nullptr;
  X509_STORE_set_default_paths(store.get());
  // The extra file's roots are added to the default ones and do not replace them.
  if (!extraFile.empty()) X509_STORE_load_file(store.get(), extraFile.c_str());
  ERR_clear_error();
  return store;
}

// Builds the store on first use. The returned shared pointer keeps it alive for a verification
// still running when SetTestRoots drops it. A store that could not be made is tried again on the
// next call.
StorePtr currentStore() {
  std::lock_guard lock(storeMu);
  if (!trustStore) trustStore = makeStore(testRoots);
  return trustStore;
}

// ---- known issuers --------------------------------------------------------------------------

std::mutex issuerMu;  // the issuer lock (leaf): guards knownIssuers and knownCount
std::map<std::string, std::vector<Cert>> knownIssuers;  // raw subject → certificates
size_t knownCount = 0;

Cert knownIssuer(X509* c) {
  std::vector<Cert> candidates;
  {
    std::lock_guard lock(issuerMu);
    auto it = knownIssuers.find(rawIssuer(c));
    if (it == knownIssuers.end()) return nullptr;
    // Copied so that the signature checks below run without the lock; the shared pointers keep the
    // certificates alive if the map is cleared meanwhile.
    candidates = it->second;
  }
  for (const Cert& candidate : candidates) {
    if (issuedBy(c, candidate.get())) return candidate;
  }
  return nullptr;
}

void rememberIssuer(const Cert& c) {
  std::string subject = rawSubject(c.get());
  std::lock_guard lock(issuerMu);
  auto& list = knownIssuers[subject];
  for (const Cert& known : list) {
    if (X509_cmp(known.get(), c.get()) == 0) return;
  }
  // At the limit everything is forgotten at once: with 256 known, the next new certificate empties
  // the map and the count ends at 1.
  if (knownCount >= kMaxKnownIssuers) {
    knownIssuers.clear();
    knownCount = 0;
  }
  // Looked up again because clear() above would leave `list` dangling.
  knownIssuers[subject].push_back(c);
  ++knownCount;
}

// Remembers the intermediates of a verified chain (leaf first, root last).
void rememberIssuers(STACK_OF(X509)* chain) {
  int n = sk_X509_num(chain);
  // In a chain of leaf, A, B and root, n is 4 and i takes 1 and 2; a chain of only leaf and root
  // stores nothing.
  for (int i = 1; i + 1 < n; ++i) {
    X509* c = sk_X509_value(chain, i);
    if (isCA(c)) rememberIssuer(share(c));
  }
}

// ---- fetching issuers -----------------------------------------------------------------------

bool isHTTP(std::string_view url) { return url.size() >= 7 && base::EqualFold(url.substr(0, 7), "http://"); }

// Accepts PEM or DER. A body with the PEM marker that yields no certificate is still tried as DER,
// since the marker could also occur inside binary data.
Cert parseIssuerBody(const std::string& body) {
  if (body.find("-----BEGIN") != std::string::npos) {
    BIO* bio = BIO_new_mem_buf(body.data(), static_cast<int>(body.size()));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    Cert cert;
    if (bio && PEM_read_bio(bio, &name, &header, &data, &len) == 1) {
      cert = parseDER(std::string_view(reinterpret_cast<char*>(data), static_cast<size_t>(len)));
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    BIO_free(bio);
    ERR_clear_error();
    if (cert) return cert;
  }
  return parseDER(body);
}

Cert downloadCert(const std::string& url) {
  auto scope = std::make_shared<CancelScope>();
  // The timer limits the request and the reading of the body together. It shares ownership of the
  // scope, so a late firing still finds it.
  TimerPtr deadline = AfterFunc(kDownloadLimit, [scope] { scope->Cancel(); });
  ReqOpts opts;
  opts.Timeout = kDownloadLimit;
  opts.CheckRedirect = [](const std::string& next, int made) -> Error {
    if (!isHTTP(next) || made >= kMaxIssuerRequests) return NewError("unexpected redirect");
    return nullptr;
  };
  Cert cert;
  if (auto r = Request(scope->Token(), url, opts); r.Ok() && r.Value->StatusCode() == 200) {
    // A body beyond 64 KiB is cut there. A DER certificate cut short fails to parse, while a
    // complete PEM block at the front can still be read.
    std::string body(kMaxIssuerBytes, '\0');
    size_t got = 0;
    while (got < body.size()) {
      auto n = r.Value->Read(body.data() + got, body.size() - got);
      if (!n.Ok()) break;
      got += n.Value;
    }
    body.resize(got);
    cert = parseIssuerBody(body);
  }
  deadline->Stop();
  return cert;
}

std::mutex fetchMu;  // the fetch lock (leaf): guards the three maps below
std::map<std::string, Cert> fetched;
std::map<std::string, Clock::time_point> failedAt;
std::map<std::string, std::shared_future<void>> inProgress;

// Lets one thread at a time download a given address; others asking for it meanwhile wait for that
// result. A success is kept, and a failure answers null for the next 60 seconds.
Cert fetchIssuerCert(const std::string& url) {
  if (!isHTTP(url)) return nullptr;
  std::promise<void> finished;
  {
    std::unique_lock lock(fetchMu);
    if (auto it = fetched.find(url); it != fetched.end()) return it->second;
    if (auto it = failedAt.find(url); it != failedAt.end() && Clock::now() - it->second < kFailureMemory) {
      return nullptr;
    }
    if (auto it = inProgress.find(url); it != inProgress.end()) {
      std::shared_future<void> other = it->second;
      // The downloading thread needs fetchMu to store its result, so waiting with the lock held
      // would deadlock.
      lock.unlock();
      other.wait();
      lock.lock();
      auto got = fetched.find(url);
      return got == fetched.end() ? nullptr : got->second;
    }
    inProgress[url] = finished.get_future().share();
  }
  Cert cert = downloadCert(url);
  {
    std::lock_guard lock(fetchMu);
    // Ending the download and storing its outcome happen under one lock, so no caller finds
    // neither and starts a second download.
    inProgress.erase(url);
    if (cert) {
      if (fetched.size() >= kMaxFetched) fetched.clear();
      fetched[url] = cert;
    } else {
      failedAt[url] = Clock::now();
    }
  }
  // Comes after the result is stored, because woken waiters look it up in `fetched`.
  finished.set_value();
  return cert;
}

std::vector<std::string> issuerURLs(X509* c) {
  std::vector<std::string> urls;
  auto* aia = static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(c, NID_info_access, nullptr, nullptr));
  if (!aia) return urls;
  for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(aia); ++i) {
    ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(aia, i);
    // The extension can also list other services, such as OCSP responders; only issuer addresses
    // given as URIs are kept.
    if (OBJ_obj2nid(ad->method) != NID_ad_ca_issuers || ad->location->type != GEN_URI) continue;
    const ASN1_IA5STRING* uri = ad->location->d.uniformResourceIdentifier;
    urls.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                      static_cast<size_t>(ASN1_STRING_length(uri)));
  }
  AUTHORITY_INFO_ACCESS_free(aia);
  return urls;
}

Cert findIssuer(X509* c) {
  // A certificate that names itself as issuer has nothing above it to look for.
  if (selfIssued(c)) return nullptr;
  if (Cert known = knownIssuer(c)) return known;
  for (const std::string& url : issuerURLs(c)) {
    Cert candidate = fetchIssuerCert(url);
    // A downloaded certificate counts only once its key has verified the signature on `c`; until
    // then it is neither returned nor remembered.
    if (candidate && issuedBy(c, candidate.get())) {
      rememberIssuer(candidate);
      return candidate;
    }
  }
  return nullptr;
}

// ---- verification ---------------------------------------------------------------------------

struct CtxFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct StackFree {
  // Frees one reference per element along with the stack, so whatever is pushed must bring its own
  // reference.
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using StackPtr = std::unique_ptr<STACK_OF(X509), StackFree>;

struct Verdict {
  int code = X509_V_OK;
  std::string subject;  // of the certificate the check failed on
  StackPtr chain;       // the verified chain on success
};

Verdict verifyOnce(X509* leaf, STACK_OF(X509)* pool, const std::string& serverName) {
  Verdict v;
  StorePtr store = currentStore();
  std::unique_ptr<X509_STORE_CTX, CtxFree> ctx(X509_STORE_CTX_new());
  if (!store || !ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf, pool) != 1) {
    v.code = X509_V_ERR_UNSPECIFIED;
    return v;
  }
  X509_STORE_CTX_set_default(ctx.get(), "ssl_server");
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // A wildcard must be a whole label; a star mixed with letters, as in w*, matches nothing.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // With the name set here, a wrong host fails the verification itself, with its own error code.
  X509_VERIFY_PARAM_set1_host(param, serverName.c_str(), serverName.size());
  if (X509_verify_cert(ctx.get()) == 1) {
    v.chain.reset(X509_STORE_CTX_get1_chain(ctx.get()));
  } else {
    v.code = X509_STORE_CTX_get_error(ctx.get());
    // Keeps a failed verification from ever being reported with the success code.
    if (v.code == X509_V_OK) v.code = X509_V_ERR_UNSPECIFIED;
    v.subject = describe(X509_STORE_CTX_get_current_cert(ctx.get()));
  }
  ERR_clear_error();
  return v;
}

// The failures that one more certificate might cure. Other codes, such as an expired certificate,
// end the search in verifyServer at once.
bool unknownAuthority(int code) {
  return code == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT || code == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
         code == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE || code == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
         code == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
}

Error verificationError(const Verdict& v, const std::string& serverName) {
  using R = CertificateError::Reason;
  std::string detail = X509_verify_cert_error_string(v.code);
  if (!v.subject.empty()) detail += " (" + v.subject + ")";
  switch (v.code) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
      return MakeError<CertificateError>(R::HostnameMismatch, serverName);
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return MakeError<CertificateError>(R::Expired, detail);
    default:
      return MakeError<CertificateError>(unknownAuthority(v.code) ? R::UnknownAuthority : R::Invalid, detail);
  }
}

// The top of the chain as sent: from the leaf, follow the sent certificates whose subject is the
// current one's issuer, whatever order they came in.
Cert topOfSentChain(const std::vector<Cert>& sent) {
  Cert current = sent[0];
  // Sent as leaf, B, A, with A issuing the leaf and B issuing A, the walk goes leaf, A, B. The
  // step limit ends it when certificates name each other in a circle.
  for (size_t step = 0; step < sent.size(); ++step) {
    std::string issuer = rawIssuer(current.get());
    Cert next;
    for (size_t i = 1; i < sent.size() && !next; ++i) {
      if (sent[i] != current && rawSubject(sent[i].get()) == issuer) next = sent[i];
    }
    if (!next) break;
    current = next;
  }
  return current;
}

}  // namespace

Error verifyServer(const std::vector<std::string>& derChain, const std::string& serverName) {
  if (derChain.empty()) return NewError("tls: the server sent no certificate");
  if (serverName.empty()) return NewError("tls: no host name to check the certificate against");
  std::vector<Cert> sent;
  for (const std::string& der : derChain) {
    Cert c = parseDER(der);
    if (!c) {
      return MakeError<CertificateError>(CertificateError::Reason::Invalid,
                                         "cannot parse a certificate the server sent");
    }
    sent.push_back(std::move(c));
  }
  StackPtr pool(sk_X509_new_null());
  auto addToPool = [&](const Cert& c) {
    // The pool frees a reference for each entry, so one is added first and given back if the push
    // fails.
    X509_up_ref(c.get());
    if (sk_X509_push(pool.get(), c.get()) <= 0) X509_free(c.get());
  };
  for (size_t i = 1; i < sent.size(); ++i) addToPool(sent[i]);

  Cert top = topOfSentChain(sent);
  if (!selfIssued(top.get())) {
    // Trying a remembered issuer before the first verification can spare a download.
    if (Cert known = knownIssuer(top.get())) {
      addToPool(known);
      top = known;
    }
  }
  Verdict v = verifyOnce(sent[0].get(), pool.get(), serverName);
  // Each round adds one issuer and moves `top` up to it, so up to three missing levels can be
  // filled in. A self-issued top or an issuer not found ends the loop early.
  for (int round = 0; unknownAuthority(v.code) && round < kMaxFetchRounds; ++round) {
    Cert issuer = findIssuer(top.get());
    if (!issuer) break;
    addToPool(issuer);
    top = issuer;
    v = verifyOnce(sent[0].get(), pool.get(), serverName);
  }
  if (v.code != X509_V_OK) return verificationError(v, serverName);
  // A later server that omits these intermediates can then be verified without a download.
  rememberIssuers(v.chain.get());
  return nullptr;
}

std::string fetchIssuer(const std::string& url) {
  Cert c = fetchIssuerCert(url);
  return c ? toDER(c.get()) : std::string();
}

void SetTestRoots(const std::string& pemFile) {
  std::lock_guard lock(storeMu);
  testRoots = pemFile;
  // The next currentStore call builds a store with the new file.
  trustStore.reset();
}

}  // namespace engine
