/*
 * Computes SHA-1 digests as lower-case hex through OpenSSL's EVP interface. A Sha1 object owns one
 * digest context, takes its message in pieces through update() and gives the text from finish(),
 * while sha1OfFile streams a file through such an object.
 */
#include "gamelib/download/sha1.h"

#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>

#include "common/files.h"
#include "gamelib/download/downloader.h"

namespace varnel::gamelib {

namespace {

void initSha1(EVP_MD_CTX* ctx) {
    if (EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1) {
        throw std::runtime_error("SHA-1 is not available");
    }
}

}  // namespace

Sha1::Sha1() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr) {
        throw std::bad_alloc();
    }
    initSha1(ctx_);
}

Sha1::~Sha1() {
    EVP_MD_CTX_free(ctx_);
}

void Sha1::update(const void* data, std::size_t size) {
    if (size > 0 && EVP_DigestUpdate(ctx_, data, size) != 1) {
        throw std::runtime_error("SHA-1 update failed");
    }
}

std::string Sha1::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_, digest, &length) != 1) {
        throw std::runtime_error("SHA-1 final failed");
    }
    // Leaves the context ready for a new message, so one object can serve the repeated attempts of
    // a download.
    initSha1(ctx_);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0x3a becomes '3', then 'a'.
        hex.push_back(HEX[digest[i] >> 4]);
        hex.push_back(HEX[digest[i] & 0xf]);
    }
    return hex;
}

std::string sha1OfFile(const std::filesystem::path& path) {
    // ifstream takes the path as it is, so wide names work on Windows too.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + pathToUtf8(path));
    }
    constexpr std::size_t CHUNK = 1 << 18;
    auto buffer = std::make_unique<char[]>(CHUNK);
    Sha1 sha1;
    while (in) {
        in.read(buffer.get(), static_cast<std::streamsize>(CHUNK));
        // The last read comes up short and ends the loop; gcount() still gives its bytes, or 0 for
        // an empty file.
        sha1.update(buffer.get(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets the fail bit too, so only bad() tells a read error.
    if (in.bad()) {
        throw std::runtime_error("cannot read " + pathToUtf8(path));
    }
    return sha1.finish();
}

}  // namespace varnel::gamelib
