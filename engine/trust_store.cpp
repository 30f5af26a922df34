#include "engine/trust_store.h"

#include <openssl/x509_vfy.h>

#include <map>
#include <memory>
#include <mutex>

namespace engine::truststore {

namespace {

struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;

std::mutex storesMu;                   // leaf lock: guards `stores`
std::map<std::string, StorePtr> stores;  // by bundle file

StorePtr load(const std::string& caFile) {
  StorePtr store(X509_STORE_new());
  if (!store) return nullptr;
  if (caFile.empty()) {
    X509_STORE_set_default_paths(store.get());
  } else {
    X509_STORE_load_file(store.get(), caFile.c_str());
  }
  // The same rules libcurl applies to the stores it loads: an intermediate in the store is an
  // acceptable anchor, and trusted certificates are preferred over ones the server sent.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

X509_STORE* storeFor(const std::string& caFile) {
  std::lock_guard lock(storesMu);
  StorePtr& store = stores[caFile];
  if (!store) store = load(caFile);
  return store.get();
}

}  // namespace

void Install(SSL_CTX* ctx, const std::string& caFile) {
  if (X509_STORE* store = storeFor(caFile)) SSL_CTX_set1_cert_store(ctx, store);
}

}  // namespace engine::truststore
