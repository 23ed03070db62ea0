#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace varnel {

// Installers are signed with Ed25519; the signature is served and stored beside the installer
// under this suffix, as 64 raw bytes.
inline constexpr std::string_view SIGNATURE_SUFFIX = ".sig";

// True when signature (64 raw bytes) is a valid Ed25519 signature of data under publicKeyHex
// (64 hex digits). Any malformed input is simply false.
bool verifyEd25519(std::string_view data, std::string_view signature,
                   std::string_view publicKeyHex);

// True when the file carries a valid signature in the file beside it (path + ".sig") under the
// configured update key (the VARNEL_UPDATE_PUBKEY setting). Without a configured key nothing
// is trusted.
bool installerIsTrusted(const std::filesystem::path& installer);

}  // namespace varnel
