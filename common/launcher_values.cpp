/*
 * Resolves launcher settings from the environment, falling back to a value fixed at build time or
 * to empty text. Nothing is cached: each getter reads the environment again, so a change made
 * inside the process shows at the next call. The run flags are separate, one process-wide instance
 * handed out by reference.
 */
#include "common/launcher_values.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

#ifndef VARNEL_DEFAULT_SERVER_URL
#define VARNEL_DEFAULT_SERVER_URL ""
#endif
#ifndef VARNEL_DEFAULT_UPDATE_PUBKEY
#define VARNEL_DEFAULT_UPDATE_PUBKEY ""
#endif

namespace varnel {

RunFlags& runFlags() {
    static RunFlags flags;
    return flags;
}

bool readEnvironment(const char* name, std::string& value) {
#ifdef _WIN32
    // The wide API, so values with non-ASCII text (a user name) arrive as UTF-8.
    std::wstring wname(name, name + std::char_traits<char>::length(name));
    // The size includes the terminator, so a variable set to empty text gives 1 and only a failed
    // lookup gives 0.
    const DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (size == 0) {
        return false;
    }
    std::vector<wchar_t> buffer(size);
    // On success this count leaves the terminator out, so none ends up in value.
    const DWORD got = GetEnvironmentVariableW(wname.c_str(), buffer.data(), size);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(got), nullptr,
                                          0, nullptr, nullptr);
    value.assign(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(got), value.data(), bytes,
                        nullptr, nullptr);
    return true;
#else
    const char* raw = std::getenv(name);
    if (raw == nullptr) {
        return false;
    }
    value = raw;
    return true;
#endif
}

namespace {

std::string setting(const char* name, const char* builtIn) {
    std::string value;
    // A variable that is set but empty still wins, which lets it blank out a built-in default.
    if (readEnvironment(name, value)) {
        return value;
    }
    return builtIn;
}

}  // namespace

std::string serverUrl() {
    return setting("VARNEL_SERVER_URL", VARNEL_DEFAULT_SERVER_URL);
}
std::string caBundlePath() {
    return setting("VARNEL_CA_BUNDLE", "");
}
std::string updatePublicKey() {
    return setting("VARNEL_UPDATE_PUBKEY", VARNEL_DEFAULT_UPDATE_PUBKEY);
}
std::string upstreamMirror() {
    return setting("VARNEL_UPSTREAM_MIRROR", "");
}

}  // namespace varnel
