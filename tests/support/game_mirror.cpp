/*
 * Builds a small made-up copy of the game's download services on a local HTTPS server. addVersion
 * generates the client jar, libraries, assets, logging file and, if asked, a Java runtime, and
 * passes each through publish, which serves the bytes and returns the url, sha1 and size that the
 * enclosing JSON embeds. Files are therefore published before the documents that name them, and
 * the version manifest is refreshed last. The JSON keeps the upstream https URLs; the server finds
 * a file by that URL without its scheme. corrupt and restore work on the good copies that publish
 * keeps.
 */
#include "tests/support/game_mirror.h"

#include <zip.h>

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>

namespace varnel::test {

using nlohmann::json;

namespace {

constexpr const char* PISTON = "https://piston-meta.mojang.com/";
constexpr const char* LIBRARIES = "https://libraries.minecraft.net/";
constexpr const char* RESOURCES = "https://resources.download.minecraft.net/";
constexpr const char* MANIFEST_URL =
    "https://launchermeta.mojang.com/mc/game/version_manifest_v2.json";
constexpr const char* RUNTIME_INDEX_URL =
    "https://launchermeta.mojang.com/v1/products/java-runtime/"
    "2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

std::string rawPathOf(const std::string& upstreamUrl) {
    const std::string scheme = "https://";
    if (upstreamUrl.rfind(scheme, 0) != 0) {
        throw std::invalid_argument("not an upstream URL: " + upstreamUrl);
    }
    return "/" + upstreamUrl.substr(scheme.size());
}

// Content that differs for every seed, so every generated file has its own hash.
std::string generated(const std::string& seed, std::size_t size) {
    // The seed itself opens the content, cut off if size is smaller. The rest comes from a
    // generator seeded with its hash, so the same seed and size give the same bytes again within
    // one build.
    std::string bytes = seed.substr(0, size);
    std::mt19937_64 random(std::hash<std::string>{}(seed));
    while (bytes.size() < size) {
        const auto value = random();
        // Each draw yields 8 bytes and the last one is trimmed: a 10 character seed with size 21
        // takes 8 bytes, then 3.
        const auto take = std::min<std::size_t>(8, size - bytes.size());
        bytes.append(reinterpret_cast<const char*>(&value), take);
    }
    return bytes;
}

Reply binary(std::string bytes) {
    Reply reply;
    reply.body = std::move(bytes);
    return reply;
}

json library(const std::string& name, const std::string& path, const json& download) {
    // Works on a copy, because path belongs to the library entry and not to the download
    // description that was passed in.
    json artifact = download;
    artifact["path"] = path;
    return {{"name", name}, {"downloads", {{"artifact", artifact}}}};
}

json osRule(const std::string& action, const std::string& os) {
    return {{"action", action}, {"os", {{"name", os}}}};
}

json featureArgument(const std::string& feature, json value) {
    // json::array keeps the one-rule list an array; bare braces leave it to the JSON library to
    // guess between an array and an object.
    return {{"rules", json::array({{{"action", "allow"}, {"features", {{feature, true}}}}})},
            {"value", std::move(value)}};
}

}  // namespace

std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (source == nullptr) {
        throw std::runtime_error("zip: no buffer");
    }
    // On success the archive owns the source; on failure it still belongs to this function, which
    // is why only the error branch frees it here.
    zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        throw std::runtime_error("zip: cannot open");
    }
    // Closing the archive drops its reference to the source. This extra one keeps the finished
    // bytes readable afterwards, and every path below has to release it.
    zip_source_keep(source);
    for (const auto& [name, contents] : entries) {
        if (!name.empty() && name.back() == '/') {
            zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // The buffer is not copied, and libzip reads it only in zip_close, so contents must refer
        // to the caller's entries and not to a copy local to the loop.
        zip_source_t* data = zip_source_buffer(archive, contents.data(), contents.size(), 0);
        // The archive takes over data only when the add succeeds, so a failure frees it here.
        // ZIP_FL_OVERWRITE lets a later entry replace an earlier one of the same name.
        if (data == nullptr ||
            zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(data);
            zip_discard(archive);
            zip_source_free(source);
            throw std::runtime_error("zip: cannot add " + name);
        }
    }
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive open, so it has to be discarded before the kept
        // reference is released.
        zip_discard(archive);
        zip_source_free(source);
        throw std::runtime_error("zip: cannot write");
    }
    std::string bytes;
    zip_stat_t stat;
    // If the finished buffer cannot be examined or opened, the result is an empty string rather
    // than an exception; a failed read also gives an empty one.
    if (zip_source_stat(source, &stat) == 0 && zip_source_open(source) == 0) {
        bytes.resize(stat.size);
        const auto got = zip_source_read(source, bytes.data(), stat.size);
        zip_source_close(source);
        bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    }
    zip_source_free(source);
    return bytes;
}

