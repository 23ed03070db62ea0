// Test trust material: a CA and a server certificate for 127.0.0.1 / localhost, made with the
// OpenSSL API once per process. EC P-256 keys keep this fast.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "tests/support/https_server.h"

namespace varnel::test {
namespace {

namespace fs = std::filesystem;

// The deleters free OpenSSL objects on every way out, also when check() throws with a certificate
// half built.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test PKI: ") + what);
    }
}

Key makeKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// For a self-signed CA, issuer and cert are the same object. The context carries both because some
// values are derived from them: "hash" from the key of cert, "keyid:always" from the key
// identifier of issuer.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    // X509_add_ext stores a copy, so ext still has to be freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null issuer means self-signed, and issuerKey must then be the private key matching key. Order
// matters: the key and subject name go in before the extensions and issuer name derived from them,
// and the signature comes last because it covers all the rest.
Cert makeCert(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
              bool isCa) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    // Versions are stored from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    static std::mt19937_64 serials{std::random_device{}()};
    // Shifting the 64-bit random number right by 2 leaves at most 62 bits, so the serial cannot
    // turn negative in the cast.
    ASN1_INTEGER_set_int64(X509_get_serialNumber(cert.get()), static_cast<int64_t>(serials() >> 2));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (isCa) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        // The server certificate's "keyid:always" copies this identifier from the CA.
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signing");
    return cert;
}

// Writes cert when one is given, otherwise key, unencrypted since no cipher is passed. The file is
// closed before the result is checked, so a failed write leaks no handle.
void writePem(const fs::path& path, X509* cert, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "wb");
    check(file != nullptr, "writing PEM");
    const bool ok = cert != nullptr ? PEM_write_X509(file, cert) == 1
                                    : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr,
                                                           nullptr) == 1;
    std::fclose(file);
    check(ok, "writing PEM");
}

fs::path pkiFolder() {
    // Set on the first call, so both PKIs share one folder; the process id keeps test programs
    // running side by side apart.
    static const fs::path folder = [] {
        std::random_device random;
        fs::path path = fs::temp_directory_path() / ("varnel-test-pki-" + std::to_string(getpid()) +
                                                     "-" + std::to_string(random() % 1000000));
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

// The CA comes first because the server certificate needs its name, key identifier and private
// key. The CA's private key is not written out.
TestPki makePki(const std::string& label) {
    const fs::path folder = pkiFolder();
    Key caKey = makeKey();
    Cert ca = makeCert(caKey.get(), "Varnel " + label + " CA", nullptr, caKey.get(), true);
    Key serverKey = makeKey();
    Cert server = makeCert(serverKey.get(), "localhost", ca.get(), caKey.get(), false);
    TestPki pki{folder / (label + "-ca.pem"), folder / (label + "-server.pem"),
                folder / (label + "-server.key")};
    writePem(pki.caFile, ca.get(), nullptr);
    writePem(pki.certFile, server.get(), nullptr);
    writePem(pki.keyFile, nullptr, serverKey.get());
    return pki;
}

// The folder goes when the test program ends.
struct FolderRemover {
    ~FolderRemover() {
        std::error_code ignored;
        // The error_code overload does not throw. With both PKIs in use the second remover finds
        // the folder gone, which is no error.
        fs::remove_all(pkiFolder(), ignored);
    }
};

}  // namespace

const TestPki& testPki() {
    static const TestPki pki = makePki("trusted");
    // Built after pki, whose making has already set the static folder path. Statics are destroyed
    // in reverse order, so that path still exists when the remover needs it.
    static FolderRemover remover;
    return pki;
}

const TestPki& untrustedPki() {
    static const TestPki pki = makePki("untrusted");
    static FolderRemover remover;
    return pki;
}

}  // namespace varnel::test
