/*
 * Installs a Java runtime from a manifest that lists its folders, files and links. A manifest
 * already on disk is used when it can be read; otherwise one is looked up in the index, downloaded
 * and read back. installRuntime first sorts the entries into three lists and checks their paths,
 * then makes folders, fetches files and makes links, in that order. Paths are tested as text first
 * and later against the links on disk, since text alone cannot show where a link leads.
 */
#include "gamelib/runtime.h"
#include "gamelib/json_access.h"

#include <stdexcept>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/files.h"
#include "gamelib/safe_path.h"
#include "gamelib/version_json.h"

namespace varnel::gamelib {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Gives a null JSON value when the file is absent, unreadable, unparsable or has no "files"
// object; callers test for null and need no other error path.
json readManifest(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
        return {};
    }
    try {
        auto parsed = json::parse(readFile(file), nullptr, false);
        if (parsed.is_object() && member(parsed, "files").is_object()) {
            return parsed;
        }
    } catch (const std::exception&) {
    }
    return {};
}

json fetchManifest(const std::string& component, const std::string& platform,
                   const fs::path& file) {
    const auto index = json::parse(fetchText(RUNTIME_INDEX_URL), nullptr, false);
    const json& releases = member(member(index, platform.c_str()), component.c_str());
    // Just the first release in the list is used.
    if (!releases.is_array() || releases.empty() || !releases[0].is_object()) {
        throw std::runtime_error("no Java runtime " + component + " for " + platform);
    }
    const json& manifest = member(releases[0], "manifest");
    DownloadItem item;
    item.url = secureUrl(text(member(manifest, "url")));
    item.target = file;
    if (member(manifest, "sha1").is_string()) {
        item.sha1 = manifest["sha1"].get<std::string>();
    }
    if (member(manifest, "size").is_number_unsigned()) {
        item.size = manifest["size"].get<std::uint64_t>();
    }
    ensureFiles({item});
    // Read back through the same check as a stored manifest, so a bad download fails here instead
    // of in the install loop.
    auto parsed = readManifest(file);
    if (parsed.is_null()) {
        throw std::runtime_error("the manifest of Java runtime " + component + " is broken");
    }
    return parsed;
}

void makeLink(const fs::path& link, const std::string& target) {
    std::error_code error;
    // Links are tested first because exists() follows them: a link to nothing would look absent,
    // and create_symlink would then fail on the taken name.
    if (fs::is_symlink(link, error)) {
        if (fs::read_symlink(link, error) == pathFromUtf8(target) && !error) {
            return;
        }
        fs::remove(link);
    } else if (fs::exists(link, error)) {
        if (fs::is_directory(link, error)) {
            throw std::runtime_error("a folder stands where the runtime wants a link: " +
                                     pathToUtf8(link));
        }
        fs::remove(link);
    }
    fs::create_symlink(pathFromUtf8(target), link, error);
    if (error) {
        // Windows without the right to make links: a copy of the file serves the same way.
        const auto source = link.parent_path() / pathFromUtf8(target);
        // A link target is relative to the link's folder, so the source is built from there; it
        // must already exist, or copy_file throws.
        fs::copy_file(source, link, fs::copy_options::overwrite_existing);
    }
}

}  // namespace

bool isSafeLinkTarget(const fs::path& root, const fs::path& linkFolder, std::string_view target) {
    if (target.empty() || target.front() == '/') {
        return false;
    }
    for (char c : target) {
        if (c == '\\' || c == ':' || c == '\0') {
            return false;
        }
    }
    // ".." is allowed as long as the result stays under root. With root "/r" and folder "/r/lib",
    // "../a" resolves to "/r/a" and passes, while "../../a" resolves to "/a", relative "../a", and
    // is refused.
    const auto resolved = (linkFolder / pathFromUtf8(target)).lexically_normal();
    const auto relative = resolved.lexically_relative(root.lexically_normal());
    if (relative.empty() || *relative.begin() == "..") {
        return false;
    }
    return landsInside(root, resolved);
}

void installRuntime(const std::string& component, const fs::path& gameDirectory,
                    const std::string& platform, const DownloadProgress& progress) {
    if (!isPlainName(component)) {
        throw UnsafePathError("bad Java runtime name: " + component);
    }
    const auto runtimes = gameDirectory / "runtime";
    const auto root = runtimes / pathFromUtf8(component);
    const auto manifestFile = runtimes / pathFromUtf8(component + ".json");
    fs::create_directories(root);
    json manifest = readManifest(manifestFile);
    if (manifest.is_null()) {
        manifest = fetchManifest(component, platform, manifestFile);
    }

    struct Link {
        fs::path path;
        std::string target;
    };
    std::vector<fs::path> folders;
    std::vector<DownloadItem> files;
    std::vector<Link> links;
    // Every path is checked before anything is written, so a bad manifest changes nothing.
    for (const auto& [name, entry] : manifest["files"].items()) {
        const auto type = text(member(entry, "type"));
        // This runs before the type is acted on, so an unsafe name stops the install even for a
        // type that is otherwise ignored.
        if (!isSafeRelativePath(name)) {
            throw UnsafePathError("unsafe runtime path: " + name);
        }
        const auto path = root / pathFromUtf8(name);
        if (type == "directory") {
            folders.push_back(path);
        } else if (type == "file") {
            const json& raw = member(member(entry, "downloads"), "raw");
            DownloadItem item;
            item.url = secureUrl(text(member(raw, "url")));
            item.target = path;
            if (member(raw, "sha1").is_string()) {
                item.sha1 = raw["sha1"].get<std::string>();
            }
            if (member(raw, "size").is_number_unsigned()) {
                item.size = raw["size"].get<std::uint64_t>();
            }
            // Just a JSON true counts; a string or number does not.
            item.executable = member(entry, "executable") == true;
            if (item.url.empty()) {
                throw std::runtime_error("runtime file " + name + " has no download");
            }
            files.push_back(std::move(item));
        } else if (type == "link") {
            const auto target = text(member(entry, "target"));
            if (!isSafeLinkTarget(root, path.parent_path(), target)) {
                throw UnsafePathError("runtime link leads outside its folder: " + name + " -> " +
                                      target);
            }
            links.push_back({path, target});
        }
    }

    auto makeFolder = [&](const fs::path& folder) {
        fs::create_directories(folder);
        if (!landsInside(root, folder)) {
            throw UnsafePathError("runtime path leads outside its folder: " + pathToUtf8(folder));
        }
    };
    for (const auto& folder : folders) {
        makeFolder(folder);
    }
    for (const auto& file : files) {
        makeFolder(file.target.parent_path());
        // The folder may be fine while a link stands at the file's own name, so the full path is
        // tested as well.
        if (!landsInside(root, file.target)) {
            throw UnsafePathError("runtime path leads outside its folder: " +
                                  pathToUtf8(file.target));
        }
    }
    if (!files.empty()) {
        ensureFiles(files, defaultDownloadOptions(), progress);
    }
    // Links come last so the files they name are in place if a link has to be made as a copy.
    for (const auto& link : links) {
        makeFolder(link.path.parent_path());
        makeLink(link.path, link.target);
    }
}

}  // namespace varnel::gamelib