std::string sha1Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);
    std::string hex;
    // Two hex digits and the terminator. The padding in %02x matters, since byte 10 must give 0a
    // for the 20 byte digest to come out as 40 characters.
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof(two), "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::string upstreamOf(const RecordedRequest& request) {
    // Undoes only the leading slash of rawPathOf, so the result starts with the host and has no
    // scheme. A bare slash or an empty path gives an empty string.
    return request.path.size() > 1 ? request.path.substr(1) : std::string();
}

GameMirror::GameMirror(HttpsServer& server) : server_(server) {
    // Serves a manifest with no versions from the start, so a request for it is answered before
    // the first addVersion.
    publishManifest();
}

std::string GameMirror::mirrorSetting() const {
    auto base = server_.baseUrl();
    // Served paths begin with a slash, so the base must not end in one.
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base;
}

json GameMirror::publish(const std::string& upstreamUrl, std::string bytes) {
    // Hash and size are taken, and the route gets its own copy, before bytes is moved into
    // published_. Moving it earlier would describe and serve an emptied string.
    json download = {{"url", upstreamUrl}, {"sha1", sha1Hex(bytes)}, {"size", bytes.size()}};
    server_.route(rawPathOf(upstreamUrl), binary(bytes));
    published_[upstreamUrl] = std::move(bytes);
    return download;
}

void GameMirror::corrupt(const std::string& upstreamUrl) {
    // Starts from a copy of the good bytes, so published_ stays intact for restore and a second
    // call serves the same damage again. A URL that was not published makes at() throw.
    auto bytes = published_.at(upstreamUrl);
    // Flipping bits of the middle byte keeps the length, so the damage shows in the hash and not
    // in the size.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
    server_.route(rawPathOf(upstreamUrl), binary(bytes));
}

void GameMirror::restore(const std::string& upstreamUrl) {
    server_.route(rawPathOf(upstreamUrl), binary(published_.at(upstreamUrl)));
}

void GameMirror::publishManifest() {
    json manifest = {{"latest", {{"release", ""}, {"snapshot", ""}}},
                     {"versions", manifestVersions_}};
    if (!manifestVersions_.empty()) {
        // The version added last counts as the latest release; snapshot stays empty.
        manifest["latest"]["release"] = manifestVersions_.back()["id"];
    }
    // Routed directly and not through publish, so corrupt and restore do not know this URL. The
    // same goes for the runtime index.
    server_.route(rawPathOf(MANIFEST_URL), Reply::json(manifest.dump()));
}

