/*
 * Makes a fresh P-256 key and an X.509 certificate signed with that same key, then writes both as
 * PEM files into the given folder. The fields and extensions go in before the signing step,
 * because the signature covers them. Results checked through require become a std::runtime_error
 * naming the call or value. The caller gets back the two paths, not the key or certificate
 * objects.
 */
#include "tests/platform/backends/curl/SelfSignedCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace flowlens::test {

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("OpenSSL failed: ") + what);
    }
}

void addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is its own issuer and subject here. The "hash" key identifier is computed
    // from its public key, so create must set that key before adding the extension.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, value);
    // X509_add_ext stores a copy (-1 appends it at the end), so the local extension still has to
    // be freed afterwards.
    require(X509_add_ext(certificate, extension, -1) == 1, "X509_add_ext");
    X509_EXTENSION_free(extension);
}

template <typename Write> void writePem(const std::filesystem::path& path, Write write) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    require(file != nullptr, "fopen");
    require(write(file.get()) == 1, "PEM_write");
}

} // namespace

SelfSignedCertificate SelfSignedCertificate::create(const std::filesystem::path& folder) {
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    require(key != nullptr, "EVP_EC_gen");
    std::unique_ptr<X509, void (*)(X509*)> certificate(X509_new(), &X509_free);
    require(certificate != nullptr, "X509_new");
    X509* cert = certificate.get();
    // Versions are counted from zero: 2 means X.509 v3, the version that allows extensions.
    require(X509_set_version(cert, 2) == 1, "X509_set_version");
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago, so a clock running slightly behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    require(X509_set_pubkey(cert, key.get()) == 1, "X509_set_pubkey");
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    require(X509_set_issuer_name(cert, name) == 1, "X509_set_issuer_name");
    addExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(cert, NID_subject_key_identifier, "hash");
    require(X509_sign(cert, key.get(), EVP_sha256()) > 0, "X509_sign");

    SelfSignedCertificate result{folder / "loopback-cert.pem", folder / "loopback-key.pem"};
    writePem(result.certificateFile, [&](FILE* file) { return PEM_write_X509(file, cert); });
    writePem(result.keyFile, [&](FILE* file) {
        // A null cipher and no passphrase leave the key unencrypted, so a server can load it
        // without a prompt.
        return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return result;
}

} // namespace flowlens::test
