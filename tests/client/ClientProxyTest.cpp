// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>

#include "fixture/ClientTest.h"
#include "fixture/LogCapture.h"
#include "fixture/TestClock.h"
#include "support/ClosedPort.h"
#include "support/CountingProxy.h"
#include "support/Files.h"
#include "support/NginxServer.h"
#include "support/SquidServer.h"
#include "support/TemporaryDirectory.h"
#include "support/TestCertificates.h"
#include "support/TinyproxyServer.h"

namespace kel::http::test {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

using Behaviour = CountingProxy::Behaviour;
using Mode = Engine::ProxyConfigMode;
using std::chrono::seconds;

NginxServer::Options elsewhere() {
    NginxServer::Options options;
    options.family = Family::OtherIPv4;
    // Every response ends its connection, so that each request shows at its proxy.
    options.directives = "keepalive_timeout 0;";
    return options;
}

std::string urlOf(const ClosedPort& port) {
    return "http://127.0.0.1:" + std::to_string(port.port());
}

// Requests with lists of proxies, by a clock that the test moves.
class ClientProxyTest : public ClientTest {
 protected:
    ClientProxyTest() {
        stopEngine();
        useEngine(std::make_unique<TimedEngine>()).setProxyConfig(Mode::PACUrl, "", "", "");
        nginx.writeFile("hello", "hello");
    }
    ~ClientProxyTest() override { stopEngine(); }

    CountingProxy::Options named(const std::string& name, Behaviour behaviour) {
        CountingProxy::Options options;
        options.behaviour = behaviour;
        options.uses = &uses;
        options.name = name;
        return options;
    }

    RequestConfig getThrough(const std::list<std::string>& proxies, const std::string& path = "/hello") const {
        RequestConfig config;
        config.url = nginx.url(path);
        config.proxies = proxies;
        return config;
    }

    // The one outcome of a request that has to end in an error.
    ErrorData errorOf(const RequestConfig& config) {
        const Recorder::Outcome outcome = fetch(config);
        drain();
        EXPECT_THAT(recorder.outcomes(), SizeIs(1));
        EXPECT_FALSE(outcome.response);
        return outcome.error.value_or(ErrorData{});
    }

    ResponseData responseTo(const RequestConfig& config) {
        const Recorder::Outcome outcome = fetch(config);
        if (outcome.error) ADD_FAILURE() << outcome.error->message;
        return outcome.response.value_or(ResponseData(0, {}, {}));
    }

