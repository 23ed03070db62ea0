/*
 * Turns a version's merged JSON into the complete command line that starts the game. The server
 * address is settled first, because it decides which features the argument rules see; then the
 * classpath and a table of placeholder values are built. The command is put together in the order
 * Java expects: executable, JVM arguments, logging argument, main class, game arguments. Arguments
 * are collected as templates and filled in one by one at the end, so a value with spaces stays a
 * single argument.
 */
#include "gamelib/launch_command.h"
#include "gamelib/json_access.h"

#include <charconv>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/files.h"
#include "common/launcher_values.h"
#include "gamelib/rules.h"
#include "gamelib/safe_path.h"
#include "gamelib/version_json.h"

namespace varnel::gamelib {

using nlohmann::json;

namespace {

// The number has to use up the whole text: "25565x" stops early and is refused. "70000" fits an
// int but fails the range check, as do "0" and "-1".
int parsePort(std::string_view text) {
    int port = 0;
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, port);
    if (text.empty() || result.ec != std::errc() || result.ptr != end || port < 1 || port > 65535) {
        throw std::runtime_error("bad server port: " + std::string(text));
    }
    return port;
}

// The host becomes an argument of its own after --server, where a leading dash could be read as
// another option. Spaces and control characters are refused too.
void checkHost(const std::string& host) {
    if (host.empty() || host.front() == '-') {
        throw std::runtime_error("bad server address: " + host);
    }
    // As unsigned char, the bytes of a non-ASCII name are above 0x7f and pass; as signed values
    // they would be negative and fail the comparison with a space.
    for (unsigned char c : host) {
        if (c <= ' ' || c == 0x7f) {
            throw std::runtime_error("bad server address: " + host);
        }
    }
}

// Adds the values of one argument list (strings, or objects with rules and a value).
void appendArguments(const json& list, const HostSystem& host, const Features& features,
                     std::vector<std::string>& out) {
    if (!list.is_array()) {
        return;
    }
    for (const auto& item : list) {
        if (item.is_string()) {
            out.push_back(item.get<std::string>());
            continue;
        }
        if (!item.is_object()) {
            continue;
        }
        // "rules" wins when an item has both keys. With neither, rulesAllow gets a null value.
        const json* rules = nullptr;
        if (item.contains("rules")) {
            rules = &item["rules"];
        } else if (item.contains("compatibilityRules")) {
            rules = &item["compatibilityRules"];
        }
        if (!rulesAllow(rules != nullptr ? *rules : json(), host, features)) {
            continue;
        }
        const auto value = item.find("value");
        if (value == item.end()) {
            continue;
        }
        if (value->is_string()) {
            out.push_back(value->get<std::string>());
        } else if (value->is_array()) {
            for (const auto& part : *value) {
                if (part.is_string()) {
                    out.push_back(part.get<std::string>());
                }
            }
        }
    }
}

// Tells whether the version has an argument of its own tied to this feature. Only the mention
// counts, not the value the rule asks for.
bool hasFeatureRule(const json& list, const std::string& feature) {
    if (!list.is_array()) {
        return false;
    }
    for (const auto& item : list) {
        if (!item.is_object() || !item.contains("rules") || !item["rules"].is_array()) {
            continue;
        }
        for (const auto& rule : item["rules"]) {
            if (rule.is_object() && rule.contains("features") && rule["features"].is_object() &&
                rule["features"].contains(feature)) {
                return true;
            }
        }
    }
    return false;
}

// make_preferred changes the path in place, hence the copy. On Windows it turns the forward
// slashes of JSON paths into backslashes, so equal files are also spelled equally when the
// classpath drops duplicates.
std::string utf8(const std::filesystem::path& path) {
    return pathToUtf8(std::filesystem::path(path).make_preferred());
}

// Prefers "assets", then the index's own id, and ends at "legacy" when the version names neither.
std::string assetsId(const json& merged) {
    auto id = text(member(merged, "assets"));
    if (id.empty()) {
        id = text(member(member(merged, "assetIndex"), "id"));
    }
    return id.empty() ? "legacy" : id;
}

// Old versions read their assets from a copy named by the index, not from the objects store.
std::filesystem::path gameAssetsFolder(const std::filesystem::path& gameDirectory,
                                       const std::string& assets) {
    auto virtualFolder = gameDirectory / "assets" / "virtual" / pathFromUtf8(assets);
    if (!isPlainName(assets)) {
        return virtualFolder;
    }
    try {
        const auto index = json::parse(
            readFile(gameDirectory / "assets" / "indexes" / pathFromUtf8(assets + ".json")),
            nullptr, false);
        // value() throws if the key holds something other than a boolean; the catch below takes
        // that as well, and the virtual folder is used.
        if (index.is_object() && index.value("map_to_resources", false) == true) {
            return gameDirectory / "resources";
        }
    } catch (const std::exception&) {
        // A missing index only matters to versions that use the copy; the folder name holds.
    }
    return virtualFolder;
}

}  // namespace

