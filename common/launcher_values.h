#pragma once

#include <string>
#include <string_view>

namespace varnel {

inline constexpr std::string_view VERSION = "0.0.8";
inline constexpr std::string_view REWRITE_CONFIG_IF_LESS_THAN = "0.0.8";

inline constexpr std::string_view LAUNCHER_NAME = "Varnel_Launcher.exe";
inline constexpr std::string_view INSTALLER_NAME = "Varnel_Launcher_Setup.exe";
inline constexpr std::string_view TEMP_LAUNCHER_NAME = "Old_Varnel_Launcher.exe";

// Process-wide flags from the command line; set once by main before the window exists and
// only read afterwards.
struct RunFlags {
    bool admin = false;
    bool console = false;
};
RunFlags& runFlags();

// Settings: a build-time default that the environment variable of the same name overrides.
// The distribution server's HTTPS base URL, ending in "/".
std::string serverUrl();
// A PEM bundle that replaces the system trust store; empty for the system store.
std::string caBundlePath();
// The Ed25519 public key (hex) that launcher installers must be signed with; empty when the
// build has none, which turns self-update off.
std::string updatePublicKey();
// Where upstream game downloads are mirrored ("{mirror}/HOST/PATH"); empty for none.
std::string upstreamMirror();

// Reads an environment variable as UTF-8; false when it is not set.
bool readEnvironment(const char* name, std::string& value);

}  // namespace varnel
