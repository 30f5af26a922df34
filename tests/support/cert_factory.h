// Certificate chains for certificate-verification tests: a private root CA (written to a PEM
// file that a test trusts), intermediates and server certificates signed by either, each with an
// optional Authority Information Access "CA Issuers" URL telling where its issuer can be fetched.
// Keys are EC P-256; every factory has its own root and names, so chains of different factories
// never mix. Throws std::runtime_error when OpenSSL fails. One factory belongs to one thread.
#pragma once

#include <string>
#include <vector>

namespace testsrv {

struct IssuedCert {
  std::string certPem;
  std::string certDer;
  std::string keyPem;
};

struct LeafSpec {
  std::vector<std::string> names = {"localhost"};  // SAN entries: IP addresses or DNS names
  bool expired = false;                           // validity ended yesterday
  std::string issuerURL;                          // AIA CA Issuers; "" = none
};

class CertFactory {
 public:
  CertFactory();
  ~CertFactory();
  CertFactory(const CertFactory&) = delete;
  CertFactory& operator=(const CertFactory&) = delete;

  const IssuedCert& Root() const { return root_; }
  // PEM file holding the root certificate.
  const std::string& RootFile() const { return rootFile_; }

  // A CA certificate signed by `issuer`, naming `issuerURL` (if any) as where `issuer` is served.
  IssuedCert Intermediate(const IssuedCert& issuer, const std::string& issuerURL = "");
  // A server certificate signed by `issuer`, or self-signed when `issuer` is null.
  IssuedCert Leaf(const IssuedCert* issuer, const LeafSpec& spec = {});

 private:
  std::string tag_;  // makes this factory's names unique
  int count_ = 0;
  IssuedCert root_;
  std::string dir_;
  std::string rootFile_;
};

}  // namespace testsrv