// Takes three forms. "[a::b]:25566" gives host a::b and port 25566; "a::b" has more than one
// colon, so all of it is the host; "myhost:25566" splits at its single colon. Without a port,
// address.port keeps its default.
ServerAddress parseServerAddress(std::string_view text) {
    ServerAddress address;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            throw std::runtime_error("bad server address: " + std::string(text));
        }
        address.host = std::string(text.substr(1, close - 1));
        address.ipv6 = true;
        const auto rest = text.substr(close + 1);
        if (!rest.empty()) {
            // After the bracket only a port may follow: "[a::b]x" is refused here, and "[a::b]:"
            // fails in parsePort on the empty number.
            if (rest.front() != ':') {
                throw std::runtime_error("bad server address: " + std::string(text));
            }
            address.port = parsePort(rest.substr(1));
        }
    } else {
        const auto colon = text.find(':');
        if (colon != std::string_view::npos &&
            text.find(':', colon + 1) != std::string_view::npos) {
            address.host = std::string(text);  // a bare IPv6 address
            address.ipv6 = true;
        } else if (colon != std::string_view::npos) {
            address.host = std::string(text.substr(0, colon));
            address.port = parsePort(text.substr(colon + 1));
        } else {
            address.host = std::string(text);
        }
    }
    checkHost(address.host);
    return address;
}

// Puts back the brackets that parsing removed; without them the port would look like one more
// group of the IPv6 address.
std::string hostAndPort(const ServerAddress& address) {
    const auto host = address.ipv6 ? "[" + address.host + "]" : address.host;
    return host + ":" + std::to_string(address.port);
}

// Works in one pass and doesn't scan inserted values again, so a user name containing
// "${classpath}" stays as typed. With n = 1, "a${n}b" becomes "a1b". Unknown names are copied
// unchanged, and from an unclosed "${" on the rest is copied as it stands.
std::string substitutePlaceholders(std::string_view text,
                                   const std::map<std::string, std::string>& values) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        const auto open = text.find("${", pos);
        if (open == std::string_view::npos) {
            break;
        }
        const auto close = text.find('}', open + 2);
        if (close == std::string_view::npos) {
            break;
        }
        out.append(text.substr(pos, open - pos));
        const auto it = values.find(std::string(text.substr(open + 2, close - open - 2)));
        if (it != values.end()) {
            out += it->second;
        } else {
            out.append(text.substr(open, close - open + 1));
        }
        pos = close + 1;
    }
    out.append(text.substr(pos));
    return out;
}

