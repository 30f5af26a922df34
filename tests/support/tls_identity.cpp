#include "tests/support/tls_identity.h"

#include "tests/support/cert_factory.h"

namespace testsrv {

// A factory of its own for each identity, so that every test server has its own CA.
TlsIdentity MakeTlsIdentity(CertKind kind) {
  LeafSpec wanted;
  switch (kind) {
    case CertKind::Valid:
      wanted.names = {"localhost", "127.0.0.1"};
      break;
    case CertKind::Expired:
      wanted.names = {"localhost", "127.0.0.1"};
      wanted.expired = true;
      break;
    case CertKind::WrongHost:
      wanted.names = {"wrong-host.invalid"};
      break;
  }
  CertFactory factory;
  IssuedCert leaf = factory.Leaf(&factory.Root(), wanted);
  return {factory.Root().certPem, leaf.certPem + factory.Root().certPem, leaf.keyPem};
}

}  // namespace testsrv
