// SPDX-License-Identifier: MIT
#include "kel-http/curl/TlsFiles.h"

#include <gmock/gmock.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "support/Files.h"
#include "support/TemporaryDirectory.h"
#include "support/TestCertificates.h"

namespace kel::http::test {
namespace {

// What such a check says; empty when it says nothing.
template <typename Check>
std::string complaintOf(const Check& check) {
    try {
        check();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return {};
}

std::string wordsAboutFile(const std::string& path) {
    return complaintOf([&path] { requireRegularFile("ca_file", path); });
}

std::string wordsAboutFolder(const std::string& path) {
    return complaintOf([&path] { requireRegularCertificates(path); });
}

std::string wordsAboutKey(const std::string& path) {
    return complaintOf([&path] { requireReadyKey(path); });
}

class TlsFilesTest : public testing::Test {
 protected:
    std::string pipe(const std::string& name) const {
        const std::string path = folder.path(name);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        return path;
    }
    std::string file(const std::string& name, const std::string& text) const {
        writeWholeFile(folder.path(name), text);
        return folder.path(name);
    }
    std::string link(const std::string& name, const std::string& target) const {
        EXPECT_EQ(symlink(target.c_str(), folder.path(name).c_str()), 0);
        return folder.path(name);
    }

    const TemporaryDirectory folder;
};

TEST_F(TlsFilesTest, WhatIsNoRegularFileIsNamed) {
    const std::string rest = "' is no regular file: name a PEM file";
    const std::string path = pipe("pipe");
    EXPECT_EQ(wordsAboutFile(path), "ca_file: '" + path + rest);
    EXPECT_EQ(wordsAboutFile("/dev/zero"), "ca_file: '/dev/zero" + rest);
    EXPECT_EQ(wordsAboutFile(folder.path()), "ca_file: '" + folder.path() + rest);
    EXPECT_EQ(wordsAboutFile(link("link", path)), "ca_file: '" + folder.path("link") + rest);
}

TEST_F(TlsFilesTest, RegularFilesAndMissingOnesPass) {
    EXPECT_EQ(wordsAboutFile(file("ca.pem", "")), "");
    EXPECT_EQ(wordsAboutFile(link("link", folder.path("ca.pem"))), "");
    EXPECT_EQ(wordsAboutFile(link("dangling", "/nonexistent")), "");
    EXPECT_EQ(wordsAboutFile("/nonexistent/ca.pem"), "");
    EXPECT_EQ(wordsAboutFile(""), "");
}

TEST_F(TlsFilesTest, PipeNamedLikeACertificateIsNamed) {
    for (const char* name : {"0123abcd.0", "0123abcd.r17"}) {
        const std::string path = pipe(name);
        EXPECT_EQ(wordsAboutFolder(folder.path()),
                  "ca_dir: '" + path + "' is no regular file: remove it, or make it one");
        unlink(path.c_str());
    }
    const std::string linked = link("89abcdef.0", pipe("pipe"));
    EXPECT_THAT(wordsAboutFolder(folder.path()), testing::HasSubstr(linked));
    // OpenSSL takes several folders.
    EXPECT_THAT(wordsAboutFolder("/nonexistent::" + folder.path()), testing::HasSubstr(linked));
}

TEST_F(TlsFilesTest, OtherNamesInAFolderDoNotMatter) {
    for (const char* name : {"0123abcd", "0123abcd.", "0123abcd.r", "0123abcd.x", "0123abcd.0x", "0123abc.0",
                             "0123abcde.0", "0123ABCD.0", "pipe"}) {
        pipe(name);
    }
    file("0123abcd.0", "");
    link("0123abcd.1", folder.path("0123abcd.0"));
    link("0123abcd.2", "/nonexistent");
    EXPECT_EQ(wordsAboutFolder(folder.path()), "");
    EXPECT_EQ(wordsAboutFolder("/nonexistent"), "");
    EXPECT_EQ(wordsAboutFolder(""), "");
}

// --- keys ---

class TlsKeyFileTest : public TlsFilesTest {
 protected:
    // The key of the tests' server, encrypted in the newer form of PEM or in the older one.
    std::string encrypted(bool older) const {
        const std::string pem = readWholeFile(TestCertificates::shared().server().key_file);
        const Memory source(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
        const std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
            PEM_read_bio_PrivateKey(source.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
        const Memory target(BIO_new(BIO_s_mem()), BIO_free);
        auto* const phrase = reinterpret_cast<unsigned char*>(const_cast<char*>("phrase"));
        const int written = older ? PEM_write_bio_PrivateKey_traditional(target.get(), key.get(), EVP_aes_128_cbc(),
                                                                         phrase, 6, nullptr, nullptr)
                                  : PEM_write_bio_PKCS8PrivateKey(target.get(), key.get(), EVP_aes_128_cbc(), "phrase",
                                                                  6, nullptr, nullptr);
        EXPECT_EQ(written, 1);
        char* bytes = nullptr;
        const auto size = static_cast<std::size_t>(BIO_get_mem_data(target.get(), &bytes));
        return {bytes, size};
    }

 private:
    using Memory = std::unique_ptr<BIO, int (*)(BIO*)>;
};

TEST_F(TlsKeyFileTest, EncryptedKeyIsNamedWithWhatToDo) {
    for (const bool older : {true, false}) {
        const std::string path = file("key.pem", encrypted(older));
        EXPECT_EQ(wordsAboutKey(path), "own_pkey: the private key in '" + path +
                                           "' is encrypted, and there is nobody to ask for its pass phrase: store it "
                                           "without one (openssl pkey -in FILE -out NEW_FILE)");
    }
}

TEST_F(TlsKeyFileTest, KeyMayStandBehindCertificates) {
    const std::string chain = readWholeFile(TestCertificates::shared().server().certificate_file);
    for (const bool older : {true, false}) {
        EXPECT_NE(wordsAboutKey(file("both.pem", "a word before\r\n" + chain + chain + encrypted(older))), "");
    }
    EXPECT_EQ(wordsAboutKey(file("chain.pem", chain)), "");
}

TEST_F(TlsKeyFileTest, FirstKeyCounts) {
    const std::string plain = readWholeFile(TestCertificates::shared().server().key_file);
    EXPECT_EQ(wordsAboutKey(file("plain.pem", plain)), "");
    EXPECT_EQ(wordsAboutKey(file("several.pem", plain + encrypted(false))), "");
    EXPECT_NE(wordsAboutKey(file("several.pem", encrypted(false) + plain)), "");
    EXPECT_EQ(wordsAboutKey(file("words.pem", "this key is not ENCRYPTED\n" + plain)), "");
}

TEST_F(TlsKeyFileTest, WhatIsNoKeyIsLeftToLibcurl) {
    EXPECT_EQ(wordsAboutKey("/nonexistent/key.pem"), "");
    EXPECT_EQ(wordsAboutKey(pipe("pipe")), "");
    EXPECT_EQ(wordsAboutKey(folder.path()), "");
    EXPECT_EQ(wordsAboutKey(file("empty", "")), "");
    EXPECT_EQ(wordsAboutKey(file("cut", "-----BEGIN ENCRYPTED PRIVATE KEY")), "");
    EXPECT_NE(wordsAboutKey(file("cut", "-----BEGIN ENCRYPTED PRIVATE KEY-----")), "");
    EXPECT_EQ(wordsAboutKey(file("cut", "-----BEGIN EC PRIVATE KEY-----")), "");
}

}  // namespace
}  // namespace kel::http::test
