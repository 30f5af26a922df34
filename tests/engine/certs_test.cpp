// Server certificate verification over real TLS connections: chains completed from issuer URLs
// and from memory, the failures and their codes, coalesced downloads, and the rules of issuer
// downloads. Each test makes its own CA, so memories left by other tests never help or hurt.
#include "engine/certs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/classify.h"
#include "engine/httpc.h"
#include "engine/network_hooks.h"
#include "engine/proxy.h"
#include "tests/support/cert_factory.h"
#include "tests/support/test_server.h"

namespace engine {
namespace {

using testsrv::CertFactory;
using testsrv::IssuedCert;
using testsrv::TestServer;

// Starts a TLS server that sends the leaf followed by the certificates in `alsoSent`, in that
// order. With the default nothing follows the leaf, so the client has to find the intermediate
// elsewhere.
std::unique_ptr<TestServer> tlsServer(const IssuedCert& leaf, const std::string& alsoSent = "") {
  auto srv = std::make_unique<TestServer>(
      testsrv::ServerOptions{.tls = true, .certChainPem = leaf.certPem + alsoSent, .keyPem = leaf.keyPem});
  srv->SetFile("/f", "trusted");
  return srv;
}

// "" when the request succeeded, else its stored error text ("CERT", "CERT_NAME", …).
std::string outcome(const std::string& url) {
  auto got = FetchBuffer({}, url, 1024, nullptr);
  if (!got.Ok()) return ErrMessage(got.Err);
  return got.Value.Body == "trusted" ? "" : "wrong body";
}

class CertsTest : public ::testing::Test {
 protected:
  // Trusts this fixture's root, connects without a proxy, and drops idle connections, because a
  // reused connection would skip the handshake that the test is about.
  void SetUp() override {
    InstallNetworkHooks({.TestRootsFile = certs.RootFile()});
    ConfigureProxy([] { return ProxySettings{ProxyMode::None}; });
    CloseIdleConnections();
  }
  // The hooks, test roots and proxy source are set through free functions and would outlast the
  // fixture, so each is put back to its default here, and connections verified under this root are
  // closed.
  void TearDown() override {
    SetTransportHooks({});
    SetTestRoots("");
    ConfigureProxy([] { return ProxySettings{}; });
    CloseIdleConnections();
  }

