// SPDX-License-Identifier: MIT
#include <algorithm>

#include "curl/LineMatcher.h"
#include "fixture/EngineTest.h"
#include "fixture/TestDevice.h"
#include "kel-http/curl/ActiveTask.h"
#include "kel-http/curl/EngineTrace.h"
#include "support/NginxServer.h"

namespace kel::http::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// "user:pass word:@%" as basic authentication sends it.
constexpr const char* Credentials = "dXNlcjpwYXNzIHdvcmQ6QCU";

// Calls the trace callback with a handle that nobody knows.
void trace(curl_infotype type, std::string text) {
    logging::Logger* const logger = logging::getLogger("HttpClient", 0);
    CURL* const easy = curl_easy_init();
    EXPECT_EQ(Engine::traceTransfer(easy, type, text.data(), text.size(), logger), 0);
    curl_easy_cleanup(easy);
}

// The lines on their own: no engine, no transfer that runs.
class TraceLinesTest : public testing::Test {
 protected:
    void write(curl_infotype type, std::string_view text) { EngineTrace(logger).write(type, text, &task); }

    // Without what stands before their text.
    static std::vector<std::string> linesOf(const LogCapture& log) {
        std::vector<std::string> texts = log.texts();
        for (std::string& text : texts) text.erase(0, text.find("] ") + 2);
        return texts;
    }

    logging::Logger& logger = *logging::getLogger("HttpClient", 0);
    RecordingRequestPtr request = std::make_shared<RecordingRequest>();
    Engine::ActiveTask task{request};
};

TEST_F(TraceLinesTest, NothingIsWantedBelowItsThreshold) {
    for (int level = 0; level <= 9; ++level) {
        const LogCapture log("HttpClient", level);
        const EngineTrace traced(logger);
        EXPECT_EQ(traced.wants(CURLINFO_TEXT), level >= 3) << level;
        EXPECT_EQ(traced.wants(CURLINFO_HEADER_OUT), level >= 4) << level;
        EXPECT_EQ(traced.wants(CURLINFO_DATA_IN), level >= 9) << level;
        EXPECT_FALSE(traced.wants(CURLINFO_SSL_DATA_IN)) << level;
    }
}

TEST_F(TraceLinesTest, LinesBearTheRequestsNumber) {
    const LogCapture log("HttpClient", 4);
    request->allocateRequestId();
    write(CURLINFO_HEADER_IN, "Server: s\r\n");
    EXPECT_THAT(log.texts(), ElementsAre("(" + std::to_string(request->id()) + ") [header IN] Server: s"));
}

TEST_F(TraceLinesTest, RestOfALineThatWasSentInPiecesIsLeftOut) {
    const LogCapture log("HttpClient", 4);
    write(CURLINFO_HEADER_OUT, "GET / HTTP/1.1\r\nAuthorization: Basic dXNl");
    write(CURLINFO_HEADER_OUT, "cjpwYXNz\r\nAccept: */*\r\n");
    EXPECT_THAT(log.texts(), Not(Contains(HasSubstr("cjpwYXNz"))));
    EXPECT_THAT(log.texts(), Contains(HasSubstr("Accept: */*")));
}

TEST_F(TraceLinesTest, LinesThatContinueASecretAreConcealed) {
    const LogCapture log("HttpClient", 4);
    for (const char* line :
         {"X-Token: one\r\n", "  two: secret\r\n", "\tthree-secret\r\n", "Accept: *\r\n", " shown\r\n"}) {
        write(CURLINFO_HEADER_IN, line);
    }
    write(CURLINFO_HEADER_IN, "Cookie: a\r\n b-secret\r\n");
    write(CURLINFO_HEADER_IN, " c-secret\r\n");
    EXPECT_THAT(log.all(), Not(HasSubstr("secret")));
    EXPECT_THAT(linesOf(log), ElementsAre("X-Token: xxxxxx", "xxxxxx", "xxxxxx", "Accept: *", "shown", "Cookie: xxxxxx",
                                          "xxxxxx", "----", "xxxxxx"));
}

TEST_F(TraceLinesTest, BodyIsShownToThoseWhoMaySeeItOnly) {
    const LogCapture log("HttpClient", 9);
    request->setAllowPayloadLogging(false);
    write(CURLINFO_DATA_IN, "private");
    EXPECT_THAT(log.texts(), IsEmpty());
    request->setAllowPayloadLogging(true);
    write(CURLINFO_DATA_IN, "public");
    EXPECT_THAT(log.texts(), Contains(HasSubstr("public")));
}

