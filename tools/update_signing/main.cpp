// varnel-sign: the server admin's tool for launcher updates.
//   varnel-sign keygen <private-key-file>       writes a new private key, prints the public key
//   varnel-sign sign <private-key-file> <installer>   writes <installer>.sig
// The public key (64 hex digits) goes into the VARNEL_UPDATE_PUBKEY build setting; the private
// key should stay off the distribution server.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "app/installer_signature.h"
#include "common/files.h"

namespace {

// Lets unique_ptr release the key on every return path.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

int usage() {
    std::cerr << "usage: varnel-sign keygen <private-key-file>\n"
                 "       varnel-sign sign <private-key-file> <installer>\n";
    return 2;
}

// Writes two lowercase digits per byte, high half first: 0x3f gives "3f", so a 32-byte key gives
// 64 digits. Returns an empty string when OpenSSL cannot hand out the raw key.
std::string publicHex(EVP_PKEY* key) {
    unsigned char raw[32];
    size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &size) != 1) {
        return {};
    }
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        hex += DIGITS[raw[i] >> 4];
        hex += DIGITS[raw[i] & 15];
    }
    return hex;
}

int keygen(const std::string& path) {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) {
        std::cerr << "varnel-sign: cannot make a key\n";
        return 1;
    }
    // Readable by its owner only, and never over an existing key: losing a key in use would
    // leave every installed launcher without updates.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        std::perror(("varnel-sign: " + path).c_str());
        return 1;
    }
    // On success the stream owns fd and fclose closes both; when fdopen fails, fd is still ours
    // and has to be closed directly.
    FILE* file = ::fdopen(fd, "wb");
    // The null cipher writes the key unencrypted, so the 0600 mode is what restricts access to it.
    const bool written = file != nullptr && PEM_write_PrivateKey(file, key.get(), nullptr, nullptr,
                                                                 0, nullptr, nullptr) == 1;
    // The close result counts too: buffered bytes may reach the disk only here, and a full disk
    // would show up as a failed close.
    const bool closed = file != nullptr ? std::fclose(file) == 0 : ::close(fd) == 0;
    // O_EXCL made sure this call created the file, so removing it after a failure cannot delete an
    // older key.
    if (!written || !closed) {
        std::cerr << "varnel-sign: cannot write " << path << "\n";
        ::unlink(path.c_str());
        return 1;
    }
    // Printed only after the private key was written, so a public key is not handed out for a key
    // that was lost.
    std::cout << publicHex(key.get()) << "\n";
    return 0;
}

int sign(const std::string& keyPath, const std::string& installerPath) {
    FILE* file = std::fopen(keyPath.c_str(), "rb");
    if (file == nullptr) {
        std::perror(("varnel-sign: " + keyPath).c_str());
        return 1;
    }
    Key key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    // PEM can hold other key types, such as RSA; they are turned away here because the code below
    // counts on a 64-byte signature.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
        std::cerr << "varnel-sign: " << keyPath << " holds no Ed25519 private key\n";
        return 1;
    }
    // The whole installer is held in memory, because Ed25519 signs in one call and has no update
    // steps.
    std::string data;
    try {
        data = varnel::readFile(varnel::pathFromUtf8(installerPath));
    } catch (const std::exception& e) {
        std::cerr << "varnel-sign: " << e.what() << "\n";
        return 1;
    }
    std::string signature(64, '\0');
    // In and out: the room available before the call, the bytes written after it.
    size_t size = signature.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok =
        ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok || size != 64) {
        std::cerr << "varnel-sign: signing failed\n";
        return 1;
    }
    // The file holds the raw 64 signature bytes, not hex or PEM.
    const std::string target = installerPath + std::string(varnel::SIGNATURE_SUFFIX);
    try {
        varnel::writeFileAtomic(varnel::pathFromUtf8(target), signature);
    } catch (const std::exception& e) {
        std::cerr << "varnel-sign: " << e.what() << "\n";
        return 1;
    }
    std::cout << target << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    // argc counts the program name, so 3 means the command and exactly one path; a missing or
    // extra argument ends in usage().
    if (command == "keygen" && argc == 3) {
        return keygen(argv[2]);
    }
    if (command == "sign" && argc == 4) {
        return sign(argv[2], argv[3]);
    }
    return usage();
}
