// The parsed link: its parts, and its text printed back exactly as given.
#include "engine/url.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

TEST(URLValue, PartsAndTheTextPrintedBackExactly) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    const char* port;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"http://example.com", "http", "example.com", "", "/", ""},
      {"HTTPS://Files.Example.COM:8443/a/b.zip?x=1&y=%2F#part", "https", "Files.Example.COM", "8443", "/a/b.zip",
       "x=1&y=%2F"},
      {"http://[::1]:8080/x", "http", "::1", "8080", "/x", ""},
      {"http://[2001:db8::7]/", "http", "2001:db8::7", "", "/", ""},
      {"http://user:p%40ss@host.test/p", "http", "host.test", "", "/p", ""},
      {"http://host.test/a%20b/../c/./d?q", "http", "host.test", "", "/a%20b/../c/./d", "q"},
      {"https://xn--bcher-kva.example/%E2%82%AC.pdf", "https", "xn--bcher-kva.example", "", "/%E2%82%AC.pdf", ""},
      {"http://127.0.0.1:80/", "http", "127.0.0.1", "80", "/", ""},
      {"http://host.test/?", "http", "host.test", "", "/", ""},
      {"ftp://files.test/pub/f.tar.gz", "ftp", "files.test", "", "/pub/f.tar.gz", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<URL> u = URL::Parse(c.text);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->String(), c.text);
    EXPECT_EQ(u->Scheme(), c.scheme);
    EXPECT_EQ(u->Host(), c.host);
    EXPECT_EQ(u->Port(), c.port);
    EXPECT_EQ(u->Path(), c.path);
    EXPECT_EQ(u->Query(), c.query);
    EXPECT_EQ(u->IsHTTP(), std::string_view(c.scheme).starts_with("http"));
    // A copy carries the same link.
    const URL copy = *u;
    EXPECT_EQ(copy.String(), c.text);
    EXPECT_EQ(copy.Host(), c.host);
  }
  for (const char* notALink : {"", "not a link", "/relative/path", "example.com/file"}) {
    EXPECT_FALSE(URL::Parse(notALink).has_value()) << notALink;
  }
  EXPECT_FALSE(URL::Parse(std::string_view("http://host.test/\0x", 19)).has_value());
  const URL empty;
  EXPECT_EQ(empty.String(), "");
  EXPECT_EQ(empty.Host(), "");
  EXPECT_FALSE(empty.IsHTTP());
}

// The one test of a web link, shared by fenwix-get, the desktop program's command line and
// clipboard, and the extension's requests.
TEST(URLValue, WebLinksNeedAWebSchemeAndAHost) {
  const std::pair<const char*, bool> cases[] = {
      {"http://example.com/a.zip", true},
      {"HTTPS://Example.com", true},
      {"https://10.0.0.1:8080/x?y=1", true},
      {"http://[::1]:8080/f", true},
      {"https://example.com/a%20b.zip?q=%2F#t", true},
      {"ftp://example.com/a.zip", false},
      {"http://", false},
      {"http://:80/x", false},
      {"https://exa mple.com/a.zip", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"example.com/a.zip", false},
      {"//example.com/a.zip", false},
      {"--hidden", false},
      {"", false},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(IsWebLink(text), want) << text;
    const std::optional<URL> link = ParseWebLink(text);
    ASSERT_EQ(link.has_value(), want) << text;
    if (link) EXPECT_EQ(link->String(), text);
  }
}

// A playlist's entries are resolved into parsed links once; what a request later sends is the
// resolved text, so its parts must agree with it.
TEST(URLValue, ResolvedLinksCarryTheirParts) {
  struct Case {
    const char* base;
    const char* ref;
    const char* text;
    const char* host;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"https://cdn.test/a/b/index.m3u8?token=1", "seg1.ts", "https://cdn.test/a/b/seg1.ts", "cdn.test", "/a/b/seg1.ts", ""},
      {"https://cdn.test/a/b/c.m3u8?t=1", "../k?x=1&y=%2F", "https://cdn.test/a/k?x=1&y=%2F", "cdn.test", "/a/k", "x=1&y=%2F"},
      {"https://cdn.test/a.m3u8", "//cdn2.test:8443/x.ts", "https://cdn2.test:8443/x.ts", "cdn2.test", "/x.ts", ""},
      {"http://h.test/v/i.m3u8", "HTTP://Other.Test/p/./q/../r.ts", "http://Other.Test/p/r.ts", "Other.Test", "/p/r.ts", ""},
      {"http://[::1]:9000/v/i.m3u8", "s%20p.ts?sig=a%3Db", "http://[::1]:9000/v/s%20p.ts?sig=a%3Db", "::1", "/v/s%20p.ts",
       "sig=a%3Db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.ref);
    const URLResolver base(c.base);
    const std::optional<URL> u = base.Resolve(c.ref);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->String(), c.text);
    EXPECT_EQ(u->Host(), c.host);
    EXPECT_EQ(u->Path(), c.path);
    EXPECT_EQ(u->Query(), c.query);
    EXPECT_EQ(*u, *URL::Parse(c.text)) << "the same link as its text parsed";
  }
  EXPECT_FALSE(URLResolver("not a link").Resolve("seg.ts").has_value());
  const URL kept = URL::FromText("seg 1.ts");
  EXPECT_EQ(kept.String(), "seg 1.ts");
  EXPECT_EQ(kept.Host(), "");
}

}  // namespace
}  // namespace engine