// The trace callback without an engine.
class TraceTest : public testing::Test {
 protected:
    static std::vector<CapturedLine> traced(int level, curl_infotype type, const std::string& text) {
        const LogCapture log("HttpClient", level);
        trace(type, text);
        return log.lines();
    }
};

TEST_F(TraceTest, EachKindHasItsLevelAndItsName) {
    struct Kind {
        curl_infotype type;
        int level;
        const char* tag;
    };
    for (const Kind& kind : {Kind{CURLINFO_TEXT, 4, "curl"}, Kind{CURLINFO_HEADER_IN, 4, "header IN"},
                             Kind{CURLINFO_HEADER_OUT, 4, "header OUT"}, Kind{CURLINFO_DATA_IN, 9, "data IN"},
                             Kind{CURLINFO_DATA_OUT, 9, "data OUT"}}) {
        EXPECT_THAT(traced(kind.level - 1, kind.type, "text"), IsEmpty()) << kind.tag;
        EXPECT_THAT(traced(kind.level, kind.type, "text"),
                    ElementsAre(EngineLine(kind.level, "(0) [" + std::string(kind.tag) + "] text")));
    }
}

TEST_F(TraceTest, NothingIsTracedAtTheLevelsBelow) {
    for (int level = 0; level <= 3; ++level) {
        for (const auto type : {CURLINFO_TEXT, CURLINFO_HEADER_IN, CURLINFO_HEADER_OUT, CURLINFO_DATA_IN}) {
            EXPECT_THAT(traced(level, type, "text"), IsEmpty());
        }
    }
}

TEST_F(TraceTest, TlsRecordsAndUnknownKindsAreDropped) {
    for (const auto type : {CURLINFO_SSL_DATA_IN, CURLINFO_SSL_DATA_OUT, CURLINFO_END}) {
        EXPECT_THAT(traced(9, type, "text"), IsEmpty());
    }
}

TEST_F(TraceTest, WhiteSpaceAtBothEndsIsDropped) {
    EXPECT_THAT(traced(4, CURLINFO_HEADER_IN, " \r\nX-A: b \r\n"),
                ElementsAre(EngineLine(4, "(0) [header IN] X-A: b")));
    EXPECT_THAT(traced(4, CURLINFO_HEADER_IN, "\r\n"), IsEmpty());
    EXPECT_THAT(traced(4, CURLINFO_TEXT, ""), IsEmpty());
}

TEST_F(TraceTest, SeveralLinesEndWithARule) {
    EXPECT_THAT(traced(4, CURLINFO_TEXT, "one\ntwo\n"),
                ElementsAre(EngineLine(4, "(0) [curl] one"), EngineLine(4, "(0) [curl] two"),
                            EngineLine(4, "(0) [curl] ----")));
}

TEST_F(TraceTest, EmptyLinesAreLeftOutAndCarriageReturnsStay) {
    EXPECT_THAT(traced(4, CURLINFO_HEADER_IN, "one\r\n\n\r\ntwo\r\n"),
                ElementsAre(EngineLine(4, "(0) [header IN] one\r"), EngineLine(4, "(0) [header IN] \r"),
                            EngineLine(4, "(0) [header IN] two"), EngineLine(4, "(0) [header IN] ----")));
    EXPECT_THAT(traced(9, CURLINFO_DATA_IN, "a\n\n\nb"),
                ElementsAre(EngineLine(9, "(0) [data IN] a"), EngineLine(9, "(0) [data IN] b"),
                            EngineLine(9, "(0) [data IN] ----")));
}

TEST_F(TraceTest, OutgoingBlockConcealsCredentialsOnly) {
    EXPECT_THAT(
        traced(4, CURLINFO_HEADER_OUT,
               "GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer secret\r\nproxy-authorization: Basic "
               "secret\r\nAccept: */*\r\n\r\n"),
        ElementsAre(EngineLine(4, "(0) [header OUT] GET / HTTP/1.1\r"), EngineLine(4, "(0) [header OUT] Host: h\r"),
                    EngineLine(4, "(0) [header OUT] Authorization: xxxxxx"),
                    EngineLine(4, "(0) [header OUT] proxy-authorization: xxxxxx"),
                    EngineLine(4, "(0) [header OUT] Accept: */*"), EngineLine(4, "(0) [header OUT] ----")));
}

