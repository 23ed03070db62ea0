#pragma once

#include <string>

namespace varnel::test {

// A fresh Ed25519 key pair for signing test installers.
class SigningKey {
  public:
    SigningKey();
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // The raw 32-byte public key as 64 lower-case hex digits (the VARNEL_UPDATE_PUBKEY form).
    std::string publicHex() const;
    // The 64-byte detached signature of data.
    std::string sign(const std::string& data) const;

  private:
    void* key_;
};

}  // namespace varnel::test
