// SPDX-License-Identifier: MIT
#include "kel-http/curl/TraceText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "support/GlobalLocale.h"

namespace kel::http::test {
namespace {

std::string outgoing(std::string_view line) {
    return concealCredentials(CURLINFO_HEADER_OUT, line);
}

std::string text(std::string_view line) {
    return concealCredentials(CURLINFO_TEXT, line);
}

TEST(TraceTextTest, OutgoingAuthorizationIsConcealedToTheEndOfTheLine) {
    EXPECT_EQ(outgoing("Authorization: Bearer secret\r"), "Authorization: xxxxxx");
    EXPECT_EQ(outgoing("Authorization:secret"), "Authorization: xxxxxx");
    EXPECT_EQ(outgoing("Authorization:"), "Authorization: xxxxxx");
}

TEST(TraceTextTest, WhatStandsBeforeAuthorizationIsKept) {
    EXPECT_EQ(outgoing("Proxy-Authorization: Basic c2VjcmV0\r"), "Proxy-Authorization: xxxxxx");
    EXPECT_EQ(outgoing("X-Authorization: secret Authorization: other"), "X-Authorization: xxxxxx");
    EXPECT_EQ(outgoing("X-Copy: of Authorization: secret"), "X-Copy: of Authorization: xxxxxx");
}

TEST(TraceTextTest, LineThatBeginsWithTheNameIsConcealedInAnyCase) {
    EXPECT_EQ(outgoing("authorization: secret\r"), "authorization: xxxxxx");
    EXPECT_EQ(outgoing("AUTHORIZATION: secret"), "AUTHORIZATION: xxxxxx");
    EXPECT_EQ(outgoing("authorIzation:secret"), "authorIzation: xxxxxx");
    EXPECT_EQ(outgoing("proxy-authorization: secret"), "proxy-authorization: xxxxxx");
    EXPECT_EQ(outgoing("PROXY-AUTHORIZATION: secret"), "PROXY-AUTHORIZATION: xxxxxx");
}

TEST(TraceTextTest, LowerCaseNameInsideALineIsLeftAlone) {
    EXPECT_EQ(outgoing("X-Copy: authorization: other"), "X-Copy: authorization: other");
}

TEST(TraceTextTest, OtherOutgoingLinesStayAsTheyAre) {
    EXPECT_EQ(outgoing("GET / HTTP/1.1\r"), "GET / HTTP/1.1\r");
    EXPECT_EQ(outgoing("X-Authorized: yes"), "X-Authorized: yes");
    EXPECT_EQ(outgoing("auth"), "auth");
    EXPECT_EQ(outgoing(""), "");
}

TEST(TraceTextTest, SecretHeadersKeepTheirNameInBothDirections) {
    for (const curl_infotype type : {CURLINFO_HEADER_IN, CURLINFO_HEADER_OUT}) {
        for (const std::string name : {"Set-Cookie", "Cookie", "set-cookie2", "X-Api-Token", "TOKEN", "client_Secret",
                                       "X-API-Key", "Authorization", "Proxy-Authorization-Info", "My Token"}) {
            EXPECT_EQ(concealCredentials(type, name + ": a=b; path=/\r"), name + ": xxxxxx");
            EXPECT_EQ(concealCredentials(type, name + ":a"), name + ": xxxxxx");
        }
        EXPECT_EQ(concealCredentials(type, "Cookie : a=b"), "Cookie : xxxxxx");
        EXPECT_EQ(concealCredentials(type, "Cookie:"), "Cookie: xxxxxx");
    }
}

TEST(TraceTextTest, OtherHeadersAndFirstLinesStay) {
    for (const curl_infotype type : {CURLINFO_HEADER_IN, CURLINFO_HEADER_OUT}) {
        for (const char* line :
             {"X-Cooky: a", "WWW-Authenticate: Basic realm=\"token: a\"", "GET /token?a:b HTTP/1.1\r",
              "CONNECT cookie:443 HTTP/1.1", "HTTP/1.1 200 Token: b", "HTTP/2 200", "cookie", ": b", ""}) {
            EXPECT_EQ(concealCredentials(type, line), line);
        }
    }
}

TEST(TraceTextTest, CredentialsInUrlsOfHeadersAreConcealed) {
    for (const curl_infotype type : {CURLINFO_HEADER_IN, CURLINFO_HEADER_OUT}) {
        EXPECT_EQ(concealCredentials(type, "Location: http://user:secret@host/\r"), "Location: http://xxxxxx@host/\r");
        EXPECT_EQ(concealCredentials(type, "GET /?to=http://user:secret@host/ HTTP/1.1"),
                  "GET /?to=http://xxxxxx@host/ HTTP/1.1");
    }
}

TEST(TraceTextTest, BodiesStayAsTheyAre) {
    for (const curl_infotype type : {CURLINFO_DATA_IN, CURLINFO_DATA_OUT}) {
        EXPECT_EQ(concealCredentials(type, "Authorization: Bearer shown"), "Authorization: Bearer shown");
    }
}

TEST(TraceTextTest, LibcurlsOwnTextConcealsHeadersInBrackets) {
    EXPECT_EQ(text("h2h3 [authorization: Basic secret]"), "h2h3 [authorization: xxxxxx]");
    EXPECT_EQ(text("[HTTP/2] [1] [Authorization: Bearer secret]"), "[HTTP/2] [1] [Authorization: xxxxxx]");
    EXPECT_EQ(text("h2h3 [proxy-authorization: Basic secret]"), "h2h3 [proxy-authorization: xxxxxx]");
}

TEST(TraceTextTest, BracketInsideAConcealedValueDoesNotEndIt) {
    EXPECT_EQ(text("h2h3 [authorization: a]secret]"), "h2h3 [authorization: xxxxxx]");
}

// libcurl cuts long texts, their closing bracket included.
TEST(TraceTextTest, CutTextIsConcealedToItsEnd) {
    EXPECT_EQ(text("h2h3 [authorization: secret"), "h2h3 [authorization: xxxxxx");
    EXPECT_EQ(text("h2h3 [authorization: a]secret..."), "h2h3 [authorization: xxxxxx");
}

TEST(TraceTextTest, LibcurlsOwnTextConcealsEverySecretHeader) {
    EXPECT_EQ(text("h2h3 [cookie: a=b]"), "h2h3 [cookie: xxxxxx]");
    EXPECT_EQ(text("[HTTP/2] [1] [x-api-key: a]b]"), "[HTTP/2] [1] [x-api-key: xxxxxx]");
    EXPECT_EQ(text("h2h3 [accept: a] [x-token: b"), "h2h3 [accept: a] [x-token: xxxxxx");
}

TEST(TraceTextTest, ValuesOfCookiesAreConcealed) {
    EXPECT_EQ(text("Added cookie sid=\"secret\" for domain example.com, path /, expire 0"),
              "Added cookie sid=\"xxxxxx\" for domain example.com, path /, expire 0");
    EXPECT_EQ(text("Replaced cookie sid=\"a\" for domain secret\" for domain example.com, path /, expire 0"),
              "Replaced cookie sid=\"xxxxxx\" for domain example.com, path /, expire 0");
    EXPECT_EQ(text("Added cookie sid=\"secret..."), "Added cookie sid=\"xxxxxx");
    EXPECT_EQ(text("Added cookie sid=\"\" for domain a"), "Added cookie sid=\"xxxxxx\" for domain a");
    EXPECT_EQ(text("WARNING: failed to open cookie file \"/tmp/a\""), "WARNING: failed to open cookie file \"/tmp/a\"");
}

TEST(TraceTextTest, CredentialsInUrlsAreConcealed) {
    EXPECT_EQ(text("Issue another request to this URL: 'http://user:secret@host/a@b'"),
              "Issue another request to this URL: 'http://xxxxxx@host/a@b'");
    EXPECT_EQ(text("Rebuilt URL to: user:secret@host/"), "Rebuilt URL to: xxxxxx@host/");
    EXPECT_EQ(text("Rebuilt URL to: user:secret@host/?a=http://user:secret@b"),
              "Rebuilt URL to: xxxxxx@host/?a=http://xxxxxx@b");
    EXPECT_EQ(text("[HTTP/2] [1] OPENED stream for https://user:se'c ret@host/"),
              "[HTTP/2] [1] OPENED stream for https://xxxxxx@host/");
}

TEST(TraceTextTest, ProxyThatIsOfNoUseIsShownWithoutCredentials) {
    for (const char* credentials :
         {"user:secret", "secret", "user:se cret", "user:se'cret", "user:se/c?r#e@t", "user:12/secret", "/user:secret",
          "user:sec\nret", "user:Token: secret", "user:[secret]"}) {
        EXPECT_EQ(concealedText(std::string("Unsupported proxy syntax in 'http://") + credentials + "@host:99999'"),
                  "Unsupported proxy syntax in 'http://xxxxxx@host:99999'")
            << credentials;
        EXPECT_EQ(concealedText(std::string("Unsupported proxy syntax in '") + credentials + "@host': Bad port"),
                  "Unsupported proxy syntax in 'xxxxxx@host': Bad port")
            << credentials;
    }
    EXPECT_EQ(text("Unsupported proxy scheme for 'foo://user:secret@host:1'"),
              "Unsupported proxy scheme for 'foo://xxxxxx@host:1'");
    EXPECT_EQ(text("Unsupported proxy 'https://host', Token: secret"),
              "Unsupported proxy 'https://host', Token: xxxxxx");
    EXPECT_EQ(text("Uses proxy env variable http_proxy == 'secret@host:1'"),
              "Uses proxy env variable http_proxy == 'xxxxxx@host:1'");
}

// libcurl's buffer for errors takes 255 bytes.
TEST(TraceTextTest, ProxyWhoseEndIsLostIsNotShown) {
    EXPECT_EQ(text("Unsupported proxy syntax in 'http://user:secr"), "Unsupported proxy syntax in 'xxxxxx");
    EXPECT_EQ(text("Unsupported proxy syntax in 'http://user:se'cr"), "Unsupported proxy syntax in 'xxxxxx");
    EXPECT_EQ(text("Unsupported proxy user:secret"), "xxxxxx");
}

TEST(TraceTextTest, OtherTextStaysAsItIs) {
    EXPECT_EQ(text("Server auth using Basic"), "Server auth using Basic");
    EXPECT_EQ(text("Proxy auth using Basic with user 'me@example.com'"),
              "Proxy auth using Basic with user 'me@example.com'");
    EXPECT_EQ(text("  subject: CN=host; emailAddress=a@b"), "  subject: CN=host; emailAddress=a@b");
    EXPECT_EQ(text("Could not resolve host: secret.example"), "Could not resolve host: secret.example");
    EXPECT_EQ(text("Unsupported proxy scheme for 'foo://host:1'"), "Unsupported proxy scheme for 'foo://host:1'");
    EXPECT_EQ(text(""), "");
    EXPECT_EQ(text("[:authority: server]"), "[:authority: server]");
}

TEST(TraceTextTest, ErrorIsConcealedInItsPlace) {
    std::array<char, CURL_ERROR_SIZE> buffer{};
    const auto concealed = [&buffer](const std::string& error) {
        buffer.fill('x');
        buffer[error.copy(buffer.data(), buffer.size() - 1)] = '\0';
        concealError(buffer);
        return std::string(buffer.data());
    };
    EXPECT_EQ(concealed("Unsupported proxy syntax in 'me:secret@h'"), "Unsupported proxy syntax in 'xxxxxx@h'");
    EXPECT_EQ(concealed("Failed to connect"), "Failed to connect");
    EXPECT_EQ(concealed(""), "");
    // The longer text loses its end.
    EXPECT_EQ(concealed("http://a@" + std::string(300, 'h')), "http://xxxxxx@" + std::string(255 - 14, 'h'));
}

TEST(TraceTextTest, WhiteSpaceIsTrimmedAtBothEndsOnly) {
    EXPECT_EQ(trimmed(" \t\r\n\v\fa b\r\n"), "a b");
    EXPECT_EQ(trimmed("a\r\n\r\nb"), "a\r\n\r\nb");
    EXPECT_EQ(trimmed("\r\n"), "");
    EXPECT_EQ(trimmed(""), "");
    EXPECT_EQ(trimmed("\xC3\xA9\xFF"), "\xC3\xA9\xFF");
}

TEST(TraceTextTest, GlobalLocaleTellsWhatWhiteSpaceIs) {
    using Letters = std::ctype<char>;
    std::array<Letters::mask, Letters::table_size> kinds{};
    std::copy_n(Letters::classic_table(), kinds.size(), kinds.begin());
    kinds['x'] = Letters::space;
    EXPECT_EQ(trimmed("x x a x bx"), "x x a x bx");
    {
        const GlobalLocale locale(new Letters(kinds.data()));
        EXPECT_EQ(trimmed("x x a x bx"), "a x b");
    }
    EXPECT_EQ(trimmed("xax"), "xax");
}

}  // namespace
}  // namespace kel::http::test
