// SPDX-License-Identifier: MIT
#include "support/NginxServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <system_error>

#include "support/OpenDescriptors.h"
#include "support/RawClient.h"

namespace kel::http::test {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

class NginxServerTest : public ::testing::Test {
 protected:
    ~NginxServerTest() override {
        server.reset();
        EXPECT_THAT(descriptors.opened(), IsEmpty());
    }

    // The whole reply to a request over a connection of its own.
    std::string ask(const std::string& method, const std::string& target, const std::string& header_lines = {},
                    const std::string& body = {}) {
        RawClient client(server->port());
        client.send(method + ' ' + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n" + header_lines + "\r\n" + body);
        return client.receiveAll();
    }

    OpenDescriptors descriptors;
    std::unique_ptr<NginxServer> server = std::make_unique<NginxServer>();
};

TEST_F(NginxServerTest, WrittenFileIsServedWithRanges) {
    server->writeFile("folder/file.txt", "0123456789");
    EXPECT_THAT(ask("GET", "/folder/file.txt"), AllOf(StartsWith("HTTP/1.1 200 OK\r\n"), EndsWith("\r\n0123456789")));
    EXPECT_THAT(ask("GET", "/folder/file.txt", "Range: bytes=2-4\r\n"),
                AllOf(StartsWith("HTTP/1.1 206 "), EndsWith("\r\n234")));
    EXPECT_THAT(ask("GET", "/limit/folder/file.txt?rate=10k"), EndsWith("\r\n0123456789"));
    EXPECT_THAT(ask("GET", "/gzip/folder/file.txt", "Accept-Encoding: gzip\r\n"), HasSubstr("Content-Encoding: gzip"));
}

TEST_F(NginxServerTest, RedirectsCountDown) {
    EXPECT_THAT(ask("GET", "/redirect/3"), AllOf(StartsWith("HTTP/1.1 302 "), HasSubstr("/redirect/2\r\n")));
    EXPECT_THAT(ask("GET", "/redirect/0"), AllOf(StartsWith("HTTP/1.1 200 "), EndsWith("arrived")));
}

TEST_F(NginxServerTest, StatusIsTheOneAskedFor) {
    for (const int code : {200, 204, 301, 302, 304, 400, 401, 403, 404, 407, 500, 503}) {
        const std::string number = std::to_string(code);
        EXPECT_THAT(ask("GET", "/status/" + number), StartsWith("HTTP/1.1 " + number + ' '));
    }
}

TEST_F(NginxServerTest, PutStoresAndDeleteRemoves) {
    const std::string bytes(100000, 'p');
    EXPECT_THAT(ask("PUT", "/put/new/file", {}, bytes), StartsWith("HTTP/1.1 201 "));
    EXPECT_EQ(server->readFile("put/new/file"), bytes);
    EXPECT_THAT(ask("GET", "/put/new/file"), EndsWith(bytes));
    EXPECT_THAT(ask("DELETE", "/put/new/file"), StartsWith("HTTP/1.1 204 "));
    EXPECT_FALSE(server->fileExists("put/new/file"));
}

TEST_F(NginxServerTest, PostedBodiesAreKept) {
    EXPECT_THAT(ask("POST", "/post", {}, "first"), AllOf(StartsWith("HTTP/1.1 200 "), EndsWith("received")));
    EXPECT_THAT(ask("PATCH", "/post", {}, "second"), EndsWith("received"));
    EXPECT_THAT(server->postedBodies(), ElementsAre("first", "second"));
}

TEST_F(NginxServerTest, EchoAnswersWithTheBody) {
    const std::string bytes(1000000, 'e');
    EXPECT_THAT(ask("POST", "/echo", {}, bytes), EndsWith("\r\n" + bytes));
}

TEST_F(NginxServerTest, SecretNeedsThePassword) {
    EXPECT_THAT(ask("GET", "/auth/secret"), StartsWith("HTTP/1.1 401 "));
    EXPECT_THAT(ask("GET", "/auth/secret", "Authorization: Basic dXNlcjpwYXNzIHdvcmQ6QCU=\r\n"), EndsWith("welcome"));
}

TEST_F(NginxServerTest, HeadersAreAllSent) {
    EXPECT_THAT(ask("GET", "/headers"),
                AllOf(HasSubstr("Set-Cookie: first=1; Path=/\r\n"), HasSubstr("Set-Cookie: second=2; HttpOnly\r\n"),
                      HasSubstr("/elsewhere\r\n"), HasSubstr("X-Colons: a:b: c\r\n")));
}

TEST_F(NginxServerTest, AccessLogNamesConnectionsAndRequests) {
    RawClient client(server->port());
    client.get("/status/404");
    client.receiveUntil("status 404");
    client.get("/redirect/0?x");
    client.receiveUntil("arrived");
    const auto lines = server->awaitAccessLog(2);
    ASSERT_THAT(lines, SizeIs(2));
    const std::string connection = lines[0].substr(0, lines[0].find(' '));
    EXPECT_THAT(lines, ElementsAre(connection + " GET /status/404 404", connection + " GET /redirect/0?x 200"));
    EXPECT_EQ(server->accessLog(), lines);
}

TEST_F(NginxServerTest, StoppedServerRefusesConnections) {
    RawClient client(server->port());
    client.get("/redirect/0");
    client.receiveUntil("arrived");
    server->stop();
    EXPECT_EQ(client.receiveAll(), "");
    EXPECT_THROW(RawClient refused(server->port()), std::system_error);
}

TEST_F(NginxServerTest, ServesTlsOnASecondPort) {
    NginxServer::Options options;
    options.tls = true;
    const NginxServer other(options);
    EXPECT_NE(other.port(), other.tlsPort());
    EXPECT_EQ(other.tlsUrl("/a"), "https://127.0.0.1:" + std::to_string(other.tlsPort()) + "/a");
    RawClient client(other.tlsPort());
    client.get("/");
    EXPECT_THAT(client.receiveAll(), HasSubstr("plain HTTP request was sent to HTTPS port"));
}

TEST_F(NginxServerTest, BadDirectiveIsReported) {
    NginxServer::Options options;
    options.directives = "nonsense;";
    try {
        const NginxServer broken(options);
        FAIL() << "started nevertheless";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("nonsense"));
    }
}

}  // namespace
}  // namespace kel::http::test