void GameMirror::ensureRuntime(const std::string& component) {
    for (const auto& [platform, components] : runtimeIndex_.items()) {
        // One platform listing the component is enough, since a component is entered for all
        // platforms in one go. Versions that share a runtime thus publish it once.
        if (components.contains(component)) {
            return;
        }
    }
    // A small runtime with each kind of manifest entry: folders, files, an executable, a link.
    const std::string base = PISTON + std::string("v1/objects/");
    json files = json::object();
    files["bin"] = {{"type", "directory"}};
    files["lib"] = {{"type", "directory"}};
    files["lib/server"] = {{"type", "directory"}};
    auto addFile = [&](const std::string& path, bool executable) {
        // The component is part of the seed, so the same path has different content in another
        // runtime.
        const auto bytes = generated(component + "/" + path, 1500);
        // Keyed by path alone, so after a second component these two maps describe the files of
        // the one added last.
        runtimeFiles_[path] = bytes;
        // Takes the file name after the last slash: bin/java gives java. For release, rfind
        // returns npos, and adding 1 wraps to 0, which keeps the whole name.
        const auto url = base + sha1Hex(bytes) + "/" + path.substr(path.rfind('/') + 1);
        runtimeUrls_[path] = url;
        files[path] = {{"type", "file"},
                       {"executable", executable},
                       {"downloads", {{"raw", publish(url, bytes)}}}};
    };
    addFile("bin/java", true);
    addFile("bin/javaw.exe", true);
    addFile("lib/libjsig.so", false);
    addFile("release", false);
    // The target is relative to the link's own folder, so it resolves to lib/libjsig.so.
    files["lib/server/libjsig.so"] = {{"type", "link"}, {"target", "../libjsig.so"}};
    // Dumped once, after the last entry, because the same bytes supply the hash in the URL and the
    // published content.
    const auto manifestBytes = json{{"files", files}}.dump();
    const auto manifestUrl = base + sha1Hex(manifestBytes) + "/manifest.json";
    const auto manifest = publish(manifestUrl, manifestBytes);
    const json release = json::array(
        {{{"availability", {{"group", 1}, {"progress", 100}}},
          {"manifest", manifest},
          {"version", {{"name", "17.0.15"}, {"released", "2025-04-15T00:00:00+00:00"}}}}});
    for (const char* platform : {"linux", "windows-x64", "mac-os", "mac-os-arm64"}) {
        runtimeIndex_[platform][component] = release;
    }
    runtimeIndex_["linux-i386"][component] = json::array();  // not offered there
    server_.route(rawPathOf(RUNTIME_INDEX_URL), Reply::json(runtimeIndex_.dump()));
}

