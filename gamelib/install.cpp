/*
 * Installs one game version into a game folder and lists the versions already there. A run first
 * gets the version's merged JSON, which drives everything after it: client jar and logging
 * configuration, libraries and natives, assets, and last the Java runtime. The first three of
 * these steps collect download items, hand them over as one batch and then do any unpacking or
 * copying that needs the finished files. The steps share one pair of progress counters, and a
 * failure leaves the run as an exception.
 */
#include <algorithm>
#include <set>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/files.h"
#include "gamelib/gamelib.h"
#include "gamelib/host.h"
#include "gamelib/json_access.h"
#include "gamelib/natives.h"
#include "gamelib/runtime.h"
#include "gamelib/safe_path.h"
#include "gamelib/version_json.h"

namespace varnel::gamelib {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* VERSION_MANIFEST_URL =
    "https://launchermeta.mojang.com/mc/game/version_manifest_v2.json";
constexpr const char* RESOURCES_BASE = "https://resources.download.minecraft.net/";

// An empty string counts as absent, so a blank sha1 becomes "no hash known" rather than a hash to
// compare with.
std::optional<std::string> optionalText(const json& value) {
    if (!value.is_string() || value.get<std::string>().empty()) {
        return std::nullopt;
    }
    return value.get<std::string>();
}

// The parser stores non-negative whole numbers as unsigned, so -1, 1.5 and "12" all read as an
// unknown size.
std::optional<std::uint64_t> optionalSize(const json& value) {
    if (!value.is_number_unsigned()) {
        return std::nullopt;
    }
    return value.get<std::uint64_t>();
}

// A download described the way Mojang's JSONs do it: {url, sha1, size}.
DownloadItem itemFor(const json& download, fs::path target) {
    DownloadItem item;
    item.url = secureUrl(text(member(download, "url")));
    item.target = std::move(target);
    item.sha1 = optionalText(member(download, "sha1"));
    item.size = optionalSize(member(download, "size"));
    return item;
}

// The download layer is not asked about an empty list: old and loader versions leave some
// steps with nothing to fetch.
void fetchAll(const std::vector<DownloadItem>& items, const DownloadProgress& progress) {
    if (!items.empty()) {
        ensureFiles(items, defaultDownloadOptions(), progress);
    }
}

// The hash becomes a file name and a part of a URL. Exactly 40 lower-case hex digits leave no room
// for separators or dots, and upper case is refused.
bool isSha1(const std::string& text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// False covers a missing file, an unreadable one and broken JSON alike. The last parse argument
// turns syntax errors into a discarded value, which is no object, so the catch is there for the
// reading.
bool parsesAsObject(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
        return false;
    }
    try {
        const auto parsed = json::parse(readFile(file), nullptr, false);
        return parsed.is_object();
    } catch (const std::exception&) {
        return false;
    }
}

// Turns broken JSON, or valid JSON of another kind such as an array, into an error that carries
// the caller's name for the document.
json parseObject(const std::string& bytes, const std::string& what) {
    auto parsed = json::parse(bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        throw std::runtime_error(what + " is not a JSON object");
    }
    return parsed;
}

// Holds the state of a single installation. The callbacks are kept by reference, so the caller's
// object has to outlive the installer.
class Installer {
  public:
    Installer(std::string versionId, fs::path gameDirectory, const ProgressCallbacks& callbacks)
        : versionId_(std::move(versionId)),
          game_(std::move(gameDirectory)),
          callbacks_(callbacks),
          host_(hostSystem()) {}

    void run() {
        // Checked before the id is joined to any path; ensureVersionJson repeats the check for the
        // ids that loadVersion passes to it.
        if (!isPlainName(versionId_)) {
            throw UnsafePathError("bad version id: " + versionId_);
        }
        phase("Смотрю, что за версия", 0);
        // The callback puts a version's JSON on disk when loadVersion asks for it. The client jar
        // then goes under clientJarId, while the natives go under the requested version id; the
        // launch command looks for them in the same two places.
        const auto loaded = loadVersion(game_, versionId_,
                                        [this](const std::string& id) { ensureVersionJson(id); });
        const json& merged = loaded.merged;

        installGameFiles(merged, loaded.clientJarId);
        installLibraries(merged);
        installAssets(merged);
        const auto component = text(member(member(merged, "javaVersion"), "component"));
        // Without a component name or a platform key no runtime is installed; the launch command
        // uses the Java from the search path when it finds no runtime file.
        if (!component.empty() && !host_.runtimePlatform.empty()) {
            phase("Ставлю джаву", 0);
            installRuntime(component, game_, host_.runtimePlatform, downloadProgress());
        }
    }

