// The transport verifies the service's certificate: a server on 127.0.0.1 with a certificate
// nobody vouches for is refused before any request goes out.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/service/rec_gov_session.h"
#include "tests/support/manual_clock.h"

namespace tarnbell {
namespace {

// A self-signed certificate for 127.0.0.1 and its key, written as PEM files in a fresh folder.
struct SelfSigned {
    std::filesystem::path folder;
    std::filesystem::path certificate;
    std::filesystem::path key;

    SelfSigned() {
        // Process id and object address together keep apart the folders of tests running at the
        // same time.
        folder = std::filesystem::temp_directory_path() /
                 ("tarnbell-tls-" + std::to_string(::getpid()) + "-" +
                  std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(folder);
        certificate = folder / "cert.pem";
        key = folder / "key.pem";

        EVP_PKEY* pkey = EVP_RSA_gen(2048);
        X509* x509 = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
        // Valid from an hour ago to an hour ahead, so the dates give no reason for a refusal and
        // the missing trust is what gets tested.
        X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
        X509_set_pubkey(x509, pkey);
        X509_NAME* name = X509_get_subject_name(x509);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer equals subject and the certificate's own key signs it, which makes it
        // self-signed. Signing comes last because the signature covers the fields set above.
        X509_set_issuer_name(x509, name);
        X509_sign(x509, pkey, EVP_sha256());

        FILE* out = std::fopen(certificate.c_str(), "wb");
        PEM_write_X509(out, x509);
        std::fclose(out);
        out = std::fopen(key.c_str(), "wb");
        // No cipher and no passphrase: the key is written unencrypted, so the server can load it
        // without a prompt.
        PEM_write_PrivateKey(out, pkey, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(out);
        X509_free(x509);
        EVP_PKEY_free(pkey);
    }
    ~SelfSigned() {
        // With an error code, remove_all reports a failure there and does not throw it out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

TEST(RecGovTlsTest, AnUntrustedCertificateIsRefused) {
    SelfSigned credentials;
    httplib::SSLServer server(credentials.certificate.c_str(), credentials.key.c_str());
    ASSERT_TRUE(server.is_valid());
    // Atomic because the handler runs on a server thread while the test reads the count from its
    // own.
    std::atomic<int> served{0};
    server.Get("/month", [&](const httplib::Request&, httplib::Response& response) {
        served++;
        response.set_content("{}", "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    RecGovSession session;
    auto clock = testing::ManualClock::make();
    auto result = clock->run([&] {
        return session.exchange("https://127.0.0.1:" + std::to_string(port) + "/month", 8);
    });
    // Stop ends the listening loop that join waits for. Both come before the ASSERT, which could
    // otherwise leave a joinable thread behind.
    server.stop();
    serving.join();

    ASSERT_NE(result.error(), nullptr);
    EXPECT_EQ(result.error()->description(), "SSL peer certificate or SSH remote key was not OK");
    // Zero handler calls show that the refusal came during the handshake, before a request was
    // served.
    EXPECT_EQ(served.load(), 0);
    EXPECT_FALSE(result.metadata.status);
}

}  // namespace
}  // namespace tarnbell
