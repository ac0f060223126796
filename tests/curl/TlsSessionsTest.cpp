// SPDX-License-Identifier: MIT
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "fixture/EngineTest.h"
#include "fixture/TestDevice.h"
#include "kel-http/curl/DeviceCertificate.h"
#include "kel-http/curl/SessionRefusals.h"
#include "kel-http/curl/TlsProxy.h"
#include "support/CountingProxy.h"
#include "support/Files.h"
#include "support/NginxServer.h"
#include "support/Sockets.h"
#include "support/TemporaryDirectory.h"
#include "support/TestCertificates.h"

namespace kel::http::test {
namespace {

using ::testing::StartsWith;

const std::string RefusesTheServer = "failure 2: " + std::string(curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION));

CertificateFiles identityOf(const std::string& name) {
    CertificateWish wish;
    wish.common_name = name;
    return TestCertificates::shared().issue(name, wish);
}

std::string deviceCalled(const std::string& name) {
    CertificateWish wish;
    wish.common_name = name;
    return TestCertificates::shared().issueDevice(name, wish);
}

// Another identity in the store than the one before.
class OtherDevice {
 public:
    OtherDevice()
        : host([](ko::host::Settings& settings) { settings.secure_store_directory = deviceCalled("other device"); }) {}

 private:
    const TestHost host;
};

// The authority under the name by which OpenSSL finds it in a folder.
class FolderOfAuthorities {
 public:
    explicit FolderOfAuthorities(const std::string& pem) { put(pem); }

    void put(const std::string& pem) const {
        writeWholeFile(folder.path("new"), pem);
        ASSERT_EQ(rename(folder.path("new").c_str(), file().c_str()), 0);
    }
    void remove() const { ASSERT_EQ(unlink(file().c_str()), 0); }
    std::string path() const { return folder.path(); }

 private:
    std::string file() const {
        const std::unique_ptr<FILE, int (*)(FILE*)> pem(std::fopen(TestCertificates::shared().caFile().c_str(), "r"),
                                                        &std::fclose);
        const std::unique_ptr<X509, void (*)(X509*)> authority(PEM_read_X509(pem.get(), nullptr, nullptr, nullptr),
                                                               &X509_free);
        std::array<char, 16> name{};
        std::snprintf(name.data(), name.size(), "%08lx.0", X509_subject_name_hash(authority.get()));
        return folder.path(name.data());
    }

    const TemporaryDirectory folder;
};

// Asks for the client's certificate, gives tickets for sessions, and takes none of them. The body is the client's name. It serves
// one request after the other.
class ServerThatResumesNothing {
 public:
    enum class Kind {
        // has other keys by the time that a ticket comes back
        forgetful,
        // has not told OpenSSL what its sessions are for: with TLS 1.3 a ticket that comes back ends the handshake
        failing
    };

    explicit ServerThatResumesNothing(Kind of_server, Family of_address = Family::IPv4)
        : kind(of_server), family(of_address), context(make()), listener(bindToLoopback(family)) {
        if (listen(listener.get(), 16) != 0) throwErrno("listen");
        thread = std::thread([this] { serve(); });
    }
    ServerThatResumesNothing(const ServerThatResumesNothing&) = delete;
    ServerThatResumesNothing& operator=(const ServerThatResumesNothing&) = delete;
    ~ServerThatResumesNothing() {
        shutdown(listener.get(), SHUT_RDWR);
        thread.join();
    }

    std::string url() const { return "https://" + loopbackAuthority(portOf(listener), family) + '/'; }
    std::size_t connections() const { return accepted; }

 private:
    using Context = std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)>;