  private:
    // Each step starts its counts from zero; within it they only go up.
    void phase(const std::string& status, int max) {
        // Going back to -1 lets the step(0) below through, so the bar returns to zero even after a
        // step that ended at a higher count.
        current_ = -1;
        if (callbacks_.setStatus) {
            callbacks_.setStatus(status);
        }
        max_ = max;
        if (callbacks_.setMax) {
            callbacks_.setMax(max);
        }
        step(0);
    }

    // About a hundred updates per step at most: a bar cannot show more, and every call
    // crosses over to the window's thread.
    void step(int value) {
        // Repeated or late counts are dropped, which keeps the bar from moving backwards.
        if (value <= current_) {
            return;
        }
        // With a maximum of 2500 the stride is 25, so after 0 the next count passed on is 25 or
        // more. Below 200 the stride is 1 and each new count gets through. The final count is
        // exempt from the stride, so the bar can reach its end.
        const int stride = std::max(1, max_ / 100);
        if (current_ >= 0 && value < max_ && value - current_ < stride) {
            return;
        }
        current_ = value;
        if (callbacks_.setProgress) {
            callbacks_.setProgress(value);
        }
    }

    DownloadProgress downloadProgress() {
        // The lambda uses this installer's counters and must not outlive it. The total may differ
        // from what phase announced: the Java step starts with 0 and learns its real size here.
        return [this](std::size_t done, std::size_t total) {
            const int all = static_cast<int>(total);
            if (all != max_) {
                max_ = all;
                if (callbacks_.setMax) {
                    callbacks_.setMax(all);
                }
            }
            step(static_cast<int>(done));
        };
    }

    // Fetched on first use and kept, so several missing versions in one run cost one request, and
    // a run with all its JSON on disk costs none.
    const json& versionManifest() {
        if (manifest_.is_null()) {
            manifest_ = parseObject(fetchText(VERSION_MANIFEST_URL), "the version manifest");
        }
        return manifest_;
    }

    // A readable JSON on disk is taken as it is, without asking the manifest. That is how a
    // version the manifest doesn't list, such as one made by a loader's installer, can still be
    // used.
    void ensureVersionJson(const std::string& id) {
        if (!isPlainName(id)) {
            throw UnsafePathError("bad version id: " + id);
        }
        const auto folder = game_ / "versions" / pathFromUtf8(id);
        const auto file = folder / pathFromUtf8(id + ".json");
        if (parsesAsObject(file)) {
            return;
        }
        const json& versions = member(versionManifest(), "versions");
        // Points into manifest_, which stays unchanged once loaded.
        const json* entry = nullptr;
        if (versions.is_array()) {
            for (const auto& candidate : versions) {
                if (text(member(candidate, "id")) == id) {
                    entry = &candidate;
                    break;
                }
            }
        }
        if (entry == nullptr) {
            throw std::runtime_error("no game version " + id + " upstream");
        }
        fs::create_directories(folder);
        ensureFiles({itemFor(*entry, file)});
        // Parsed again after the download, because the lenient readers would treat a broken
        // document as one with no members and the cause would surface much later.
        if (!parsesAsObject(file)) {
            throw std::runtime_error("version " + id + " came as a broken JSON file");
        }
    }

    // Both files are optional: a version without a client download or logging configuration adds
    // nothing to the list. The configuration keeps its own id as file name, and the launch command
    // looks it up under that name.
    void installGameFiles(const json& merged, const std::string& jarId) {
        std::vector<DownloadItem> items;
        const json& client = member(member(merged, "downloads"), "client");
        if (client.is_object()) {
            const auto folder = game_ / "versions" / pathFromUtf8(jarId);
            fs::create_directories(folder);
            items.push_back(itemFor(client, folder / pathFromUtf8(jarId + ".jar")));
        }
        const json& logging = member(member(member(merged, "logging"), "client"), "file");
        if (logging.is_object()) {
            const auto id = text(member(logging, "id"));
            if (!isPlainName(id)) {
                throw UnsafePathError("bad logging configuration name: " + id);
            }
            const auto folder = game_ / "assets" / "log_configs";
            fs::create_directories(folder);
            items.push_back(itemFor(logging, folder / pathFromUtf8(id)));
        }
        phase("Скачиваю игру", static_cast<int>(items.size()));
        fetchAll(items, downloadProgress());
    }

