/*
 * Checks an installer file against its Ed25519 signature. installerIsTrusted fetches the key,
 * reads the signature and the installer, and hands all three to verifyEd25519, which decodes the
 * hex key and lets OpenSSL decide. A missing key, a malformed input or a failed read ends in
 * false, so callers have a single answer to act on.
 */
#include "app/installer_signature.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "common/files.h"
#include "common/launcher_values.h"

namespace varnel {

namespace {

bool decodeHex(std::string_view hex, std::vector<unsigned char>& out) {
    if (hex.size() % 2 != 0) {
        return false;
    }
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]);
        const int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        // Two digits make one byte, high half first: "a7" gives 10 * 16 + 7 = 167.
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

}  // namespace

bool verifyEd25519(std::string_view data, std::string_view signature,
                   std::string_view publicKeyHex) {
    std::vector<unsigned char> key;
    // Ed25519 fixes both sizes: 64 hex digits decode to the 32-byte key, and a signature is 64 raw
    // bytes.
    if (!decodeHex(publicKeyHex, key) || key.size() != 32 || signature.size() != 64) {
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
        &EVP_PKEY_free);
    if (!pkey) {
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a
    // digest named here.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    // Ed25519 is a one-shot scheme: the whole message goes in at once.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                            data.size()) == 1;
}

bool installerIsTrusted(const std::filesystem::path& installer) {
    const std::string key = updatePublicKey();
    if (key.empty()) {
        return false;
    }
    try {
        std::filesystem::path sigPath = installer;
        sigPath += pathFromUtf8(SIGNATURE_SUFFIX);
        // An exception from either read lands in the catch below and counts as not trusted.
        const std::string signature = readFile(sigPath);
        const std::string data = readFile(installer);
        return verifyEd25519(data, signature, key);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace varnel