// Reads what installation left in the game folder and throws when the server address is malformed
// or the version names no main class. The host is a parameter, so rules, separator and Java paths
// follow it.
std::vector<std::string> buildLaunchCommandFor(const std::string& versionId,
                                               const std::filesystem::path& gameDirectoryGiven,
                                               const LaunchOptions& options,
                                               const HostSystem& host) {
    // The game may be started from any working directory, so every path it gets is absolute.
    const auto gameDirectory = std::filesystem::absolute(gameDirectoryGiven);
    const auto loaded = loadVersion(gameDirectory, versionId);
    const json& merged = loaded.merged;
    const json& arguments = member(merged, "arguments");
    const json& jvmTemplates = member(arguments, "jvm");
    const json& gameTemplates = member(arguments, "game");
    const auto legacyArguments = text(member(merged, "minecraftArguments"));

    Features features;
    std::vector<std::string> serverArguments;
    std::string quickPlay;
    if (options.quickPlayMultiplayer) {
        const auto address = parseServerAddress(*options.quickPlayMultiplayer);
        // A version with its own quick play argument gets the address through that template once
        // the features are on; others get the separate --server and --port pair. Either way the
        // features must be set before appendArguments runs.
        if (hasFeatureRule(gameTemplates, "is_quick_play_multiplayer")) {
            features["has_quick_plays_support"] = true;
            features["is_quick_play_multiplayer"] = true;
            quickPlay = hostAndPort(address);
        } else {
            serverArguments = {"--server", address.host, "--port", std::to_string(address.port)};
        }
    }

    const auto libraries = gameDirectory / "libraries";
    const auto versionFolder = gameDirectory / "versions" / pathFromUtf8(versionId);
    const auto natives = versionFolder / "natives";
    std::vector<std::string> classpathEntries;
    // The set only spots duplicates; the vector keeps the order, which matters because Java takes
    // a class from the first entry that has it.
    std::set<std::string> onClasspath;
    for (const auto& library : libraryFiles(merged, host)) {
        // These are unpacked into the natives folder at install time and reached through
        // natives_directory instead.
        if (library.extract) {
            continue;
        }
        auto entry = utf8(libraries / pathFromUtf8(library.path));
        if (onClasspath.insert(entry).second) {
            classpathEntries.push_back(std::move(entry));
        }
    }
    const auto jarId = pathFromUtf8(loaded.clientJarId);
    // The client jar goes last, so a class found in both a library and the jar comes from the
    // library.
    auto clientJar = utf8(gameDirectory / "versions" / jarId / (loaded.clientJarId + ".jar"));
    if (onClasspath.insert(clientJar).second) {
        classpathEntries.push_back(std::move(clientJar));
    }
    std::string classpath;
    for (const auto& entry : classpathEntries) {
        if (!classpath.empty()) {
            classpath += host.classpathSeparator;
        }
        classpath += entry;
    }

    const auto assets = assetsId(merged);
    // Shared by the JVM and game templates. A placeholder with no entry here stays in the command
    // as written, while one with an empty value, such as quickPlayMultiplayer without a server,
    // disappears.
    const std::map<std::string, std::string> values = {
        {"auth_player_name", options.username},
        {"version_name", versionId},
        {"game_directory", utf8(gameDirectory)},
        {"assets_root", utf8(gameDirectory / "assets")},
        {"game_assets", utf8(gameAssetsFolder(gameDirectory, assets))},
        {"assets_index_name", assets},
        {"auth_uuid", options.uuid},
        // Offline play: the game wants some token, client id and xuid, and checks none of them.
        {"auth_access_token", "0"},
        {"auth_session", "-"},
        {"clientid", "0"},
        {"auth_xuid", "0"},
        // Versions with argument lists know "msa"; the older ones only "legacy".
        {"user_type", arguments.is_object() ? "msa" : "legacy"},
        {"user_properties", "{}"},
        {"version_type", text(member(merged, "type"))},
        {"resolution_width", "854"},
        {"resolution_height", "480"},
        {"natives_directory", utf8(natives)},
        {"launcher_name", "varnel-launcher"},
        {"launcher_version", std::string(VERSION)},
        {"classpath", classpath},
        {"classpath_separator", std::string(1, host.classpathSeparator)},
        {"library_directory", utf8(libraries)},
        {"quickPlayPath", utf8(gameDirectory / "quickPlay" / "log.json")},
        {"quickPlayMultiplayer", quickPlay},
        {"quickPlaySingleplayer", ""},
        {"quickPlayRealms", ""},
    };

    std::vector<std::string> command;
    const auto component = text(member(member(merged, "javaVersion"), "component"));
    std::error_code error;
    const auto runtimeJava =
        isPlainName(component)
            ? gameDirectory / "runtime" / pathFromUtf8(component) / pathFromUtf8(host.runtimeJava)
            : std::filesystem::path();
    // With an error code, exists answers false instead of throwing, so a missing or unreachable
    // runtime leads to the Java from the search path.
    if (!runtimeJava.empty() && std::filesystem::exists(runtimeJava, error)) {
        command.push_back(utf8(runtimeJava));
    } else {
        command.push_back(host.pathJava);
    }

    // Collected unfilled, because the check below looks for the literal "${classpath}", which
    // substitution would have replaced.
    std::vector<std::string> jvm;
    appendArguments(jvmTemplates, host, features, jvm);
    bool namesClasspath = false;
    for (const auto& argument : jvm) {
        namesClasspath = namesClasspath || argument.find("${classpath}") != std::string::npos;
    }
    // Versions from before argument lists (and loaders on top of them) leave these to us.
    if (!namesClasspath) {
        // Added as templates too, so the loop below fills them like the version's own arguments.
        jvm.insert(jvm.begin(),
                   {"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"});
    }
    for (const auto& argument : jvm) {
        command.push_back(substitutePlaceholders(argument, values));
    }

    const json& logging = member(member(merged, "logging"), "client");
    const auto loggingArgument = text(member(logging, "argument"));
    const auto loggingId = text(member(member(logging, "file"), "id"));
    if (!loggingArgument.empty() && isPlainName(loggingId)) {
        const auto config = gameDirectory / "assets" / "log_configs" / pathFromUtf8(loggingId);
        // A configuration that was not installed is left out together with its argument, so Java
        // isn't pointed at a missing file. The argument has its own table, in which only "path" is
        // known.
        if (std::filesystem::exists(config, error)) {
            command.push_back(substitutePlaceholders(loggingArgument, {{"path", utf8(config)}}));
        }
    }

    const auto mainClass = text(member(merged, "mainClass"));
    if (mainClass.empty()) {
        throw std::runtime_error("version " + versionId + " names no main class");
    }
    // Java reads what comes before the main class as its own options and what comes after as the
    // game's, so it has to be added exactly here.
    command.push_back(mainClass);

    std::vector<std::string> game;
    // Splits the old single-string form at spaces before placeholders are filled, so a game folder
    // with a space in its path stays one argument. In "--a  --b" the second space gives end equal
    // to start, and no empty argument is added.
    size_t start = 0;
    while (start < legacyArguments.size()) {
        auto end = legacyArguments.find(' ', start);
        if (end == std::string::npos) {
            end = legacyArguments.size();
        }
        if (end > start) {
            game.push_back(legacyArguments.substr(start, end - start));
        }
        start = end + 1;
    }
    appendArguments(gameTemplates, host, features, game);
    for (const auto& argument : game) {
        command.push_back(substitutePlaceholders(argument, values));
    }
    // Added after substitution, so the address is passed on literally. The list is empty with
    // quick play or when no server was asked for.
    command.insert(command.end(), serverArguments.begin(), serverArguments.end());
    return command;
}

std::vector<std::string> buildLaunchCommand(const std::string& versionId,
                                            const std::filesystem::path& gameDirectory,
                                            const LaunchOptions& options) {
    return buildLaunchCommandFor(versionId, gameDirectory, options, hostSystem());
}

}  // namespace varnel::gamelib
