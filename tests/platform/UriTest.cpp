// SPDX-License-Identifier: MIT
#include "uri/uri.h"

#include <gtest/gtest.h>

#include <string>

#include "authority.h"

namespace {

struct Case {
    const char* url;
    const char* host;
};

// Printed as the URL, so that a failure tells which one it was.
std::ostream& operator<<(std::ostream& stream, const Case& one) {
    return stream << one.url;
}

class UriTest : public testing::TestWithParam<Case> {};

TEST_P(UriTest, HostIsFoundInTheUrl) {
    EXPECT_EQ(GetParam().host, uri::uri(GetParam().url).authority_host());
}

// With an older libcurl this one does the work.
TEST_P(UriTest, HostIsFoundWithoutLibcurlAsWell) {
    EXPECT_EQ(GetParam().host, uri::host_in(GetParam().url));
}

INSTANTIATE_TEST_SUITE_P(Urls, UriTest,
                         testing::Values(Case{"http://example.com", "example.com"},            //
                                         Case{"https://example.com/path?q#f", "example.com"},  //
                                         Case{"http://example.com:8080/", "example.com"},      //
                                         Case{"http://Example.COM/", "Example.COM"},           //
                                         Case{"http://user:secret@example.com/", "example.com"},
                                         Case{"http://example.com?q=http://other/", "example.com"},
                                         Case{"http://example.com/@other", "example.com"},  //
                                         Case{"http://127.0.0.1:80/", "127.0.0.1"},         //
                                         Case{"http://[::1]:80/x", "::1"},                  //
                                         Case{"http://[2001:db8::1]", "2001:db8::1"},       //
                                         Case{"http://user@[::1]/", "::1"},                 //
                                         Case{"http://[::1/", ""},                          //
                                         Case{"http://trailing.dot./", "trailing.dot."},    //
                                         Case{"device+local://box/x", "box"},               //
                                         Case{"example.com/path", "example.com"},           //
                                         Case{"example.com:80", "example.com"},             //
                                         Case{"user:secret@example.com:80/path", "example.com"},
                                         Case{"[::1]:80/x", "::1"},                        //
                                         Case{"ftp.example.com/path", "ftp.example.com"},  //
                                         Case{"HTTPS://Example.com", "Example.com"},       //
                                         Case{"http://user:p%40ss@example.com/", "example.com"},
                                         Case{"http://example.com/user@other:80/", "example.com"},  //
                                         Case{"http:/example.com/path", "example.com"},
                                         Case{"http:///example.com/path", "example.com"},
                                         Case{"example.com/path?next=http://other/", "example.com"},
                                         Case{"example.com?next=http://other/", "example.com"}, Case{"", ""},  //
                                         Case{"http://", ""},                                                  //
                                         Case{"http://a b/", ""},                                              //
                                         Case{"http://line\nfeed/", ""}));

TEST(UriCopyTest, CopyKeepsItsHost) {
    const uri::uri original("http://example.com/");
    const uri::uri copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ("example.com", copy.authority_host());
}

}  // namespace