TEST_F(TraceTest, ReceivedSecretIsConcealed) {
    EXPECT_THAT(traced(4, CURLINFO_HEADER_IN, "Authorization: secret\r\n"),
                ElementsAre(EngineLine(4, "(0) [header IN] Authorization: xxxxxx")));
}

TEST_F(TraceTest, LineFeedInASecretDoesNotEndIt) {
    EXPECT_THAT(traced(4, CURLINFO_TEXT, "Unsupported proxy syntax in 'user:sec\nret@host:99999'\n"),
                ElementsAre(EngineLine(4, "(0) [curl] Unsupported proxy syntax in 'xxxxxx@host:99999'")));
}

// What the trace writes about real transfers.
class EngineTraceTest : public EngineTest {
 protected:
    EngineTraceTest() { startEngine(); }

    RecordingRequestPtr finish(const RequestConfig& config) {
        const auto made = run(config);
        made->outcome.awaitCount(1);
        drain();
        return made;
    }

    static std::vector<std::string> linesWith(const LogCapture& log, const std::string& part) {
        std::vector<std::string> found;
        for (const CapturedLine& line : log.lines()) {
            if (line.text.find(part) != std::string::npos) found.push_back(line.text);
        }
        return found;
    }
};

TEST_F(EngineTraceTest, TransferIsTracedUnderItsRequestsId) {
    server.enqueue(Reply(200).body("answer"));
    const LogCapture log("HttpClient", 9);
    RequestConfig config = get("/path");
    config.method = Method::POST;
    config.body = "question";
    config.headers.clear();
    const std::string id = "(" + std::to_string(finish(config)->id()) + ") ";
    EXPECT_THAT(
        linesWith(log, "[header OUT]"),
        ElementsAre(id + "[header OUT] POST /path HTTP/1.1\r", id + "[header OUT] Host: " + server.authority() + "\r",
                    id + "[header OUT] Accept: */*\r",
                    id + "[header OUT] User-Agent: Tervo/kel-http-default (id=noversion)\r",
                    id + "[header OUT] Accept-Charset: ISO-8859-1,utf-8\r", id + "[header OUT] Content-Length: 8\r",
                    id + "[header OUT] Content-Type: application/x-www-form-urlencoded", id + "[header OUT] ----"));
    EXPECT_THAT(linesWith(log, "[header IN]"),
                ElementsAre(id + "[header IN] HTTP/1.1 200 OK", id + "[header IN] Content-Length: 6"));
    EXPECT_THAT(linesWith(log, "[data OUT]"), ElementsAre(id + "[data OUT] question"));
    EXPECT_THAT(linesWith(log, "[data IN]"), ElementsAre(id + "[data IN] answer"));
    EXPECT_THAT(linesWith(log, "[curl]"), Contains(HasSubstr("Connected to 127.0.0.1")));
}

TEST_F(EngineTraceTest, BodiesStayOutBelowTheirLevel) {
    server.enqueue(Reply(200).body("answer"));
    const LogCapture log("HttpClient", 8);
    finish(get());
    EXPECT_THAT(linesWith(log, "[header IN]"), Not(IsEmpty()));
    EXPECT_THAT(linesWith(log, "[data"), IsEmpty());
}

TEST_F(EngineTraceTest, RequestMayKeepItsBodiesOut) {
    server.enqueue(Reply(200).body("answer"));
    const LogCapture log("HttpClient", 9);
    RequestConfig config = get();
    config.method = Method::PUT;
    config.body = "question";
    const auto request = this->request(config);
    request->setAllowPayloadLogging(false);
    request->runRequest();
    request->outcome.await("end");
    EXPECT_THAT(linesWith(log, "[header OUT]"), Not(IsEmpty()));
    EXPECT_THAT(linesWith(log, "[data"), IsEmpty());
    EXPECT_THAT(log.all(), Not(HasSubstr("question")));
    EXPECT_THAT(log.all(), Not(HasSubstr("answer")));
}

TEST_F(EngineTraceTest, HandleThatTheEngineDoesNotKnowIsTracedInFull) {
    const LogCapture log("HttpClient", 9);
    onEngineThread([] { trace(CURLINFO_DATA_IN, "text"); });
    EXPECT_THAT(linesWith(log, "[data IN]"), ElementsAre("(0) [data IN] text"));
}

