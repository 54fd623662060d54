#include "vz/http/url.hpp"

#include <gtest/gtest.h>

namespace vz::http {
namespace {

struct Case {
  const char* input;
  const char* href;  // nullptr: not a valid absolute URL
};

TEST(ParseUrl, NormalisesLikeABrowser) {
  const Case cases[] = {
      {"HTTPS://HuggingFace.CO/x", "https://huggingface.co/x"},
      {"https://huggingface.co:443/x", "https://huggingface.co/x"},
      {"https://huggingface.co:0443/x", "https://huggingface.co/x"},
      {"https://huggingface.co:8443/x", "https://huggingface.co:8443/x"},
      {"https://huggingface.co:/x", "https://huggingface.co/x"},
      {"https:huggingface.co/x", "https://huggingface.co/x"},
      {"https:\\\\huggingface.co\\a\\b", "https://huggingface.co/a/b"},
      {"https:////huggingface.co/x", "https://huggingface.co/x"},
      {" \x01https://huggingface.co/x \n", "https://huggingface.co/x"},
      {"https://hug\tging\nface.co/a\rb", "https://huggingface.co/ab"},
      {"https://hugging%46ace.co/", "https://huggingface.co/"},
      {"https://\xEF\xBD\x88\xEF\xBD\x95gging\xEF\xBD\x86\xEF\xBD\x81\xEF\xBD\x83\xEF\xBD\x85.co/",
       "https://huggingface.co/"},
      {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/"},
      {"https://huggingface.co./x", "https://huggingface.co./x"},
      {"https://127.0.0.1/", "https://127.0.0.1/"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://2130706433/", "https://127.0.0.1/"},
      {"https://0177.0.0.1./", "https://127.0.0.1/"},
      {"https://[0:0:0:0:0:0:0:1]:8443/", "https://[::1]:8443/"},
      {"https://[::ffff:192.168.0.1]/", "https://[::ffff:c0a8:1]/"},
      {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
      {"https://[1:0:0:0:2:0:0:3]/", "https://[1::2:0:0:3]/"},
      {"https://user:pa ss@h/", "https://user:pa%20ss@h/"},
      {"https://@h/", "https://h/"},
      {"https://:@h/", "https://h/"},
      {"https://a@b@c/", "https://a%40b@c/"},
      {"https://u:p:q@h/", "https://u:p%3Aq@h/"},
      {"https://h/a/./b/../c", "https://h/a/c"},
      {"https://h/a/%2e%2E/c", "https://h/c"},
      {"https://h/a/..", "https://h/"},
      {"https://h/\xC3\xA4?\xC3\xA4#\xC3\xA4", "https://h/%C3%A4?%C3%A4#%C3%A4"},
      {"https://h/?a'b c", "https://h/?a%27b%20c"},
      {"https://h/{x}`<>\"", "https://h/%7Bx%7D%60%3C%3E%22"},
      {"https://h#f g", "https://h/#f%20g"},
      {"https://h?q", "https://h/?q"},
      {"https://huggingface.co\\@evil.example/", "https://huggingface.co/@evil.example/"},
      {"http://huggingface.co:80/", "http://huggingface.co/"},
      {"ftp://h:21/x", "ftp://h/x"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"foo://Host/x", "foo://Host/x"},
      {"file:///tmp/x", "file:///tmp/x"},
      {"file://localhost/tmp/x", "file:///tmp/x"},
      {"", nullptr},
      {"huggingface.co/x", nullptr},
      {"//huggingface.co/x", nullptr},
      {"1https://h/", nullptr},
      {"https", nullptr},
      {"https://", nullptr},
      {"https:///", nullptr},
      {"https://u@/", nullptr},
      {"https://h:65536/", nullptr},
      {"https://h:8080x/", nullptr},
      {"https://exa mple.com/", nullptr},
      {"https://exa%20mple.com/", nullptr},
      {"https://ex%ample.com/", nullptr},
      {"https://h|x/", nullptr},
      {"https://256.0.0.1/", nullptr},
      {"https://1.2.3.4.5/", nullptr},
      {"https://0x100000000/", nullptr},
      {"https://1.2.3.09/", nullptr},
      {"https://[::1/", nullptr},
      {"https://[::1::2]/", nullptr},
      {"https://[1:2:3:4:5:6:7:8:9]/", nullptr},
      {"https://[::1.2.3.256]/", nullptr},
      {"foo://[x/", nullptr},
      {"foo://a b/", nullptr},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    if (!c.href) {
      EXPECT_FALSE(url.has_value()) << c.input << " -> " << url->href();
    } else {
      ASSERT_TRUE(url.has_value()) << c.input;
      EXPECT_EQ(url->href(), c.href) << c.input;
    }
  }
}

TEST(ParseUrl, SplitsTheParts) {
  auto url = parse_url("HTTPS://Us%65r:p%40ss@HuggingFace.co:8443/a/b?q=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "huggingface.co");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->port_or_default(), 8443);
  EXPECT_EQ(url->username, "Us%65r");
  EXPECT_EQ(percent_decode(url->username), "User");
  EXPECT_EQ(percent_decode(url->password), "p@ss");
  EXPECT_EQ(url->path_text(), "/a/b");
  EXPECT_EQ(url->query, "q=1");
  EXPECT_EQ(url->fragment, "frag");
  EXPECT_EQ(url->href_without_credentials_and_fragment(), "https://huggingface.co:8443/a/b?q=1");

  auto plain = parse_url("https://h/");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->port.has_value());
  EXPECT_EQ(plain->port_or_default(), 443);
}

TEST(PercentDecode, LeavesBrokenEscapesAlone) {
  EXPECT_EQ(percent_decode("a%41%4"), "aA%4");
  EXPECT_EQ(percent_decode("%zz%"), "%zz%");
  EXPECT_EQ(percent_decode("%e2%82%ac"), "\xE2\x82\xAC");
}

}  // namespace
}  // namespace vz::http
