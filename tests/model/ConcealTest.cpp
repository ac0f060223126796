// SPDX-License-Identifier: MIT
#include "kel-http/model/Conceal.h"

#include <gtest/gtest.h>

namespace kel::http {
namespace {

TEST(ConcealTest, CredentialsOfAnUrlAreConcealed) {
    EXPECT_EQ(concealedUrl("http://user:secret@host/path"), "http://xxxxxx@host/path");
    EXPECT_EQ(concealedUrl("HTTPS://user:secret@[::1]:443?a=b"), "HTTPS://xxxxxx@[::1]:443?a=b");
    EXPECT_EQ(concealedUrl("http://secret@host"), "http://xxxxxx@host");
    EXPECT_EQ(concealedUrl("http://user:s@cr@et@host"), "http://xxxxxx@host");
    EXPECT_EQ(concealedUrl("http:///user:secret@host"), "http://xxxxxx@host");
}

TEST(ConcealTest, UrlMayHaveNoScheme) {
    EXPECT_EQ(concealedUrl("user:secret@host:80/path"), "xxxxxx@host:80/path");
    EXPECT_EQ(concealedUrl("//user:secret@host"), "xxxxxx@host");
    EXPECT_EQ(concealedUrl("http:/user:secret@host/"), "xxxxxx@host/");
    EXPECT_EQ(concealedUrl("us er:secret@host/?next=http://you:secret@there"), "xxxxxx@host/?next=http://xxxxxx@there");
    EXPECT_EQ(concealedUrl("host/path?next=http://you:secret@there/"), "host/path?next=http://xxxxxx@there/");
}

TEST(ConcealTest, UrlWithoutCredentialsStaysAsItIs) {
    for (const char* url : {"http://host:80/picture@2x.png", "host/a@b", "http://[::1]:80/a@b", "http://host?mail=a@b",
                            "host", "http://", "/", "", "://"}) {
        EXPECT_EQ(concealedUrl(url), url);
    }
}

TEST(ConcealTest, PasswordWithASlashIsConcealedWhereNoHostCanStand) {
    EXPECT_EQ(concealedUrl("http://user:sec/ret@host/path"), "http://xxxxxx@host/path");
    EXPECT_EQ(concealedUrl("user:sec?r#et@host"), "xxxxxx@host");
}

TEST(ConcealTest, EveryUrlOfATextIsLookedAt) {
    EXPECT_EQ(concealedUrls("from 'http://a:secret@one/' to 'ftp://b:secret@two/' by c@d"),
              "from 'http://xxxxxx@one/' to 'ftp://xxxxxx@two/' by c@d");
    EXPECT_EQ(concealedUrls("no URL"), "no URL");
}

TEST(ConcealTest, ProxyIsConcealedUpToItsLastSign) {
    EXPECT_EQ(concealedProxy("http://user:secret@host:3128"), "http://xxxxxx@host:3128");
    EXPECT_EQ(concealedProxy("user:secret@host:3128"), "xxxxxx@host:3128");
    EXPECT_EQ(concealedProxy("http://user:12/3@4?5#6@host:3128"), "http://xxxxxx@host:3128");
    EXPECT_EQ(concealedProxy("//user:secret@host"), "xxxxxx@host");
    EXPECT_EQ(concealedProxy("user:http://secret@host"), "xxxxxx@host");
    EXPECT_EQ(concealedProxy("secret@http://host"), "xxxxxx@http://host");
    EXPECT_EQ(concealedProxy("http://host:3128"), "http://host:3128");
    EXPECT_EQ(concealedProxy(""), "");
}

}  // namespace
}  // namespace kel::http
