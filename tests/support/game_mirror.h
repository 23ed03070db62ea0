#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/https_server.h"

namespace varnel::test {

// Bytes of a zip archive with these entries (name, contents), in this order. Names ending in
// "/" become folder entries.
std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries);

// Lower-case hex SHA-1.
std::string sha1Hex(std::string_view bytes);

// What one mirrored game version holds.
struct MirroredVersion {
    std::string id;
    // Modern: argument lists, features, new-style natives. Legacy: minecraftArguments,
    // classifier natives, a virtual asset index.
    bool legacy = false;
    bool mapToResources = false;  // legacy only: the asset index copies into resources/
    int assetCount = 300;
    // Size of asset object i; small varied sizes by default.
    std::function<std::size_t(int)> assetSize = {};
    // Extra entries of the client jar (compiled classes of a stand-in game).
    std::vector<std::pair<std::string, std::string>> clientJarEntries = {};
    std::string mainClass = "net.minecraft.client.main.Main";
    std::string javaComponent = "java-runtime-gamma";  // empty: no javaVersion
};

// The upstream game services (version manifest, version JSONs, libraries, assets, Java
// runtimes) served by a test HTTPS server in the layout the VARNEL_UPSTREAM_MIRROR rewrite
// asks for: https://HOST/PATH is served at /HOST/PATH. All content is generated, with correct
// hashes.
class GameMirror {
  public:
    explicit GameMirror(HttpsServer& server);

    // The value for VARNEL_UPSTREAM_MIRROR.
    std::string mirrorSetting() const;

    // Serves bytes at an upstream URL; returns {"url", "sha1", "size"} for a JSON download.
    nlohmann::json publish(const std::string& upstreamUrl, std::string bytes);
    // Serves other bytes at a published URL than its hashes say.
    void corrupt(const std::string& upstreamUrl);
    // The bytes published at an upstream URL.
    const std::string& published(const std::string& upstreamUrl) const {
        return published_.at(upstreamUrl);
    }
    // Serves the published bytes again.
    void restore(const std::string& upstreamUrl);

    // Generates and serves a version with everything it needs, lists it in the manifest and
    // returns its JSON.
    nlohmann::json addVersion(const MirroredVersion& version);

    // The runtime files served for a component: manifest path -> bytes (files only).
    const std::map<std::string, std::string>& runtimeFiles() const { return runtimeFiles_; }
    // The upstream URL of one of those files.
    const std::string& runtimeFileUrl(const std::string& path) const {
        return runtimeUrls_.at(path);
    }

  private:
    void publishManifest();
    void ensureRuntime(const std::string& component);

    HttpsServer& server_;
    std::map<std::string, std::string> published_;
    nlohmann::json manifestVersions_ = nlohmann::json::array();
    nlohmann::json runtimeIndex_ = nlohmann::json::object();
    std::map<std::string, std::string> runtimeFiles_;
    std::map<std::string, std::string> runtimeUrls_;
};

// Reads the upstream path ("HOST/PATH") of a request to the mirror; empty for other paths.
std::string upstreamOf(const RecordedRequest& request);

}  // namespace varnel::test