TEST_F(EngineTraceTest, CallersTokenIsConcealedInEverySpelling) {
    server.onRequest([](const ReceivedRequest&) { return Reply(200); });
    for (const char* name : {"Authorization", "authorization", "AUTHORIZATION", "aUTHORIZATION", "Proxy-Authorization",
                             "proxy-authorization", "X-Authorization"}) {
        const LogCapture log(9);
        RequestConfig config = get();
        config.headers[name] = "Bearer token-to-hide";
        finish(config);
        EXPECT_EQ(server.requests().back().header(name), "Bearer token-to-hide");
        EXPECT_THAT(log.all(), HasSubstr(std::string(name) + ": xxxxxx\n"));
        EXPECT_THAT(log.all(), Not(HasSubstr("token-to-hide")));
    }
}

TEST_F(EngineTraceTest, PasswordsAreConcealed) {
    const NginxServer nginx;
    const LogCapture log(9);
    RequestConfig config;
    config.url = nginx.url("/auth/secret");
    config.user = NginxServer::AuthUser;
    config.password = NginxServer::AuthPassword;
    EXPECT_EQ(finish(config)->body(), "welcome");
    EXPECT_THAT(linesWith(log, "Authorization: xxxxxx"), SizeIs(1));
    EXPECT_THAT(log.all(), Not(HasSubstr(Credentials)));
    EXPECT_THAT(log.all(), Not(HasSubstr(NginxServer::AuthPassword)));
}

// --- what must not stand in any line ---

TEST_F(EngineTraceTest, ReceivedSecretsAreConcealed) {
    server.enqueue(
        Reply::raw("HTTP/1.1 200 OK\r\nSet-Cookie: sid=value-to-hide\r\nX-Api-Token: value-to-hide\r\n"
                   " value-to-hide\r\nLocation: http://me:value-to-hide@host/\r\nContent-Length: 0\r\n\r\n"));
    server.enqueue(Reply(200).header("Set-Cookie", "sid=value-to-hide-as-well"));
    const LogCapture log(9);
    RequestConfig config = get();
    config.headers["X-Client-Secret"] = "value-to-hide";
    for (int i = 0; i < 2; ++i) finish(config);
    EXPECT_EQ(server.requests().back().header("Cookie"), "sid=value-to-hide");
    EXPECT_THAT(log.all(), Not(HasSubstr("value-to-hide")));
    EXPECT_THAT(linesWith(log, "[header OUT] Cookie: xxxxxx"), SizeIs(1));
    EXPECT_THAT(linesWith(log, "[curl] Added cookie sid=\"xxxxxx\" for domain"), SizeIs(1));
}

TEST_F(EngineTraceTest, SecretsAreConcealedOverHttp2InBothDirections) {
    const TestHost host(withTestDevice);
    NginxServer::Options options;
    options.tls = true;
    options.directives =
        "location = /secrets { add_header Set-Cookie sid=value-to-hide; add_header X-Token value-to-hide; "
        "return 200; }";
    const NginxServer nginx(options);
    const LogCapture log(9);
    RequestConfig config;
    config.url = nginx.tlsUrl("/secrets");
    config.tls_verify = false;
    config.headers["X-Api-Key"] = "value-to-hide";
    for (int i = 0; i < 2; ++i) {
        EXPECT_THAT(finish(config)->hooks.events(), Contains("header x-token: value-to-hide"));
    }
    EXPECT_THAT(log.all(), Not(HasSubstr("value-to-hide")));
    EXPECT_THAT(linesWith(log, "[cookie: xxxxxx]"), Not(IsEmpty()));
    EXPECT_THAT(linesWith(log, "[header IN] x-token: xxxxxx"), SizeIs(2));
}

TEST_F(EngineTraceTest, CredentialsInUrlsAreConcealed) {
    server.enqueue(Reply::redirect("http://user:word-to-hide@" + server.authority() + "/second"));
    server.enqueue(Reply(200).body("arrived"));
    const LogCapture log(9);
    RequestConfig config = get();
    config.url = "http://me:word-to-hide@" + server.authority() + "/first";
    EXPECT_EQ(finish(config)->body(), "arrived");
    EXPECT_THAT(log.all(), Not(HasSubstr("word-to-hide")));
    EXPECT_THAT(linesWith(log, "GET http://xxxxxx@" + server.authority() + "/first"), Not(IsEmpty()));
    EXPECT_THAT(linesWith(log, "'http://xxxxxx@" + server.authority() + "/second'"), Not(IsEmpty()));
}