    Context make() const {
        CertificateWish wish;
        wish.subject_alt_names = "IP:127.0.0.1,IP:127.0.0.2";
        const CertificateFiles files = TestCertificates::shared().issue("resumes nothing", wish);
        const std::string authority = TestCertificates::shared().caFile();
        const std::array<unsigned char, 1> name{'x'};
        Context made(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
        const bool ready = SSL_CTX_use_certificate_chain_file(made.get(), files.certificate_file.c_str()) == 1 &&
                           SSL_CTX_use_PrivateKey_file(made.get(), files.key_file.c_str(), SSL_FILETYPE_PEM) == 1 &&
                           SSL_CTX_load_verify_locations(made.get(), authority.c_str(), nullptr) == 1;
        if (!ready) throw std::runtime_error("no server");
        SSL_CTX_set_verify(made.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        if (kind == Kind::forgetful) SSL_CTX_set_session_id_context(made.get(), name.data(), name.size());
        return made;
    }
    void serve() {
        sigset_t broken_pipe;
        sigemptyset(&broken_pipe);
        sigaddset(&broken_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
        for (;;) {
            const FileDescriptor connection(accept(listener.get(), nullptr, nullptr));
            if (connection.get() < 0) return;
            ++accepted;
            serve(connection);
            if (kind == Kind::forgetful) context = make();
        }
    }
    void serve(const FileDescriptor& connection) const {
        const std::unique_ptr<SSL, void (*)(SSL*)> tls(SSL_new(context.get()), &SSL_free);
        SSL_set_fd(tls.get(), connection.get());
        if (SSL_accept(tls.get()) != 1) return;
        std::array<char, 4096> request{};
        if (SSL_read(tls.get(), request.data(), static_cast<int>(request.size())) <= 0) return;
        const std::unique_ptr<X509, void (*)(X509*)> client(SSL_get_peer_certificate(tls.get()), &X509_free);
        std::array<char, 64> name{};
        X509_NAME_get_text_by_NID(X509_get_subject_name(client.get()), NID_commonName, name.data(), name.size());
        const std::string reply = std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n") + name.data();
        SSL_write(tls.get(), reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(tls.get());
    }

    const Kind kind;
    const Family family;
    Context context;
    const FileDescriptor listener;
    std::atomic<std::size_t> accepted{0};
    std::thread thread;
};

// A server that asks for the client's certificate. /who tells whether the connection began with a resumed session ("r")
// or not ("."), and whom the server takes the client for.
class TlsIdentityTest : public EngineTest {
 protected:
    explicit TlsIdentityTest(const std::string& directives) : nginx(asking(directives)) { startEngine(); }
    ~TlsIdentityTest() override { stopEngine(); }

    static NginxServer::Options asking(const std::string& directives) {
        NginxServer::Options options;
        options.tls = true;
        options.http2 = false;
        options.directives = "ssl_session_cache shared:who:1m; ssl_verify_client optional; ssl_client_certificate " +
                             TestCertificates::shared().caFile() +
                             "; location = /who { return 200 '$ssl_session_reused $ssl_client_s_dn'; }" + directives;
        return options;
    }

    RequestConfig asDevice() const {
        RequestConfig config;
        config.url = nginx.tlsUrl("/who");
        config.ca_file = TestCertificates::shared().caFile();
        return config;
    }
    RequestConfig as(const CertificateFiles& files) const {
        RequestConfig config = asDevice();
        config.own_cert = files.certificate_file;
        config.own_pkey = files.key_file;
        return config;
    }
    static std::string who(const RequestConfig& config) {
        const RecordingRequestPtr made = run(config);
        made->outcome.awaitCount(1);
        const std::string outcome = made->outcome.events().at(0);
        return outcome == "end" ? made->body() : outcome;
    }
    static void replace(const std::string& path, const std::string& source) {
        writeWholeFile(path + ".new", readWholeFile(source));
        ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    }

    const TestHost host{withTestDevice};
    const NginxServer nginx;
    const TemporaryDirectory directory;
};

// Each reply ends its connection, so that nothing but sessions can be kept.
class TlsSessionsTest : public TlsIdentityTest, public testing::WithParamInterface<std::string> {
 protected:
    TlsSessionsTest() : TlsIdentityTest("keepalive_timeout 0; ssl_protocols " + GetParam() + ";") {}
};

INSTANTIATE_TEST_SUITE_P(Versions, TlsSessionsTest, testing::Values("TLSv1.2", "TLSv1.3"),
                         [](const auto& version) { return version.param == "TLSv1.2" ? "Tls12" : "Tls13"; });

TEST_P(TlsSessionsTest, SecondConnectionResumesTheSessionOfTheFirst) {
    EXPECT_EQ(who(asDevice()), ". CN=test device");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(who(asDevice()), "r CN=test device") << i;
}

TEST_P(TlsSessionsTest, RequestsWithoutCookiesHaveSessionsOfTheirOwn) {
    RequestConfig config = asDevice();
    config.cookie_jar = CookieJar::no_cookies;
    EXPECT_EQ(who(asDevice()), ". CN=test device");
    EXPECT_EQ(who(config), ". CN=test device");
    EXPECT_EQ(who(config), "r CN=test device");
    EXPECT_EQ(who(asDevice()), "r CN=test device");
}

TEST_P(TlsSessionsTest, NextEngineBeginsWithoutSessions) {
    EXPECT_EQ(who(asDevice()), ". CN=test device");
    stopEngine();
    startEngine();
    EXPECT_EQ(who(asDevice()), ". CN=test device");
}

// --- identities ---

TEST_P(TlsSessionsTest, TwoIdentitiesDoNotShareSessions) {
    const RequestConfig ann = as(identityOf("ann"));
    const RequestConfig ben = as(identityOf("ben"));
    EXPECT_EQ(who(ann), ". CN=ann");
    EXPECT_EQ(who(ben), ". CN=ben");
    EXPECT_EQ(who(asDevice()), ". CN=test device");
    EXPECT_EQ(who(ann), "r CN=ann");
    EXPECT_EQ(who(ben), "r CN=ben");
    EXPECT_EQ(who(asDevice()), "r CN=test device");
}

TEST_P(TlsSessionsTest, ReplacedIdentityResumesNothing) {
    const CertificateFiles ann = identityOf("ann");
    const CertificateFiles ben = identityOf("ben");
    const RequestConfig config = as({directory.path("cert.pem"), directory.path("key.pem")});
    for (int i = 0; i < 2; ++i) {
        for (const auto& [files, name] : {std::pair(ann, "ann"), std::pair(ben, "ben")}) {
            replace(*config.own_cert, files.certificate_file);
            replace(*config.own_pkey, files.key_file);
            EXPECT_EQ(who(config), std::string(". CN=") + name);
            EXPECT_EQ(who(config), std::string("r CN=") + name);
        }
    }
}

TEST_P(TlsSessionsTest, KeyThatDoesNotBelongToTheCertificateFindsNoSession) {
    const CertificateFiles ann = identityOf("ann");
    EXPECT_EQ(who(as(ann)), ". CN=ann");
    EXPECT_THAT(who(as({ann.certificate_file, identityOf("ben").key_file})), StartsWith("failure 2: "));
    EXPECT_EQ(who(as(ann)), "r CN=ann");
}

TEST_P(TlsSessionsTest, IdentityThatGoesMakesRoomForTheDeviceAndBack) {
    const CertificateFiles ann = identityOf("ann");
    const RequestConfig config = as({directory.path("cert.pem"), directory.path("key.pem")});
    replace(*config.own_pkey, ann.key_file);
    for (int i = 0; i < 2; ++i) {
        replace(*config.own_cert, ann.certificate_file);
        EXPECT_EQ(who(config), ". CN=ann");
        EXPECT_EQ(who(config), "r CN=ann");
        ASSERT_EQ(unlink(config.own_cert->c_str()), 0);
        EXPECT_EQ(who(config), i == 0 ? ". CN=test device" : "r CN=test device");
    }
}

TEST_P(TlsSessionsTest, OtherDeviceResumesNothing) {
    EXPECT_EQ(who(asDevice()), ". CN=test device");
    for (int i = 0; i < 2; ++i) {
        const OtherDevice other;
        EXPECT_EQ(who(asDevice()), ". CN=other device");
        EXPECT_EQ(who(asDevice()), "r CN=other device");
    }
    EXPECT_EQ(who(asDevice()), ". CN=test device");
}

// Set up as one device, and another one by the time of the handshake.
TEST_P(TlsSessionsTest, DeviceThatChangesDuringARequestResumesNothing) {
    RequestConfig redirected = asDevice();
    redirected.url = server.url("/");
    EXPECT_EQ(who(asDevice()), ". CN=test device");
    {
        const RecordingRequestPtr made = run(redirected);
        server.awaitRequests(1);
        const OtherDevice other;
        server.enqueue(Reply::redirect(nginx.tlsUrl("/who")));
        made->outcome.awaitCount(1);
        EXPECT_EQ(made->body(), ". CN=other device");
    }
    EXPECT_EQ(who(asDevice()), ". CN=test device");
}

TEST_P(TlsSessionsTest, RedirectToTlsPresentsAnotherDevice) {
    RequestConfig redirected = asDevice();
    redirected.url = server.url("/");
    EXPECT_EQ(who(asDevice()), ". CN=test device");
    const OtherDevice other;
    server.enqueue(Reply::redirect(nginx.tlsUrl("/who")));
    EXPECT_EQ(who(redirected), ". CN=other device");
    server.enqueue(Reply::redirect(nginx.tlsUrl("/who")));
    EXPECT_EQ(who(redirected), "r CN=other device");
}

// --- trust ---

TEST_P(TlsSessionsTest, FolderThatTrustsNobodyAnyMoreRefusesTheServer) {
    const FolderOfAuthorities folder(readWholeFile(TestCertificates::shared().caFile()));
    RequestConfig config = asDevice();
    config.ca_file = "";
    config.ca_dir = folder.path();
    EXPECT_EQ(who(config), ". CN=test device");
    EXPECT_EQ(who(config), "r CN=test device");
    folder.remove();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(who(config), RefusesTheServer) << i;
    folder.put(readWholeFile(TestCertificates::shared().caFile()));
    EXPECT_EQ(who(config), ". CN=test device");
    EXPECT_EQ(who(config), "r CN=test device");
}

TEST_P(TlsSessionsTest, WithdrawnAuthorityRefusesTheServer) {
    RequestConfig config = asDevice();
    config.ca_file = directory.path("ca.pem");
    writeWholeFile(*config.ca_file, readWholeFile(TestCertificates::shared().caFile()));
    EXPECT_EQ(who(config), ". CN=test device");
    EXPECT_EQ(who(config), "r CN=test device");
    ASSERT_EQ(unlink(config.ca_file->c_str()), 0);
    for (int i = 0; i < 2; ++i) EXPECT_THAT(who(config), StartsWith("failure 2: ")) << i;
    writeWholeFile(*config.ca_file, readWholeFile(TestCertificates::shared().caFile()));
    EXPECT_EQ(who(config), ". CN=test device");
}

TEST_P(TlsSessionsTest, RequestsThatTrustOthersOrAskForAnotherVersionOrHostShareNoSessions) {
    const FolderOfAuthorities folder(readWholeFile(TestCertificates::shared().caFile()));
    writeWholeFile(directory.path("ca.pem"), readWholeFile(TestCertificates::shared().caFile()));
    std::vector<RequestConfig> all(6, asDevice());
    all[1].ca_file = directory.path("ca.pem");
    all[2].ca_dir = folder.path();
    all[3].ca_dir = directory.path();
    all[4].min_tls_version = MinTlsVersion::tls1_2;
    all[5].url = "https://localhost:" + std::to_string(nginx.tlsPort()) + "/who";
    for (const RequestConfig& config : all) EXPECT_EQ(who(config), ". CN=test device");
    for (const RequestConfig& config : all) EXPECT_EQ(who(config), "r CN=test device");
}

// A name that begins elsewhere leads to the same place for libcurl, whatever happens to the file.
TEST_P(TlsSessionsTest, AuthoritiesWithARelativeNameResumeNothing) {
    RequestConfig config = asDevice();
    config.ca_file = std::filesystem::relative(TestCertificates::shared().caFile()).string();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(who(config), ". CN=test device");
}

// --- those that neither resume nor leave a session ---

TEST_P(TlsSessionsTest, FreshStateNeitherResumesNorLeavesASession) {
    RequestConfig fresh = asDevice();
    fresh.reset_state = true;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(who(fresh), ". CN=test device");
    EXPECT_EQ(who(asDevice()), ". CN=test device");
    EXPECT_EQ(who(fresh), ". CN=test device");
}

TEST_P(TlsSessionsTest, RequestThatVerifiesNobodyNeitherResumesNorLeavesASession) {
    RequestConfig lax = asDevice();
    lax.tls_verify = false;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(who(lax), ". CN=test device");
    EXPECT_EQ(who(asDevice()), ". CN=test device");
    EXPECT_EQ(who(lax), ". CN=test device");
}

class EngineWithItsOwnTls : public Engine {
 public:
    using Engine::Engine;
    ~EngineWithItsOwnTls() override { stop(); }

    void addTlsConfig(void* easy, std::shared_ptr<Request> request) override {
        Engine::addTlsConfig(easy, std::move(request));
    }
};

class EngineWithoutItsOwnTls : public Engine {
 public:
    using Engine::Engine;
    ~EngineWithoutItsOwnTls() override { stop(); }
};

TEST_P(TlsSessionsTest, DerivedEngineResumesUnlessItHasATlsSetUpOfItsOwn) {
    const Engine::CallbackHandler at_once = [](const std::function<void()>& completion) { completion(); };
    stopEngine();
    useEngine(std::make_unique<EngineWithItsOwnTls>(at_once));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(who(asDevice()), ". CN=test device");
    stopEngine();
    useEngine(std::make_unique<EngineWithoutItsOwnTls>(at_once));
    EXPECT_EQ(who(asDevice()), ". CN=test device");
    EXPECT_EQ(who(asDevice()), "r CN=test device");
}

// --- servers that can not resume ---

class TlsRefusalTest : public TlsIdentityTest {
 protected:
    TlsRefusalTest() : TlsIdentityTest("keepalive_timeout 0; ssl_protocols TLSv1.3;") {}
};

// Which one it is nobody can know before.
TEST_F(TlsRefusalTest, ServerThatFailsToResumeServesEachRequestAllTheSame) {
    const ServerThatResumesNothing failing(ServerThatResumesNothing::Kind::failing);
    RequestConfig config = asDevice();
    config.url = failing.url();
    for (int i = 0; i < 6; ++i) {
        const RecordingRequestPtr made = run(config);
        made->outcome.await("end");
        EXPECT_EQ(made->body(), "test device") << i;
        EXPECT_EQ(made->getRedirectCount(), 1U) << i;
    }
    EXPECT_EQ(failing.connections(), 7U);
    EXPECT_EQ(who(asDevice()), ". CN=test device");
    EXPECT_EQ(who(asDevice()), "r CN=test device");
}

TEST_F(TlsRefusalTest, ServerThatFailsToResumeIsAskedThroughTheSameProxy) {
    engine().setProxyConfig(Engine::ProxyConfigMode::PACUrl, "", "", "");
    const CountingProxy proxy;
    const ServerThatResumesNothing failing(ServerThatResumesNothing::Kind::failing, Family::OtherIPv4);
    RequestConfig config = asDevice();
    config.url = failing.url();
    config.proxies = {proxy.url()};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(who(config), "test device") << i;
    EXPECT_EQ(proxy.connectionCount(), 4U);
    EXPECT_EQ(failing.connections(), 4U);
}

// The server of the redirect has seen the request already, and is not to see it twice.
TEST_F(TlsRefusalTest, RedirectToAServerThatFailsToResumeFailsOnce) {
    const ServerThatResumesNothing failing(ServerThatResumesNothing::Kind::failing);
    server.onRequest([&failing](const ReceivedRequest&) { return Reply::redirect(failing.url()); });
    RequestConfig config = asDevice();
    config.url = server.url("/");
    EXPECT_EQ(who(config), "test device");
    EXPECT_THAT(who(config), StartsWith("failure 2: "));
    EXPECT_EQ(server.requests().size(), 2U);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(who(config), "test device") << i;
}

TEST_F(TlsRefusalTest, ServerThatHasForgottenASessionSeesTheClientAllTheSame) {
    const ServerThatResumesNothing forgetful(ServerThatResumesNothing::Kind::forgetful);
    RequestConfig device = asDevice();
    RequestConfig ann = as(identityOf("ann"));
    device.url = ann.url = forgetful.url();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(who(device), "test device");
        EXPECT_EQ(who(ann), "ann");
    }
}

constexpr const char* Alert = "OpenSSL/3.0.19: error:0A000438:SSL routines::tlsv1 alert internal error";

TEST(SessionRefusalsTest, ServerIsKnownByHostAndPort) {
    SessionRefusals refusals;
    EXPECT_FALSE(refusals.concern("https://host:443/"));
    refusals.note("https://ann:word@Host:443/path", Alert);
    for (const char* const url : {"https://host:443", "HTTPS://HOST:443?x", "https://ben@host:443/@/#"})
        EXPECT_TRUE(refusals.concern(url)) << url;
    for (const char* const url : {"https://host:444/", "https://host/", "https://other/host:443", "", "//", "https://"})
        EXPECT_FALSE(refusals.concern(url)) << url;
}

TEST(SessionRefusalsTest, NetworkThatFailsIsNoRefusal) {
    SessionRefusals refusals;
    refusals.note("https://host/", "OpenSSL SSL_connect: Connection reset by peer in connection to host:443");
    EXPECT_FALSE(refusals.concern("https://host/"));
}

TEST(SessionRefusalsTest, ThoseThatWereNotedLastAreRemembered) {
    SessionRefusals refusals;
    const auto url = [](std::size_t number) { return "https://host" + std::to_string(number); };
    for (std::size_t i = 0; i < 2 * SessionRefusals::Remembered; ++i) refusals.note(url(i / 2), Alert);
    EXPECT_TRUE(refusals.concern(url(0)));
    refusals.note(url(SessionRefusals::Remembered), Alert);
    EXPECT_FALSE(refusals.concern(url(0)));
    for (std::size_t i = 1; i <= SessionRefusals::Remembered; ++i) EXPECT_TRUE(refusals.concern(url(i))) << i;
}

// --- connections that stay open ---

class TlsConnectionsTest : public TlsIdentityTest {
 protected:
    TlsConnectionsTest() : TlsIdentityTest("ssl_session_tickets off; add_header X-Connection $connection always;") {}
};

TEST_F(TlsConnectionsTest, ReplacedIdentityIsPresented) {
    const CertificateFiles ann = identityOf("ann");
    const CertificateFiles ben = identityOf("ben");
    const RequestConfig config = as({directory.path("cert.pem"), directory.path("key.pem")});
    for (const auto& [files, name] : {std::pair(ann, "ann"), std::pair(ben, "ben"), std::pair(ann, "ann")}) {
        replace(*config.own_cert, files.certificate_file);
        replace(*config.own_pkey, files.key_file);
        EXPECT_EQ(who(config), std::string(". CN=") + name);
    }
}

TEST_F(TlsConnectionsTest, OtherDeviceIsPresented) {
    for (const bool verify : {true, false}) {
        RequestConfig config = asDevice();
        config.tls_verify = verify;
        EXPECT_EQ(who(config), ". CN=test device");
        {
            const OtherDevice other;
            EXPECT_EQ(who(config), ". CN=other device");
        }
        EXPECT_EQ(who(config), ". CN=test device");
    }
}

TEST_F(TlsConnectionsTest, OtherDeviceIsPresentedBehindARedirect) {
    RequestConfig redirected = asDevice();
    redirected.url = server.url("/");
    EXPECT_EQ(who(asDevice()), ". CN=test device");
    const OtherDevice other;
    server.enqueue(Reply::redirect(nginx.tlsUrl("/who")));
    EXPECT_EQ(who(redirected), ". CN=other device");
}

TEST_F(TlsConnectionsTest, FolderThatTrustsNobodyAnyMoreRefusesTheServer) {
    const FolderOfAuthorities folder(readWholeFile(TestCertificates::shared().caFile()));
    RequestConfig config = asDevice();
    config.ca_file = "";
    config.ca_dir = ":" + folder.path() + ":";
    EXPECT_EQ(who(config), ". CN=test device");
    folder.put(readWholeFile(TestCertificates().caFile()));
    EXPECT_EQ(who(config), RefusesTheServer);
}

// --- which device it is ---

tls::CertificateDer der(unsigned char content) {
    tls::CertificateDer made;
    made.length = 3;
    made.bytes = {1, 2, content};
    return made;
}

TEST(DeviceCertificateTest, AnotherCertificateHasAnotherNumberEvenIfItWasThereBefore) {
    DeviceCertificate device;
    EXPECT_FALSE(device.note(der(1)));
    const auto first = device.number();
    EXPECT_FALSE(device.note(der(1)));
    EXPECT_EQ(device.number(), first);
    EXPECT_TRUE(device.note(der(2)));
    const auto second = device.number();
    EXPECT_NE(second, first);
    EXPECT_TRUE(device.note(der(1)));
    EXPECT_NE(device.number(), first);
    EXPECT_NE(device.number(), second);
}

TEST(DeviceCertificateTest, StoreThatTellsNoLengthIsToldApartByWhatItGives) {
    tls::CertificateDer first = der(1);
    tls::CertificateDer second = der(2);
    first.length = second.length = 0;
    DeviceCertificate device;
    EXPECT_FALSE(device.note(first));
    EXPECT_FALSE(device.note(first));
    EXPECT_TRUE(device.note(second));
}

TEST(DeviceCertificateTest, StoreIsNotAskedBeforeTheFirstHandshake) {
    DeviceCertificate device;
    const TestHost host{withTestDevice};
    EXPECT_FALSE(device.look());
    device.note(der(1));
    EXPECT_TRUE(device.look());
    EXPECT_FALSE(device.look());
}

TEST(DeviceCertificateTest, StoreThatFailsHasNotChanged) {
    DeviceCertificate device;
    device.note(der(1));
    const TestHost host([](ko::host::Settings& settings) { settings.secure_store_directory = "/nonexistent"; });
    EXPECT_FALSE(device.look());
    EXPECT_FALSE(device.note(der(1)));
}

// --- proxies ---

class TlsProxyTest : public testing::Test {
 protected:
    ~TlsProxyTest() override { unsetenv("ALL_PROXY"); }

    static bool mayMeet(const tl::optional<std::string>& proxy) {
        RecordingRequest request;
        request.currentProxy = proxy;
        return mayMeetTlsProxy(request);
    }
};

TEST_F(TlsProxyTest, ProxyOfTheRequestCounts) {
    EXPECT_FALSE(mayMeet(tl::nullopt));
    EXPECT_FALSE(mayMeet(std::string()));
    EXPECT_FALSE(mayMeet(std::string("http://proxy:80")));
    EXPECT_TRUE(mayMeet(std::string("https://proxy:80")));
    EXPECT_TRUE(mayMeet(std::string("HTTPS://proxy")));
}

TEST_F(TlsProxyTest, ProxyOfTheEnvironmentCounts) {
    setenv("ALL_PROXY", "http://proxy", 1);
    EXPECT_FALSE(mayMeet(tl::nullopt));
    setenv("ALL_PROXY", "Https://proxy", 1);
    EXPECT_TRUE(mayMeet(tl::nullopt));
    EXPECT_TRUE(mayMeet(std::string("http://proxy:80")));
}

}  // namespace
}  // namespace kel::http::test
