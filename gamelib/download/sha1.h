#pragma once

#include <cstddef>
#include <string>

#include <openssl/evp.h>

namespace varnel::gamelib {

// Incremental SHA-1, so a download is hashed while its body streams in.
class Sha1 {
  public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;

    void update(const void* data, std::size_t size);
    // Lower-case hex digest; the object is reset for a new message afterwards.
    std::string finish();

  private:
    EVP_MD_CTX* ctx_;
};

}  // namespace varnel::gamelib