  CertFactory certs;
  TestServer issuers;  // serves issuer certificates over plain http
};

TEST_F(CertsTest, CompletesALeafOnlyChainFromItsIssuerURL) {
  for (const char* form : {"der", "pem"}) {
    // A new intermediate for each form: one remembered from the "der" pass would complete the
    // "pem" chain without a download, and the count of 1 below would fail.
    IssuedCert intermediate = certs.Intermediate(certs.Root());
    std::string path = std::string("/intermediate.") + form;
    // The PEM form has a line of text ahead of the certificate block, which the reader has to
    // skip.
    issuers.SetFile(path, form == std::string("der") ? intermediate.certDer : "junk before\n" + intermediate.certPem);
    std::string url = issuers.URL(path);

    auto first = tlsServer(certs.Leaf(&intermediate, {.issuerURL = url}));
    EXPECT_EQ(outcome(first->NameURL("/f")), "") << form;
    EXPECT_EQ(issuers.Requests(path), 1) << form;

    // Another server under the same intermediate, naming no issuer URL at all.
    auto second = tlsServer(certs.Leaf(&intermediate));
    // This leaf names no issuer URL and its server sends no intermediate, so success can come only
    // from the certificate remembered a moment ago; the count staying at 1 confirms it.
    EXPECT_EQ(outcome(second->NameURL("/f")), "") << form;
    EXPECT_EQ(issuers.Requests(path), 1) << form;
  }
}

TEST_F(CertsTest, RefusedChainsAndTheirCodes) {
  IssuedCert intermediate = certs.Intermediate(certs.Root());
  issuers.SetFile("/intermediate.der", intermediate.certDer);
  std::string httpsURL = "https://127.0.0.1:" + std::to_string(issuers.Port()) + "/intermediate.der";
  // Where `alsoSent` holds the intermediate the chain is complete, so the wrong name or the expiry
  // is the one thing left to refuse. The last case must fetch the intermediate first and still
  // report the expiry, not a plain CERT.
  struct Case {
    const char* name;
    IssuedCert leaf;
    std::string alsoSent;
    std::string code;
  } cases[] = {
      {"issuer URL over https", certs.Leaf(&intermediate, {.issuerURL = httpsURL}), "", "CERT"},
      {"untrusted self-signed", certs.Leaf(nullptr, {.issuerURL = issuers.URL("/intermediate.der")}), "", "CERT"},
      {"other host", certs.Leaf(&intermediate, {.names = {"other.test"}}), intermediate.certPem, "CERT_NAME"},
      {"expired", certs.Leaf(&intermediate, {.expired = true}), intermediate.certPem, "CERT_EXPIRED"},
      {"expired, issuer fetched",
       certs.Leaf(&intermediate, {.expired = true, .issuerURL = issuers.URL("/intermediate.der")}), "", "CERT_EXPIRED"},
  };
  for (const Case& c : cases) {
    auto srv = tlsServer(c.leaf, c.alsoSent);
    EXPECT_EQ(outcome(srv->NameURL("/f")), c.code) << c.name;
  }
  // Only the last case may download anything.
  EXPECT_EQ(issuers.Requests("/intermediate.der"), 1);
}

TEST_F(CertsTest, AFailedIssuerURLIsNotAskedAgainWithinAMinute) {
  IssuedCert intermediate = certs.Intermediate(certs.Root());
  IssuedCert leaf = certs.Leaf(&intermediate, {.issuerURL = issuers.URL("/missing.der")});
  for (int i = 0; i < 2; ++i) {
    // Each pass has a server of its own, so the second attempt is a full handshake with the same
    // leaf. It fails like the first, but from the remembered failure, which leaves one request in
    // total.
    auto srv = tlsServer(leaf);
    EXPECT_EQ(outcome(srv->NameURL("/f")), "CERT");
  }
  EXPECT_EQ(issuers.Requests("/missing.der"), 1);
}

TEST_F(CertsTest, WalksAnOutOfOrderChainFromTheLeaf) {
  // root → upper → lower → leaf, and an unrelated intermediate the server sends as well.
  IssuedCert upper = certs.Intermediate(certs.Root());
  // Served although it should not be needed: `lower` names this URL, so a walk that overlooked the
  // `upper` sent by the server would show up as a request.
  issuers.SetFile("/upper.der", upper.certDer);
  IssuedCert lower = certs.Intermediate(upper, issuers.URL("/upper.der"));
  IssuedCert unrelated = certs.Intermediate(certs.Root(), issuers.URL("/unrelated-issuer.der"));
  IssuedCert unrelated2 = certs.Intermediate(certs.Root(), issuers.URL("/unrelated-issuer.der"));
  IssuedCert leaf = certs.Leaf(&lower);

  // The server sends leaf, unrelated, upper, lower. Taking each certificate as the issuer of the
  // one before it would fail at once; issuers have to be matched, from leaf to lower to upper to
  // the root.
  auto complete = tlsServer(leaf, unrelated.certPem + upper.certPem + lower.certPem);
  EXPECT_EQ(outcome(complete->NameURL("/f")), "");
  EXPECT_EQ(issuers.TotalRequests(), 0);

  // The same shape with the upper intermediate missing: the walk stops at lower2, whose issuer
  // URL completes the chain; the unrelated certificate's issuer URL is never asked.
  IssuedCert upper2 = certs.Intermediate(certs.Root());
  // A second pair of intermediates, so that nothing seen in the first half can complete this chain
  // and the one expected download really happens.
  issuers.SetFile("/upper2.der", upper2.certDer);
  IssuedCert lower2 = certs.Intermediate(upper2, issuers.URL("/upper2.der"));
  // The link that matters sits between two unrelated certificates, so neither the first nor the
  // last extra certificate is the place where the walk ends.
  auto missingUpper = tlsServer(certs.Leaf(&lower2), unrelated.certPem + lower2.certPem + unrelated2.certPem);
  EXPECT_EQ(outcome(missingUpper->NameURL("/f")), "");
  EXPECT_EQ(issuers.Requests("/upper2.der"), 1);
  EXPECT_EQ(issuers.Requests("/unrelated-issuer.der"), 0);
}

TEST_F(CertsTest, SimultaneousHandshakesShareOneDownload) {
  constexpr int kConnections = 10;
  IssuedCert intermediate = certs.Intermediate(certs.Root());
  auto srv = tlsServer(certs.Leaf(&intermediate, {.issuerURL = issuers.URL("/intermediate.der")}));
  // The issuer answers once every connection is open, so all handshakes wait for it together.
  issuers.SetHandler("/intermediate.der", [&](const testsrv::Request&) {
    // The wait is bounded, so if fewer than ten connections arrive the handler still answers and
    // the test fails on its counts instead of hanging.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (srv->Connections() < kConnections && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return testsrv::Reply{200, {{"Content-Type", "application/pkix-cert"}}, intermediate.certDer};
  });
  std::vector<std::string> results(kConnections);
  std::vector<std::thread> threads;
  for (int i = 0; i < kConnections; ++i) {
    // Each thread writes its own element of a vector sized beforehand, so the results need no
    // lock; they are read after every thread has been joined.
    threads.emplace_back([&, i] { results[i] = outcome(srv->NameURL("/f")); });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(results, std::vector<std::string>(kConnections, ""));
  EXPECT_EQ(issuers.Requests("/intermediate.der"), 1);
}

TEST_F(CertsTest, AddressesKeepTheDefaultVerification) {
  IssuedCert intermediate = certs.Intermediate(certs.Root());
  issuers.SetFile("/intermediate.der", intermediate.certDer);
  IssuedCert leaf = certs.Leaf(&intermediate, {.names = {"localhost", "127.0.0.1"},
                                                .issuerURL = issuers.URL("/intermediate.der")});
  auto leafOnly = tlsServer(leaf);
  EXPECT_EQ(outcome(leafOnly->URL("/f")), "CERT");
  EXPECT_EQ(issuers.Requests("/intermediate.der"), 0);

  auto complete = tlsServer(leaf, intermediate.certPem);
  EXPECT_EQ(outcome(complete->URL("/f")), "");
  EXPECT_EQ(issuers.Requests("/intermediate.der"), 0);
}

// Missing input gives an error with its own text rather than passing the check, and bytes that
// cannot be read as a certificate map to the general CERT code.
TEST(VerifyServer, NeedsACertificateAndAName) {
  EXPECT_EQ(verifyServer({}, "example.com").Text(), "tls: the server sent no certificate");
  CertFactory certs;
  EXPECT_EQ(verifyServer({certs.Root().certDer}, "").Text(), "tls: no host name to check the certificate against");
  EXPECT_EQ(certCode(verifyServer({"not a certificate"}, "example.com")), "CERT");
}

TEST(FetchIssuer, DownloadRules) {
  CertFactory certs;
  TestServer srv;
  srv.SetFile("/cert.der", certs.Root().certDer);
  srv.SetFile("/cert.pem", certs.Root().certPem);
  // The body begins with a good certificate but runs to more than 71,680 bytes, and it must be
  // refused, not cut down to its usable start.
  srv.SetFile("/big.der", certs.Root().certDer + std::string(70 * 1024, 'x'));
  srv.SetFile("/garbage", "no certificate here");
  srv.SetStatus("/gone", 404, "");
  // The body is a usable certificate, so the refusal rests on the status: a success code other
  // than 200 is not enough.
  srv.SetStatus("/created", 201, certs.Root().certDer, "application/pkix-cert");
  // /three → 3 redirects → /cert.der; /four → 4 redirects.
  srv.SetRedirect("/three", "/three-2");
  srv.SetRedirect("/three-2", "/three-3");
  srv.SetRedirect("/three-3", "/cert.der");
  srv.SetRedirect("/four", "/four-2");
  srv.SetRedirect("/four-2", "/four-3");
  srv.SetRedirect("/four-3", "/four-4");
  // The fourth redirect would reach a real certificate, so the number of redirects is what makes
  // /four fail.
  srv.SetRedirect("/four-4", "/cert.der");
  // An https server the request layer trusts: fetching from it would work, so only the rule
  // keeps issuers off https.
  TestServer tls({.tls = true});
  tls.SetFile("/cert.der", certs.Root().certDer);
  SetTransportHooks({.CAFile = tls.CAFile()});
  srv.SetRedirect("/to-https", tls.URL("/cert.der"));
  struct Case {
    std::string url;
    bool found;
  } cases[] = {
      {srv.URL("/cert.der"), true},  {srv.URL("/cert.pem"), true},  {srv.URL("/three"), true},
      {srv.URL("/four"), false},     {srv.URL("/to-https"), false}, {srv.URL("/big.der"), false},
      {srv.URL("/garbage"), false},  {srv.URL("/gone"), false},     {srv.URL("/created"), false},
      {tls.URL("/cert.der"), false},  {tls.NameURL("/cert.der"), false},
      {"ftp://127.0.0.1/cert.der", false},
  };
  for (const Case& c : cases) {
    std::string der = fetchIssuer(c.url);
    // Both checks are needed: a found certificate comes back as DER even when served as PEM, and a
    // refusal gives an empty string, not partial or wrong bytes.
    EXPECT_EQ(der == certs.Root().certDer, c.found) << c.url;
    EXPECT_EQ(der.empty(), !c.found) << c.url;
  }
  // Remembered: asking again downloads nothing.
  int64_t before = srv.TotalRequests();
  EXPECT_FALSE(fetchIssuer(srv.URL("/cert.der")).empty());
  // Failures are remembered as well as certificates, so the 404 is not asked for again.
  EXPECT_TRUE(fetchIssuer(srv.URL("/gone")).empty());
  EXPECT_EQ(srv.TotalRequests(), before);
  // Direct https URLs and the redirect to one are turned away before any request reaches that
  // server.
  EXPECT_EQ(tls.TotalRequests(), 0);
  // This test has no fixture to restore the hooks, and the CA file set above would otherwise stay
  // in force for later tests.
  SetTransportHooks({});
}

}  // namespace
}  // namespace engine