    NginxServer nginx{elsewhere()};
    EventLog uses;
    ClosedPort closed;
    TemporaryDirectory directory;
};

// --- which proxy is used ---

TEST_F(ClientProxyTest, ProxiesThatFailAreTriedLastForHalfAnHour) {
    const CountingProxy hole(named("hole", Behaviour::Silent));
    const CountingProxy refusing(named("refusing", Behaviour::Refuse));
    const CountingProxy good(named("good", Behaviour::Tunnel));
    RequestConfig config = getThrough({urlOf(closed), hole.url(), refusing.url(), good.url()});
    config.timeout = seconds(2);
    const LogCapture log("HttpClient", 8);

    const ResponseData first = responseTo(config);
    EXPECT_EQ(first.body, "hello");
    EXPECT_EQ(first.redirect_count, 4);
    EXPECT_THAT(uses.events(), ElementsAre("hole", "refusing", "good"));
    for (const std::string& proxy : {urlOf(closed), hole.url(), refusing.url()}) {
        EXPECT_EQ(log.count("ProxyBlackList::fail: Failure => list '" + proxy + "'"), 1U);
    }
    EXPECT_EQ(log.count("Failure => list '"), 3U);

    const auto expectGoodOneFirst = [&] {
        uses.clear();
        EXPECT_EQ(responseTo(config).redirect_count, 1);
        EXPECT_THAT(uses.events(), ElementsAre("good"));
    };
    expectGoodOneFirst();
    TestClock::advance(seconds(1799));
    expectGoodOneFirst();
    EXPECT_EQ(log.count("<= listed 1799 ago"), 1U);

    TestClock::advance(seconds(1));
    uses.clear();
    EXPECT_EQ(responseTo(config).redirect_count, 4);
    EXPECT_THAT(uses.events(), ElementsAre("hole", "refusing", "good"));
    EXPECT_EQ(log.count("ProxyBlackList::purge_old: Un-listing"), 3U);
    drain();
    EXPECT_THAT(recorder.outcomes(), SizeIs(4));
}

TEST_F(ClientProxyTest, ListedProxiesAreTriedBehindTheOther) {
    engine().setProxyConfig(Mode::WPAD, "", "", "");
    const CountingProxy a(named("A", Behaviour::Refuse));
    const CountingProxy b(named("B", Behaviour::Refuse));
    const CountingProxy c(named("C", Behaviour::Refuse));
    EXPECT_TRUE(fetch(getThrough({a.url(), c.url()})).error);
    uses.clear();
    EXPECT_TRUE(fetch(getThrough({a.url(), b.url(), c.url()})).error);
    EXPECT_THAT(uses.events(), ElementsAre("B", "A", "C"));
}

TEST_F(ClientProxyTest, ProxyThatRecoversIsFirstAgain) {
    CountingProxy unsteady(named("unsteady", Behaviour::Refuse));
    const CountingProxy other(named("other", Behaviour::Tunnel));
    responseTo(getThrough({unsteady.url(), other.url()}));
    unsteady.setBehaviour(Behaviour::Tunnel);
    responseTo(getThrough({unsteady.url()}));
    uses.clear();
    responseTo(getThrough({unsteady.url(), other.url()}));
    EXPECT_THAT(uses.events(), ElementsAre("unsteady"));
}

// --- one error where none works ---

TEST_F(ClientProxyTest, DeadProxiesAreOneError) {
    const ClosedPort second;
    EXPECT_EQ(errorOf(getThrough({urlOf(closed), urlOf(second), urlOf(closed)})).failure, ClientFailure::ConnectFailed);
}

TEST_F(ClientProxyTest, BlackHolesAreOneError) {
    const CountingProxy first(Behaviour::Silent);
    const CountingProxy second(Behaviour::Silent);
    RequestConfig config = getThrough({first.url(), second.url()});
    config.timeout = std::chrono::milliseconds(300);
    EXPECT_EQ(errorOf(config).failure, ClientFailure::Timeout);
}

TEST_F(ClientProxyTest, RefusedConnectsAreOneError) {
    const CountingProxy first(Behaviour::Refuse);
    const CountingProxy second(Behaviour::Refuse);
    const ErrorData error = errorOf(getThrough({first.url(), second.url()}));
    EXPECT_EQ(error.failure, ClientFailure::Other);
    EXPECT_THAT(error.message, HasSubstr("403"));
    EXPECT_THAT(first.requests(), SizeIs(1));
    EXPECT_THAT(second.requests(), SizeIs(1));
}

TEST_F(ClientProxyTest, ProxiesThatCloseAtOnceAreOneError) {
    const CountingProxy first(Behaviour::Close);
    const CountingProxy second(Behaviour::Close);
    EXPECT_EQ(errorOf(getThrough({first.url(), second.url()})).failure, ClientFailure::Other);
    EXPECT_EQ(first.connectionCount(), 1U);
    EXPECT_EQ(second.connectionCount(), 1U);
}

TEST_F(ClientProxyTest, UrlThatNamesNoProxyIsFollowedByTheNext) {
    const CountingProxy good;
    EXPECT_EQ(responseTo(getThrough({"http://127.0.0.1:99999", "nonsense://127.0.0.1", good.url()})).body, "hello");
}

TEST_F(ClientProxyTest, DeadProxyOfTheEngineIsOneErrorWhateverTheRequestsList) {
    const CountingProxy good;
    engine().setProxyConfig(Mode::Manual, urlOf(closed), "", "");
    const LogCapture log("HttpClient", 1);
    EXPECT_EQ(errorOf(getThrough({good.url(), good.url()})).failure, ClientFailure::ConnectFailed);
    EXPECT_EQ(log.count("HTTP: Outgoing"), 1U);
    EXPECT_EQ(good.connectionCount(), 0U);
}

TEST_F(ClientProxyTest, PasswordOfAProxyThatIsOfNoUseIsNotTold) {
    const LogCapture log(9);
    for (const char* proxy : {"foo://user:word-to-hide@host:1", "user:word-to-hide@host:99999"}) {
        const Recorder::Outcome outcome = fetch(getThrough({proxy, proxy}));
        ASSERT_TRUE(outcome.error);
        EXPECT_THAT(outcome.error->message, AllOf(HasSubstr("Unsupported proxy"), HasSubstr("xxxxxx@host")));
    }
    drain();
    EXPECT_TRUE(log.contains("xxxxxx@host"));
    EXPECT_FALSE(log.contains("word-to-hide"));
}

TEST_F(ClientProxyTest, RequestCancelledInItsSecondProxyHearsNothing) {
    const CountingProxy hole(Behaviour::Silent);
    const CountingProxy good;
    const Client::RequestId id = start(getThrough({urlOf(closed), hole.url(), good.url()}));
    hole.awaitRequests(1);
    cancel(id);
    hole.awaitNoConnection();
    drain();
    EXPECT_TRUE(recorder.heardNothingOf(id));
    EXPECT_EQ(good.connectionCount(), 0U);
}

// --- what goes through ---

TEST_F(ClientProxyTest, HttpAndHttpsGoThroughTunnelsOfEveryProxy) {
    CertificateWish wish;
    wish.subject_alt_names = "IP:127.0.0.2";
    const CertificateFiles certificate = TestCertificates::shared().issue("elsewhere", wish);
    NginxServer::Options options = elsewhere();
    options.tls = true;
    options.certificate_file = certificate.certificate_file;
    options.key_file = certificate.key_file;
    NginxServer secure(options);
    secure.writeFile("hello", "hello");

    const SquidServer squid;
    const TinyproxyServer tinyproxy;
    const CountingProxy ours;
    for (const std::string& proxy : {squid.url(), tinyproxy.url(), ours.url()}) {
        RequestConfig config = getThrough({urlOf(closed), proxy});
        config.ca_file = TestCertificates::shared().caFile();
        config.own_cert = TestCertificates::shared().server().certificate_file;
        config.own_pkey = TestCertificates::shared().server().key_file;
        config.url = secure.url("/hello");
        EXPECT_EQ(responseTo(config).body, "hello");
        config.url = secure.tlsUrl("/hello");
        EXPECT_EQ(responseTo(config).body, "hello");
    }
    ASSERT_THAT(ours.requests(), SizeIs(2));
    EXPECT_EQ(ours.requests()[0].method, "CONNECT");
    EXPECT_EQ("http://" + ours.requests()[0].target + "/hello", secure.url("/hello"));
    EXPECT_EQ("https://" + ours.requests()[1].target + "/hello", secure.tlsUrl("/hello"));
    EXPECT_THAT(squid.awaitAccessLog(2), SizeIs(2));
}

TEST_F(ClientProxyTest, BodiesArriveWholeBehindProxiesThatFail) {
    const CountingProxy refusing(Behaviour::Refuse);
    const CountingProxy closing(Behaviour::Close);
    const CountingProxy good;
    const std::list<std::string> proxies{urlOf(closed), refusing.url(), closing.url(), good.url()};
    const std::string bytes(3000000, 'b');
    writeWholeFile(directory.path("file"), bytes + "of a file");

    RequestConfig config = getThrough(proxies, "/put/memory");
    config.method = Method::PUT;
    config.body = bytes;
    EXPECT_EQ(responseTo(config).status, 201);
    EXPECT_TRUE(nginx.readFile("put/memory") == bytes);

    TestClock::advance(seconds(1800));
    config = getThrough(proxies, "/put/file");
    config.method = Method::PUT;
    config.body = directory.path("file");
    config.body_is_file = true;
    EXPECT_EQ(responseTo(config).redirect_count, 4);
    EXPECT_TRUE(nginx.readFile("put/file") == bytes + "of a file");

    TestClock::advance(seconds(1800));
    config = getThrough(proxies, "/post");
    config.method = Method::POST;
    config.body = bytes;
    EXPECT_EQ(responseTo(config).redirect_count, 4);
    EXPECT_TRUE(nginx.postedBodies() == std::vector<std::string>{bytes});

    TestClock::advance(seconds(1800));
    config.body.clear();
    config.headers.clear();
    config.mime_parts.push_back({"part", "", directory.path("file"), ""});
    EXPECT_EQ(responseTo(config).redirect_count, 4);
    EXPECT_NE(nginx.postedBodies().back().find(bytes + "of a file"), std::string::npos);
}

TEST_F(ClientProxyTest, BodyOfATunnelThatBreaksIsSentAnewAsAWhole) {
    const CountingProxy first;
    const CountingProxy second;
    ScriptedServer target(Family::OtherIPv4);
    const std::string bytes(3000000, 'b');
    writeWholeFile(directory.path("file"), bytes);
    for (const bool from_file : {false, true}) {
        // The answer is a broken connection: at the header block, while the body is on its way, then behind the body.
        target.enqueue(Reply(200).resetBeforeHeaders().answerBeforeBody());
        target.enqueue(Reply(200).resetBeforeHeaders());
        target.enqueue(Reply(200).body("arrived"));
        RequestConfig config = getThrough({first.url(), second.url(), first.url()});
        config.url = target.url();
        config.method = Method::PUT;
        config.body = from_file ? directory.path("file") : bytes;
        config.body_is_file = from_file;
        const ResponseData response = responseTo(config);
        EXPECT_EQ(response.body, "arrived");
        EXPECT_EQ(response.redirect_count, 3);
        EXPECT_TRUE(target.requests().back().body == bytes);
    }
}

TEST_F(ClientProxyTest, DownloadIsWrittenOnceBehindProxiesThatFail) {
    const CountingProxy refusing(Behaviour::Refuse);
    const CountingProxy good;
    const std::string bytes(3000000, 'd');
    nginx.writeFile("large", bytes);
    const std::string path = directory.path("download");
    const Client::RequestId id = startDownload(getThrough({urlOf(closed), refusing.url(), good.url()}, "/large"), path);
    EXPECT_TRUE(recorder.await(id).response);
    EXPECT_TRUE(readWholeFile(path) == bytes);
    EXPECT_THAT(directory.names(), ElementsAre("download"));
}

// --- what must not be logged ---

TEST_F(ClientProxyTest, NoLevelOfAnyLoggerShowsThePassword) {
    const ProxyUser user{"theuser", "s3cret:w@rd"};
    CountingProxy::Options options;
    options.authorization = "Basic " + basicCredentials(user);
    const CountingProxy proxy(options);
    engine().setProxyConfig(Mode::Manual, proxy.url(), user.name, user.password);
    RequestConfig config = getThrough({"http://of.the.request"});
    config.proxy_user = user.name;
    config.proxy_password = user.password;
    for (int level = 1; level <= 9; ++level) {
        const LogCapture log(level);
        responseTo(config);
        drain();
        EXPECT_THAT(log.all(), HasSubstr("HTTP: Incoming <= 200"));
        EXPECT_THAT(log.all(), Not(HasSubstr("s3cret"))) << level;
        EXPECT_THAT(log.all(), Not(HasSubstr(basicCredentials(user)))) << level;
    }
    EXPECT_THAT(proxy.authorizations(), SizeIs(9));
}

}  // namespace
}  // namespace kel::http::test