    void installLibraries(const json& merged) {
        const auto root = game_ / "libraries";
        std::vector<DownloadItem> items;
        std::vector<LibraryFile> natives;
        for (auto& library : libraryFiles(merged, host_)) {
            const auto target = pathInside(root, library.path, "library");
            // Noted before the url check, so natives that have no download are still unpacked.
            if (library.extract) {
                natives.push_back(library);
            }
            if (library.url.empty()) {
                continue;  // made by a later install step, not downloaded
            }
            fs::create_directories(target.parent_path());
            // Asked once the parent folder exists but before the batch starts, so a bad path stops
            // the step with none of its libraries downloaded.
            if (!landsInside(root, target)) {
                throw UnsafePathError("library path leads outside its folder: " + library.path);
            }
            items.push_back(DownloadItem{library.url, target, library.sha1, library.size, false});
        }
        phase("Скачиваю библиотеки", static_cast<int>(items.size()));
        fetchAll(items, downloadProgress());

        // Unpacking has to wait for fetchAll, since it reads the archives just downloaded. The
        // destination is the folder the launch command passes as natives_directory.
        if (natives.empty()) {
            return;
        }
        const auto destination = game_ / "versions" / pathFromUtf8(versionId_) / "natives";
        phase("Распаковываю нативки", static_cast<int>(natives.size()));
        int done = 0;
        for (const auto& native : natives) {
            extractNatives(root / pathFromUtf8(native.path), destination, native.excludes);
            step(++done);
        }
    }

    // Works in three stages: fetch the index, fetch the objects it lists into a store keyed by
    // hash, then, for indexes that ask for it, copy the objects out under their readable names.
    void installAssets(const json& merged) {
        const json& indexDownload = member(merged, "assetIndex");
        if (!indexDownload.is_object()) {
            return;  // the oldest versions have none
        }
        // The "assets" name wins over the id inside assetIndex. The launch command picks in the
        // same order, so both arrive at the same index file.
        auto id = text(member(merged, "assets"));
        if (id.empty()) {
            id = text(member(indexDownload, "id"));
        }
        if (!isPlainName(id)) {
            throw UnsafePathError("bad asset index name: " + id);
        }
        const auto assets = game_ / "assets";
        fs::create_directories(assets / "indexes");
        const auto indexFile = assets / "indexes" / pathFromUtf8(id + ".json");
        phase("Скачиваю список ассетов", 1);
        fetchAll({itemFor(indexDownload, indexFile)}, downloadProgress());
        const auto index = parseObject(readFile(indexFile), "asset index " + id);

        struct Asset {
            std::string name;
            fs::path object;
            std::optional<std::uint64_t> size;
        };
        // Keeps an entry for each asset name, while items gets one for each distinct hash. Two
        // names with the same content mean one download but two copies in the last stage.
        std::vector<Asset> named;
        std::vector<DownloadItem> items;
        std::set<std::string> hashes;
        const json& objects = member(index, "objects");
        if (objects.is_object()) {
            for (const auto& [name, object] : objects.items()) {
                const auto hash = text(member(object, "hash"));
                if (!isSha1(hash)) {
                    throw std::runtime_error("asset " + name + " has a bad hash");
                }
                // The first two digits name the subfolder, on disk and in the URL alike: a hash
                // starting "ab12" is stored in objects/ab and requested under ab/.
                const auto prefix = hash.substr(0, 2);
                const auto target = assets / "objects" / prefix / hash;
                const auto size = optionalSize(member(object, "size"));
                named.push_back({name, target, size});
                if (hashes.insert(hash).second) {
                    items.push_back(DownloadItem{std::string(RESOURCES_BASE) + prefix + "/" + hash,
                                                 target, hash, size, false});
                }
            }
        }
        // Thousands of objects share at most 256 prefix folders, so each folder is created once
        // instead of once per object.
        std::set<fs::path> folders;
        for (const auto& item : items) {
            if (folders.insert(item.target.parent_path()).second) {
                fs::create_directories(item.target.parent_path());
            }
        }
        phase("Скачиваю ассеты", static_cast<int>(items.size()));
        fetchAll(items, downloadProgress());

        // Old versions read assets by their names, from a copy of the store.
        fs::path copyRoot;
        // A missing key reads as null, which doesn't equal true. When both flags are set,
        // map_to_resources wins.
        if (member(index, "map_to_resources") == true) {
            copyRoot = game_ / "resources";
        } else if (member(index, "virtual") == true) {
            copyRoot = assets / "virtual" / pathFromUtf8(id);
        }
        if (copyRoot.empty()) {
            return;
        }
        phase("Раскладываю ассеты", static_cast<int>(named.size()));
        fs::create_directories(copyRoot);
        int done = 0;
        for (const auto& asset : named) {
            // Asset names come from the index and may hold subfolders, so each one goes through
            // pathInside before it is used.
            const auto target = pathInside(copyRoot, asset.name, "asset");
            copyIfDifferent(asset.object, target, asset.size, copyRoot);
            step(++done);
        }
    }

