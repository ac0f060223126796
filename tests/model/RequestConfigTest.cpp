// SPDX-License-Identifier: MIT
#include "kel-http/RequestConfig.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/AllocationFailure.h"

namespace kel::http {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::Pair;
using testing::UnorderedElementsAre;

// Programs that were built against another version pass these as they are.
template <typename Enum>
constexpr bool HasThirtyTwoBits = std::is_same_v<std::underlying_type_t<Enum>, std::uint32_t>;
static_assert(HasThirtyTwoBits<Method> && HasThirtyTwoBits<AuthMethod> && HasThirtyTwoBits<MinTlsVersion>);
static_assert(HasThirtyTwoBits<IPVersion> && HasThirtyTwoBits<CookieJar> && HasThirtyTwoBits<Proxy>);

const char* const default_type = "text/xml; charset=utf-8";

int acceptAll(int, x509_store_ctx_st*) {
    return 1;
}

std::string joined(const std::list<std::string>& lines) {
    return std::accumulate(lines.begin(), lines.end(), std::string(),
                           [](const std::string& all, const std::string& line) { return all + line + '\n'; });
}

RequestConfig withEverything() {
    RequestConfig config;
    config.method = Method::PATCH;
    config.url = "https://host/path";
    config.headers = {{"X-Header", "header-value"}};
    config.user = "user-name";
    config.password = "pass-word";
    config.auth_method = AuthMethod::BASIC;
    config.body = "body-text";
    config.body_is_file = true;
    config.mime_parts = {{"part-name", "part-data", "part-path", "part-type"}};
    config.caller_handles_redirects = true;
    config.tls_verify = false;
    config.ca_file = "ca-file-path";
    config.ca_dir = "ca-dir-path";
    config.tls_partial_chain = true;
    config.min_tls_version = MinTlsVersion::tls1_2;
    config.ip_version = IPVersion::IPv6;
    config.own_cert = "cert-path";
    config.own_pkey = "pkey-path";
    config.verifier = acceptAll;
    config.verifier_data = "verifier-text";
    config.cookie_jar = CookieJar::rw_cookies;
    config.reset_state = true;
    config.speed_limit = 1U;
    config.timeout = std::chrono::milliseconds(1234);
    config.size_limit = 5678U;
    config.timing_data = true;
    config.resume = true;
    config.keep_partial_download = true;
    config.proxy = Proxy::bypass_proxy;
    config.proxies = {"http://proxy-one"};
    config.proxy_user = "proxy-user-name";
    config.proxy_password = "proxy-pass-word";
    config.download_path = "download-target";
    return config;
}

void expectEverything(const RequestConfig& config) {
    EXPECT_EQ(config.method, Method::PATCH);
    EXPECT_EQ(config.url, "https://host/path");
    EXPECT_THAT(config.headers, UnorderedElementsAre(Pair("X-Header", "header-value")));
    EXPECT_EQ(config.user, "user-name");
    EXPECT_EQ(config.password, "pass-word");
    EXPECT_EQ(config.auth_method, AuthMethod::BASIC);
    EXPECT_EQ(config.body, "body-text");
    EXPECT_TRUE(config.body_is_file);
    ASSERT_EQ(config.mime_parts.size(), 1U);
    EXPECT_EQ(config.mime_parts[0].name, "part-name");
    EXPECT_EQ(config.mime_parts[0].data, "part-data");
    EXPECT_EQ(config.mime_parts[0].file_path, "part-path");
    EXPECT_EQ(config.mime_parts[0].content_type, "part-type");
    EXPECT_TRUE(config.caller_handles_redirects);
    EXPECT_FALSE(config.tls_verify);
    EXPECT_EQ(config.ca_file, std::string("ca-file-path"));
    EXPECT_EQ(config.ca_dir, std::string("ca-dir-path"));
    EXPECT_TRUE(config.tls_partial_chain);
    EXPECT_EQ(config.min_tls_version, MinTlsVersion::tls1_2);
    EXPECT_EQ(config.ip_version, IPVersion::IPv6);
    EXPECT_EQ(config.own_cert, std::string("cert-path"));
    EXPECT_EQ(config.own_pkey, std::string("pkey-path"));
    ASSERT_TRUE(config.verifier);
    EXPECT_EQ(*config.verifier.target<int (*)(int, x509_store_ctx_st*)>(), &acceptAll);
    EXPECT_EQ(config.verifier_data, std::string("verifier-text"));
    EXPECT_EQ(config.cookie_jar, CookieJar::rw_cookies);
    EXPECT_TRUE(config.reset_state);
    EXPECT_EQ(config.speed_limit, 1U);
    EXPECT_EQ(config.timeout, std::chrono::milliseconds(1234));
    EXPECT_EQ(config.size_limit, 5678U);
    EXPECT_TRUE(config.timing_data);
    EXPECT_TRUE(config.resume);
    EXPECT_TRUE(config.keep_partial_download);
    EXPECT_EQ(config.proxy, Proxy::bypass_proxy);
    EXPECT_THAT(config.proxies, ElementsAre("http://proxy-one"));
    EXPECT_EQ(config.proxy_user, "proxy-user-name");
    EXPECT_EQ(config.proxy_password, "proxy-pass-word");
    EXPECT_EQ(config.download_path, "download-target");
}

void expectDefaults(const RequestConfig& config) {
    EXPECT_EQ(config.method, Method::GET);
    EXPECT_EQ(config.url, "");
    EXPECT_THAT(config.headers, UnorderedElementsAre(Pair("Content-Type", default_type)));
    EXPECT_EQ(config.user, "");
    EXPECT_EQ(config.password, "");
    EXPECT_EQ(config.auth_method, AuthMethod::ANY);
    EXPECT_EQ(config.body, "");
    EXPECT_FALSE(config.body_is_file);
    EXPECT_TRUE(config.mime_parts.empty());
    EXPECT_FALSE(config.caller_handles_redirects);
    EXPECT_TRUE(config.tls_verify);
    EXPECT_FALSE(config.ca_file);
    EXPECT_FALSE(config.ca_dir);
    EXPECT_FALSE(config.tls_partial_chain);
    EXPECT_FALSE(config.min_tls_version);
    EXPECT_EQ(config.ip_version, IPVersion::Any);
    EXPECT_FALSE(config.own_cert);
    EXPECT_FALSE(config.own_pkey);
    EXPECT_FALSE(config.verifier);
    EXPECT_FALSE(config.verifier_data);
    EXPECT_EQ(config.cookie_jar, CookieJar::ro_cookies);
    EXPECT_FALSE(config.reset_state);
    EXPECT_FALSE(config.speed_limit);
    EXPECT_EQ(config.timeout.count(), 0);
    EXPECT_FALSE(config.size_limit);
    EXPECT_FALSE(config.timing_data);
    EXPECT_FALSE(config.resume);
    EXPECT_FALSE(config.keep_partial_download);
    EXPECT_EQ(config.proxy, Proxy::use_proxy);
    EXPECT_TRUE(config.proxies.empty());
    EXPECT_EQ(config.proxy_user, "");
    EXPECT_EQ(config.proxy_password, "");
    EXPECT_EQ(config.download_path, "");
}

TEST(RequestConfigTest, DefaultConstructorGivesTheDefaults) {
    expectDefaults(RequestConfig());
}

TEST(RequestConfigTest, FiveValuesAreSetBesideTheDefaults) {
    const RequestConfig config(Method::PUT, "http://host/", {{"X-A", "b"}}, "text", std::chrono::milliseconds(7));
    EXPECT_EQ(config.method, Method::PUT);
    EXPECT_EQ(config.url, "http://host/");
    EXPECT_EQ(config.body, "text");
    EXPECT_EQ(config.timeout.count(), 7);
    EXPECT_THAT(config.headers, UnorderedElementsAre(Pair("X-A", "b"), Pair("Content-Type", default_type)));
    EXPECT_TRUE(config.tls_verify);
    EXPECT_EQ(config.cookie_jar, CookieJar::ro_cookies);
}

TEST(RequestConfigTest, CallersContentTypeWinsInAnyLetterCase) {
    const RequestConfig config(Method::GET, "", {{"content-type", "application/json"}}, "", {});
    EXPECT_THAT(config.headers, UnorderedElementsAre(Pair("content-type", "application/json")));
}

TEST(RequestConfigTest, CopyConstructionCopiesEveryField) {
    const RequestConfig original = withEverything();
    const RequestConfig copy(original);
    expectEverything(copy);
    expectEverything(original);
}

TEST(RequestConfigTest, AssignmentCopiesEveryField) {
    const RequestConfig original = withEverything();
    RequestConfig config;
    config = original;
    expectEverything(config);
    expectEverything(original);
}

TEST(RequestConfigTest, AssignmentOfUnsetOptionalsUnsetsThem) {
    const RequestConfig defaults;
    RequestConfig config = withEverything();
    config = defaults;
    expectDefaults(config);
}

TEST(RequestConfigTest, AssignmentToItselfChangesNothing) {
    RequestConfig config = withEverything();
    const RequestConfig& same = config;
    config = same;
    expectEverything(config);
}

// A vector of them grows by moving them.
static_assert(std::is_nothrow_move_constructible_v<RequestConfig> && std::is_nothrow_move_assignable_v<RequestConfig>);

TEST(RequestConfigTest, MovingMovesEveryField) {
    RequestConfig original = withEverything();
    RequestConfig moved(std::move(original));
    expectEverything(moved);
    RequestConfig assigned;
    assigned = std::move(moved);
    expectEverything(assigned);
}

TEST(RequestConfigTest, MovingTakesNoMemory) {
    if (!test::FailAllocation::isPossible()) GTEST_SKIP();
    RequestConfig original = withEverything();
    const std::string text(1000, 'x');
    original.url = original.body = original.user = original.download_path = text;
    original.ca_file = original.own_cert = text;
    original.headers.emplace(text, text);
    original.mime_parts.push_back({text, text, text, text});
    original.proxies.push_back(text);
    RequestConfig assigned;

    std::size_t refused = 0;
    {
        const test::FailAllocation none(1, test::FailAllocation::Extent::all);
        RequestConfig constructed(std::move(original));
        assigned = std::move(constructed);
        refused = none.refused();
    }
    EXPECT_EQ(refused, 0U);
    EXPECT_EQ(assigned.body, text);
    EXPECT_EQ(assigned.own_cert, text);
    EXPECT_EQ(assigned.proxies.back(), text);
    EXPECT_EQ(assigned.mime_parts.back().file_path, text);
    EXPECT_EQ(assigned.headers.at(text), text);
}

TEST(RequestConfigTest, MovedFromRecordIsNewOnceItIsAssignedTo) {
    RequestConfig original = withEverything();
    const RequestConfig moved(std::move(original));
    original = {};
    expectDefaults(original);
    original = moved;
    expectEverything(original);
}

TEST(RequestConfigTest, EmptyOptionalTextIsNotAnUnsetOne) {
    RequestConfig source;
    source.ca_file = "";
    RequestConfig config;
    config = source;
    ASSERT_TRUE(config.ca_file);
    EXPECT_EQ(*config.ca_file, "");
}

TEST(RequestConfigTest, MembersKeepTheirOrder) {
    const RequestConfig config;
    const std::vector<const void*> members = {&config.method,
                                              &config.url,
                                              &config.headers,
                                              &config.user,
                                              &config.password,
                                              &config.auth_method,
                                              &config.body,
                                              &config.body_is_file,
                                              &config.mime_parts,
                                              &config.caller_handles_redirects,
                                              &config.tls_verify,
                                              &config.ca_file,
                                              &config.ca_dir,
                                              &config.tls_partial_chain,
                                              &config.min_tls_version,
                                              &config.ip_version,
                                              &config.own_cert,
                                              &config.own_pkey,
                                              &config.verifier,
                                              &config.verifier_data,
                                              &config.cookie_jar,
                                              &config.reset_state,
                                              &config.speed_limit,
                                              &config.timeout,
                                              &config.size_limit,
                                              &config.timing_data,
                                              &config.resume,
                                              &config.keep_partial_download,
                                              &config.proxy,
                                              &config.proxies,
                                              &config.proxy_user,
                                              &config.proxy_password,
                                              &config.download_path};
    EXPECT_EQ(members.size(), 33U);
    EXPECT_TRUE(std::is_sorted(members.begin(), members.end(), std::less<>()));
}

std::string fqdnOf(const std::string& url) {
    RequestConfig config;
    config.url = url;
    return config.fqdn();
}

TEST(RequestConfigTest, FqdnIsTheAuthorityWithItsCaseAndPort) {
    EXPECT_EQ(fqdnOf("HTTPS://Www.Example.COM:8443/a/b"), "Www.Example.COM:8443");
    EXPECT_EQ(fqdnOf("HtTp://user:pw@host/path"), "user:pw@host");
}

TEST(RequestConfigTest, FqdnOfABareHostIsTheHost) {
    EXPECT_EQ(fqdnOf("http://host"), "host");
    EXPECT_EQ(fqdnOf("http://host?query"), "host?query");
}

TEST(RequestConfigTest, FqdnOfAnotherSchemeIsTheWholeUrl) {
    EXPECT_EQ(fqdnOf("ftp://host/path"), "ftp://host/path");
    EXPECT_EQ(fqdnOf("host/path"), "host/path");
    EXPECT_EQ(fqdnOf("http:/host"), "http:/host");
    EXPECT_EQ(fqdnOf(""), "");
}

TEST(RequestConfigTest, FqdnOfAnEmptyAuthorityHasOneCharacterAtLeast) {
    EXPECT_EQ(fqdnOf("http://"), "");
    EXPECT_EQ(fqdnOf("http:///x"), "/x");
    EXPECT_EQ(fqdnOf("http:///x/y"), "/x");
}

TEST(RequestConfigTest, DefaultsDumpFourLines) {
    EXPECT_THAT(
        RequestConfig().dump(),
        ElementsAre("HTTP: Outgoing => GET ", "AuthMethod : ANY",
                    "Flags      : curl-handles-redirects, ro-cookies, tls-verify, use-proxy", "BODY       : 0 bytes"));
}

TEST(RequestConfigTest, EverythingDumpsEveryLineInOrder) {
    EXPECT_THAT(withEverything().dump(),
                ElementsAre("HTTP: Outgoing => PATCH https://host/path", "AuthMethod : BASIC",
                            "Flags      : IPv6, bypass-proxy, caller-handles-redirects, reset-state, rw-cookies, "
                            "tls-partial-chain, tls1_2",
                            "CA file    : ca-file-path", "CA dir     : ca-dir-path", "Own cert   : cert-path",
                            "Own pkey   : pkey-path", "Verifier   : On", "    w/data : verifier-text",
                            "Size limit : 5678", "BODY       : 9 bytes"));
}

TEST(RequestConfigTest, VerifierWithoutATextIsOneLine) {
    RequestConfig config;
    config.verifier = acceptAll;
    EXPECT_THAT(config.dump(), ElementsAre("HTTP: Outgoing => GET ", "AuthMethod : ANY",
                                           "Flags      : curl-handles-redirects, ro-cookies, tls-verify, use-proxy",
                                           "Verifier   : On", "BODY       : 0 bytes"));
}

TEST(RequestConfigTest, SetButEmptyTextsDumpAsEmpty) {
    RequestConfig config;
    config.ca_file = "";
    config.ca_dir = "";
    config.own_cert = "";
    config.own_pkey = "";
    config.verifier_data = "";
    EXPECT_THAT(joined(config.dump()), HasSubstr("CA file    : (empty)\nCA dir     : (empty)\nOwn cert   : (empty)\n"
                                                 "Own pkey   : (empty)\n    w/data : (empty)\nBODY"));
}

TEST(RequestConfigTest, SizeLimitZeroIsDumped) {
    RequestConfig config;
    config.size_limit = 0U;
    EXPECT_THAT(joined(config.dump()), HasSubstr("Size limit : 0\n"));
}

TEST(RequestConfigTest, DumpTellsNoSecrets) {
    RequestConfig config = withEverything();
    config.url = "https://url-user:url-pass-word@host/path";
    const std::string dump = joined(config.dump());
    EXPECT_THAT(dump, HasSubstr("PATCH https://xxxxxx@host/path\n"));
    for (const char* const secret :
         {"header-value", "url-user", "user-name", "pass-word", "body-text", "proxy-one", "proxy-user-name",
          "proxy-pass-word", "part-name", "part-data", "part-path", "part-type", "download-target", "1234"}) {
        EXPECT_THAT(dump, Not(HasSubstr(secret)));
    }
}

}  // namespace
}  // namespace kel::http
