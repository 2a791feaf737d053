#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace testsupport {

// A certificate and its key, made at run time (EC P-256, SHA-256): self-signed, or issued by a
// test authority.
class SelfSignedCertificate {
public:
    struct Options {
        std::string commonName = "karaoke-test.invalid";  // matches no loopback address
        bool expired = false;                             // valid for the previous day only
        // Subject alternative names the certificate is valid for ("127.0.0.1" is an address).
        std::vector<std::string> addresses;
        std::vector<std::string> hostNames;
        // Signed by this authority instead of by itself; it must outlive the constructor only.
        const SelfSignedCertificate* issuer = nullptr;
        bool authority = false;  // may sign other certificates
    };
    explicit SelfSignedCertificate(const Options& options);
    SelfSignedCertificate() : SelfSignedCertificate(Options{}) {}

    // Owned by this object; valid while it lives.
    X509* certificate() const { return certificate_.get(); }
    EVP_PKEY* key() const { return key_.get(); }
    // The certificate in PEM form, as a CA file holds it.
    std::string Pem() const;

private:
    struct X509Deleter {
        void operator()(X509* x) const { X509_free(x); }
    };
    struct KeyDeleter {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    std::unique_ptr<EVP_PKEY, KeyDeleter> key_;
    std::unique_ptr<X509, X509Deleter> certificate_;
};

}  // namespace testsupport