    // A file already there is kept if its size matches, or if the index gives no size; contents
    // are not compared. Otherwise the copy is made under a temporary name and renamed, so an
    // interrupted copy doesn't leave a partial file under the final name.
    static void copyIfDifferent(const fs::path& from, const fs::path& to,
                                std::optional<std::uint64_t> size, const fs::path& root) {
        std::error_code error;
        if (fs::is_regular_file(to, error)) {
            const auto present = fs::file_size(to, error);
            if (!error && (!size || present == *size)) {
                return;
            }
        }
        fs::create_directories(to.parent_path());
        if (!landsInside(root, to)) {
            throw UnsafePathError("asset path leads outside its folder: " + pathToUtf8(to));
        }
        const auto temporary = temporaryPathFor(to);
        try {
            fs::copy_file(from, temporary, fs::copy_options::overwrite_existing);
            fs::rename(temporary, to);
        } catch (...) {
            // The overload with an error code doesn't throw, so a failed cleanup can't replace the
            // original exception.
            fs::remove(temporary, error);
            throw;
        }
    }

    std::string versionId_;
    fs::path game_;
    const ProgressCallbacks& callbacks_;
    HostSystem host_;
    json manifest_;
    // Total of the current step, as last announced to the callbacks.
    int max_ = 0;
    // Last count passed on; -1 means none yet in this step.
    int current_ = -1;
};

}  // namespace

void installGameVersion(const std::string& versionId, const fs::path& gameDirectory,
                        const ProgressCallbacks& callbacks) {
    Installer(versionId, gameDirectory, callbacks).run();
}

// A folder counts as a version when it holds a JSON object of its own name with a non-empty id.
// The id reported is the one in the JSON, even if the folder is called something else. A missing
// versions folder gives an empty list.
std::vector<InstalledVersion> listInstalledVersions(const fs::path& gameDirectory) {
    std::vector<InstalledVersion> versions;
    std::error_code error;
    fs::directory_iterator it(gameDirectory / "versions", error);
    if (error) {
        return versions;
    }
    for (const auto& entry : it) {
        const auto name = pathToUtf8(entry.path().filename());
        if (!isPlainName(name) || !entry.is_directory(error)) {
            continue;
        }
        try {
            const auto parsed =
                json::parse(readFile(entry.path() / pathFromUtf8(name + ".json")), nullptr, false);
            // Reading the id before the object check is harmless: member returns null for a
            // discarded value.
            const auto id = text(member(parsed, "id"));
            if (parsed.is_object() && !id.empty()) {
                versions.push_back({id});
            }
        } catch (const std::exception&) {
            // Not a version folder: nothing readable in it.
        }
    }
    // Directory order is unspecified, so the list is sorted. The comparison is by characters,
    // which puts "1.10" before "1.9".
    std::sort(versions.begin(), versions.end(),
              [](const InstalledVersion& a, const InstalledVersion& b) { return a.id < b.id; });
    return versions;
}

}  // namespace varnel::gamelib
