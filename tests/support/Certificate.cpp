/*
 * Builds a version 3 X.509 certificate for tests, with a fresh P-256 key per object, a validity
 * window, a common name, optional subject alternative names and CA extensions. It is signed with
 * SHA-256 by itself or by a given issuer. Pem writes the certificate out in PEM form.
 */
#include "tests/support/Certificate.h"

#include <stdexcept>

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace testsupport {

SelfSignedCertificate::SelfSignedCertificate(const Options& options)
    : key_(EVP_EC_gen("P-256")), certificate_(X509_new()) {
    if (!key_ || !certificate_) throw std::runtime_error("cannot make a key or certificate");
    X509* x = certificate_.get();
    // Version value 2 means X.509 v3, which the extensions below require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    constexpr long kDay = 24 * 60 * 60;
    // An ordinary certificate starts a minute in the past to allow for small clock differences. An
    // expired one is valid from two days ago to one day ago.
    X509_gmtime_adj(X509_getm_notBefore(x), options.expired ? -2 * kDay : -60);
    X509_gmtime_adj(X509_getm_notAfter(x), options.expired ? -kDay : kDay);
    X509_set_pubkey(x, key_.get());
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(options.commonName.c_str()),
                               -1, -1, 0);
    // When self-signed, the issuer is this object, whose key and certificate are already set
    // because members are initialised before the body runs.
    const SelfSignedCertificate* issuer = options.issuer ? options.issuer : this;
    X509_set_issuer_name(x, X509_get_subject_name(issuer->certificate()));

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer->certificate(), x, nullptr, nullptr, 0);
    // X509_add_ext takes a copy, so the local extension is freed right after it is added.
    const auto addExtension = [&](int nid, const std::string& value) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
        if (!extension) throw std::runtime_error("cannot make a certificate extension");
        X509_add_ext(x, extension, -1);
        X509_EXTENSION_free(extension);
    };
    addExtension(NID_basic_constraints, options.authority ? "critical,CA:TRUE" : "CA:FALSE");
    if (options.authority) addExtension(NID_key_usage, "critical,keyCertSign,cRLSign");
    std::string alternatives;
    for (const std::string& address : options.addresses) {
        alternatives += (alternatives.empty() ? "IP:" : ",IP:") + address;
    }
    for (const std::string& host : options.hostNames) {
        alternatives += (alternatives.empty() ? "DNS:" : ",DNS:") + host;
    }
    if (!alternatives.empty()) addExtension(NID_subject_alt_name, alternatives);

    // The issuer's key signs, so a certificate issued by an authority verifies against that
    // authority.
    if (X509_sign(x, issuer->key(), EVP_sha256()) == 0) {
        throw std::runtime_error("cannot sign the certificate");
    }
}

std::string SelfSignedCertificate::Pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), certificate_.get());
    char* data = nullptr;
    // The memory BIO's data is not NUL-terminated, so the returned length sets the string's size.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace testsupport
