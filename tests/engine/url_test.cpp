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

}  // namespace
}  // namespace engine