json GameMirror::addVersion(const MirroredVersion& wanted) {
    const auto& id = wanted.id;
    json version = {{"id", id},
                    {"type", "release"},
                    {"mainClass", wanted.mainClass},
                    {"releaseTime", "2023-06-12T13:25:51+00:00"},
                    {"time", "2023-06-12T13:25:51+00:00"},
                    {"minimumLauncherVersion", wanted.legacy ? 18 : 21}};

    auto clientEntries = wanted.clientJarEntries;
    // Appended last, so it replaces a version.json among the caller's entries. The list is a copy,
    // and wanted stays unchanged.
    clientEntries.emplace_back("version.json", json{{"id", id}}.dump());
    version["downloads"]["client"] = publish(
        PISTON + std::string("v1/objects/client-") + id + "/client.jar", makeZip(clientEntries));

    json libraries = json::array();
    auto jarLibrary = [&](const std::string& name, const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& entries) {
        return library(name, path, publish(LIBRARIES + path, makeZip(entries)));
    };
    // For org.lwjgl, lwjgl, 3.3.1 and natives-linux the path is
    // org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar and the name
    // org.lwjgl:lwjgl:3.3.1:natives-linux. The marker entry carries that name, so a jar can be
    // told apart by its content.
    auto plainJar = [&](const std::string& group, const std::string& artifact,
                        const std::string& ver, const std::string& classifier = "") {
        std::string file = artifact + "-" + ver + (classifier.empty() ? "" : "-" + classifier);
        std::string groupPath = group;
        for (auto& c : groupPath) {
            if (c == '.') {
                c = '/';
            }
        }
        const auto path = groupPath + "/" + artifact + "/" + ver + "/" + file + ".jar";
        const auto name =
            group + ":" + artifact + ":" + ver + (classifier.empty() ? "" : ":" + classifier);
        return jarLibrary(name, path, {{"marker/" + file + ".txt", name}});
    };

    libraries.push_back(plainJar("com.example", "core", "1.0"));
    auto everywhereButMac = plainJar("com.example", "notmac", "2.1");
    // Rules apply in order and the last match decides: everything is allowed, then macOS is taken
    // out again. In the next library a lone allow rule shuts out every other system.
    everywhereButMac["rules"] = json::array({{{"action", "allow"}}, osRule("disallow", "osx")});
    libraries.push_back(everywhereButMac);
    auto macOnly = plainJar("com.example", "maconly", "1.0");
    macOnly["rules"] = json::array({osRule("allow", "osx")});
    libraries.push_back(macOnly);

    if (!wanted.legacy) {
        libraries.push_back(plainJar("org.lwjgl", "lwjgl", "3.3.1"));
        for (const auto& [os, classifier] :
             std::vector<std::pair<std::string, std::string>>{{"linux", "natives-linux"},
                                                              {"windows", "natives-windows"},
                                                              {"osx", "natives-macos"}}) {
            // Natives here are ordinary libraries that share group, artifact and version; only the
            // classifier and the rule tell them apart.
            auto native = plainJar("org.lwjgl", "lwjgl", "3.3.1", classifier);
            native["rules"] = json::array({osRule("allow", os)});
            libraries.push_back(native);
        }
    } else {
        // Old-style natives: classifier jars unpacked at install, META-INF left out.
        json classifiers = json::object();
        for (const auto& classifier :
             {"natives-linux", "natives-windows-64", "natives-windows-32", "natives-osx"}) {
            const std::string path = std::string("org/lwjgl/lwjgl/lwjgl-platform/2.9.4/") +
                                     "lwjgl-platform-2.9.4-" + classifier + ".jar";
            // The content of liblwjgl.so names its classifier, which shows whose jar was unpacked.
            // The folder entries and sub/libopenal.so exercise nested paths, and META-INF/ matches
            // the exclude list below.
            auto download = publish(
                LIBRARIES + path, makeZip({{"META-INF/", ""},
                                           {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                           {"liblwjgl.so", std::string("native for ") + classifier},
                                           {"sub/", ""},
                                           {"sub/libopenal.so", "openal"}}));
            download["path"] = path;
            classifiers[classifier] = download;
        }
        // The ${arch} placeholder stands for 32 or 64, which leads to the natives-windows-32 and
        // natives-windows-64 jars above.
        libraries.push_back({{"name", "org.lwjgl.lwjgl:lwjgl-platform:2.9.4"},
                             {"natives",
                              {{"linux", "natives-linux"},
                               {"windows", "natives-windows-${arch}"},
                               {"osx", "natives-osx"}}},
                             {"extract", {{"exclude", json::array({"META-INF/"})}}},
                             {"downloads", {{"classifiers", classifiers}}}});
    }
    version["libraries"] = libraries;

    // Assets: an index and its objects.
    const std::string assetsId =
        wanted.legacy ? (wanted.mapToResources ? "pre-1.6" : "legacy") : "5";
    json objects = json::object();
    for (int i = 0; i < wanted.assetCount; ++i) {
        // Default sizes vary but stay between 200 and 3199: asset 1 has 237 bytes, and asset 82
        // has 200 + 3034 % 3000 = 234.
        const auto size = wanted.assetSize ? wanted.assetSize(i) : 200 + (i * 37) % 3000;
        const auto bytes = generated(id + "/asset/" + std::to_string(i), size);
        const auto hash = sha1Hex(bytes);
        const auto name = "minecraft/sounds/group" + std::to_string(i % 7) + "/sound" +
                          std::to_string(i) + ".ogg";
        objects[name] = {{"hash", hash}, {"size", bytes.size()}};
        const auto url = RESOURCES + hash.substr(0, 2) + "/" + hash;
        // Objects are addressed by hash, so equal content shares one URL. That happens with very
        // small sizes: with id 1.20.1 and size 10 every asset is just 1.20.1/ass.
        if (published_.count(url) == 0) {
            publish(url, bytes);
        }
    }
    json index = {{"objects", objects}};
    // mapToResources has an effect only together with legacy; a modern index carries neither flag.
    if (wanted.legacy && wanted.mapToResources) {
        index["map_to_resources"] = true;
    } else if (wanted.legacy) {
        index["virtual"] = true;
    }
    auto indexDownload = publish(
        PISTON + std::string("v1/objects/index-") + id + "/" + assetsId + ".json", index.dump());
    indexDownload["id"] = assetsId;
    indexDownload["totalSize"] = 0;
    version["assetIndex"] = indexDownload;
    version["assets"] = assetsId;

    auto logging = publish(PISTON + std::string("v1/objects/log-") + id + "/client-1.12.xml",
                           "<Configuration status=\"WARN\"></Configuration>\n");
    logging["id"] = "client-1.12.xml";
    version["logging"]["client"] = {{"argument", "-Dlog4j.configurationFile=${path}"},
                                    {"file", logging},
                                    {"type", "log4j2-xml"}};

    // Without a component the version names no Java at all and no runtime is published. The major
    // version is 17 whatever the component is called.
    if (!wanted.javaComponent.empty()) {
        version["javaVersion"] = {{"component", wanted.javaComponent}, {"majorVersion", 17}};
        ensureRuntime(wanted.javaComponent);
    }

    if (wanted.legacy) {
        // Old versions keep all game arguments in one string, to be split at the spaces; newer
        // ones use the lists below.
        version["minecraftArguments"] =
            "--username ${auth_player_name} --version ${version_name} --gameDir "
            "${game_directory} --assetsDir ${game_assets} --assetIndex ${assets_index_name} "
            "--uuid ${auth_uuid} --accessToken ${auth_access_token} --userProperties "
            "${user_properties} --userType ${user_type}";
    } else {
        json game =
            json::array({"--username",    "${auth_player_name}",  "--version",   "${version_name}",
                         "--gameDir",     "${game_directory}",    "--assetsDir", "${assets_root}",
                         "--assetIndex",  "${assets_index_name}", "--uuid",      "${auth_uuid}",
                         "--accessToken", "${auth_access_token}", "--clientId",  "${clientid}",
                         "--xuid",        "${auth_xuid}",         "--userType",  "${user_type}",
                         "--versionType", "${version_type}"});
        // Plain strings in the list apply to every launch, while these objects count only when
        // their feature is switched on. A value may be one string or a list.
        game.push_back(featureArgument("is_demo_user", "--demo"));
        game.push_back(featureArgument(
            "has_custom_resolution",
            json::array({"--width", "${resolution_width}", "--height", "${resolution_height}"})));
        game.push_back(featureArgument("has_quick_plays_support",
                                       json::array({"--quickPlayPath", "${quickPlayPath}"})));
        game.push_back(
            featureArgument("is_quick_play_singleplayer",
                            json::array({"--quickPlaySingleplayer", "${quickPlaySingleplayer}"})));
        game.push_back(
            featureArgument("is_quick_play_multiplayer",
                            json::array({"--quickPlayMultiplayer", "${quickPlayMultiplayer}"})));
        game.push_back(featureArgument("is_quick_play_realms",
                                       json::array({"--quickPlayRealms", "${quickPlayRealms}"})));
        json jvm = json::array();
        jvm.push_back({{"rules", json::array({osRule("allow", "osx")})},
                       {"value", json::array({"-XstartOnFirstThread"})}});
        jvm.push_back({{"rules", json::array({osRule("allow", "windows")})},
                       {"value",
                        "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw."
                        "exe_minecraft.exe.heapdump"}});
        jvm.push_back({{"rules", json::array({{{"action", "allow"}, {"os", {{"arch", "x86"}}}}})},
                       {"value", "-Xss1M"}});
        // Order matters at the end: the class path has to follow -cp directly.
        for (const char* argument :
             {"-Djava.library.path=${natives_directory}", "-Djna.tmpdir=${natives_directory}",
              "-Dorg.lwjgl.system.SharedLibraryExtractPath=${natives_directory}",
              "-Dminecraft.launcher.brand=${launcher_name}",
              "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"}) {
            jvm.push_back(argument);
        }
        version["arguments"] = {{"game", game}, {"jvm", jvm}};
    }

    // The version must be complete here, since its hash goes into both the URL and the manifest
    // entry. A field set later would be in the returned JSON but not in the served one.
    const auto bytes = version.dump();
    auto entry =
        publish(PISTON + std::string("v1/packages/") + sha1Hex(bytes) + "/" + id + ".json", bytes);
    entry["id"] = id;
    entry["type"] = "release";
    entry["time"] = version["time"];
    entry["releaseTime"] = version["releaseTime"];
    entry["complianceLevel"] = 1;
    // Entries in this manifest carry a sha1 but no size, so the field that publish added is taken
    // out.
    entry.erase("size");
    manifestVersions_.push_back(entry);
    publishManifest();
    return version;
}

}  // namespace varnel::test
