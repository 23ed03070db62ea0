/*
 * Makes an Ed25519 key pair in memory, hands out its public half as hex and signs byte strings
 * with the private half. The constructor either stores a usable key or throws, so the other
 * methods use key_ without a null check. The key is held as void*, which keeps OpenSSL types out
 * of the header; asKey() casts it back.
 */
#include "tests/support/pki_signing.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace varnel::test {

namespace {
EVP_PKEY* asKey(void* key) {
    return static_cast<EVP_PKEY*>(key);
}
}  // namespace

SigningKey::SigningKey() : key_(nullptr) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (key == nullptr) {
        throw std::runtime_error("Ed25519 key generation failed");
    }
    key_ = key;
}

SigningKey::~SigningKey() {
    EVP_PKEY_free(asKey(key_));
}

std::string SigningKey::publicHex() const {
    unsigned char raw[32];
    size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(asKey(key_), raw, &size) != 1) {
        throw std::runtime_error("cannot read the public key");
    }
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        // High half first: the byte 0xaf becomes "af".
        hex += DIGITS[raw[i] >> 4];
        hex += DIGITS[raw[i] & 15];
    }
    return hex;
}

std::string SigningKey::sign(const std::string& data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string signature(64, '\0');
    size_t size = signature.size();
    // Ed25519 hashes internally, so no digest is named and the data goes through in one call. A
    // null ctx ends the chain early, and freeing null is harmless.
    const bool ok =
        ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, asKey(key_)) == 1 &&
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok || size != 64) {
        throw std::runtime_error("Ed25519 signing failed");
    }
    return signature;
}

}  // namespace varnel::test