TEST_F(EngineTraceTest, ProxyThatIsOfNoUseIsNotToldWithItsPassword) {
    for (const char* proxy :
         {"foo://user:word-to-hide@host:1", "user:word-to-hide@host:99999", "http://user:a'word-to-hide@h o",
          "http://user:a/word-to-hide@host:1", "word-to-hide@host:port", "http://me:\nword-to-hide@h o"}) {
        const LogCapture log(9);
        engine().setProxyConfig(Engine::ProxyConfigMode::Manual, proxy, "", "");
        RequestConfig config = get();
        config.url = "http://target.invalid/";
        EXPECT_THAT(finish(config)->outcome.events(), ElementsAre(HasSubstr("xxxxxx@h"))) << proxy;
        config.url = "http://me:word-to-hide@target.invalid/";
        finish(config);

        engine().setProxyConfig(Engine::ProxyConfigMode::PACUrl, "", "", "");
        config.proxies = {proxy, proxy};
        for (int i = 0; i < 2; ++i) {
            EXPECT_THAT(finish(config)->outcome.events(), ElementsAre(Not(HasSubstr("word-to-hide")))) << proxy;
        }
        EXPECT_THAT(log.all(), Not(HasSubstr("word-to-hide")));
        EXPECT_TRUE(log.contains("Available proxies: 2 entries"));
        EXPECT_TRUE(log.contains("using proxy '"));
    }
}

// Over HTTP/2 libcurl traces names in lower case, and prints every header as text besides.
TEST_F(EngineTraceTest, CredentialsAreConcealedOverHttp2) {
    const TestHost host(withTestDevice);
    NginxServer::Options options;
    options.tls = true;
    const NginxServer nginx(options);
    const LogCapture log(9);
    RequestConfig config;
    config.url = nginx.tlsUrl("/auth/secret");
    config.tls_verify = false;
    config.user = NginxServer::AuthUser;
    config.password = NginxServer::AuthPassword;
    const auto request = finish(config);
    EXPECT_EQ(request->body(), "welcome");
    EXPECT_THAT(request->hooks.events(), Contains("header HTTP/2 200 "));
    EXPECT_THAT(log.all(), Not(HasSubstr(Credentials)));

    config.user.clear();
    config.url = nginx.tlsUrl("/status/200");
    config.headers["AuthoriZation"] = "Bearer token-to-hide]";
    config.headers["Proxy-Authorization"] = "Bearer token-to-hide";
    finish(config);
    EXPECT_THAT(linesWith(log, "[authorization: xxxxxx]"), Not(IsEmpty()));
    EXPECT_THAT(log.all(), Not(HasSubstr("token-to-hide")));
}

TEST_F(EngineTraceTest, LongTokenIsConcealedToItsEnd) {
    server.onRequest([](const ReceivedRequest&) { return Reply(200); });
    std::string token;
    while (token.size() < 300000) token += "token-to-hide,";
    const LogCapture log(9);
    for (const Method method : {Method::POST, Method::PUT}) {
        RequestConfig config = get();
        config.method = method;
        config.body = "question";
        config.headers["Authorization"] = token;
        finish(config);
        EXPECT_EQ(server.requests().back().header("Authorization").value_or(""), token);
    }
    EXPECT_THAT(linesWith(log, "token-to-hide"), IsEmpty());
}

TEST_F(EngineTraceTest, LongTokenIsConcealedOverTls) {
    NginxServer::Options options;
    options.tls = true;
    const TestHost host(withTestDevice);
    const NginxServer nginx(options);
    std::string token;
    while (token.size() < 300000) token += "token-to-hide,";
    const LogCapture log(9);
    RequestConfig config;
    config.url = nginx.tlsUrl("/status/200");
    config.tls_verify = false;
    config.headers["Authorization"] = token;
    config.method = Method::POST;
    // The server takes no such header; it has been sent by then.
    finish(config);
    EXPECT_TRUE(log.contains("[header OUT] "));
    EXPECT_THAT(linesWith(log, "token-to-hide"), IsEmpty());
}

}  // namespace
}  // namespace kel::http::test
