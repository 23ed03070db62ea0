#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gamelib/gamelib.h"
#include "gamelib/host.h"

namespace varnel::gamelib {

inline constexpr int DEFAULT_GAME_PORT = 25565;

struct ServerAddress {
    std::string host;  // without brackets
    int port = DEFAULT_GAME_PORT;
    bool ipv6 = false;
};

// Reads "host", "host:port", "[v6]" or "[v6]:port" (a bare IPv6 address counts as a host
// without port). Throws std::runtime_error for an empty host, a bad port, or a host that could
// pass for a command-line option.
ServerAddress parseServerAddress(std::string_view text);

// "host:port", with an IPv6 host in brackets.
std::string hostAndPort(const ServerAddress& address);

// Replaces each ${name} in text whose name is in values, in one pass: a value is never
// searched for placeholders again. Unknown placeholders stay as they are.
std::string substitutePlaceholders(std::string_view text,
                                   const std::map<std::string, std::string>& values);

// buildLaunchCommand for a given host, so the Windows command can be checked here.
std::vector<std::string> buildLaunchCommandFor(const std::string& versionId,
                                               const std::filesystem::path& gameDirectory,
                                               const LaunchOptions& options,
                                               const HostSystem& host);

}  // namespace varnel::gamelib
