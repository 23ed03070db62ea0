#include "sync/mirror.h"

#include <unordered_set>
#include <vector>

#include "common/files.h"
#include "sync/local_folder.h"
#include "sync/names.h"
#include "sync/server_protocol.h"

namespace fs = std::filesystem;

namespace varnel {

namespace {

struct Entry {
    std::string name;
    bool isDir = false;
};

// Entries by name and kind, for lookups that stay cheap in folders of many hundred entries.
class EntrySet {
  public:
    explicit EntrySet(const std::vector<Entry>& entries) {
        for (const Entry& e : entries) {
            (e.isDir ? dirs_ : files_).insert(e.name);
        }
    }
    bool contains(const Entry& e) const { return (e.isDir ? dirs_ : files_).contains(e.name); }

  private:
    std::unordered_set<std::string> dirs_;
    std::unordered_set<std::string> files_;
};

// The server's entries in listing order, with every name that is no plain entry name left out.
std::vector<Entry> fetchCloudFiles(const std::string& url) {
    std::vector<Entry> entries;
    for (ListingEntry& item : readMirrorListing(listingRequest(url))) {
        if (isPlainEntryName(item.name)) {
            entries.push_back({std::move(item.name), item.isDir});
        }
    }
    return entries;
}

std::vector<Entry> localFiles(const fs::path& folder) {
    std::vector<Entry> entries;
    for (LocalEntry& e : listFolder(folder)) {
        entries.push_back({e.isDir ? e.name + "/" : std::move(e.name), e.isDir});
    }
    return entries;
}

// A listed name as the path of the entry inside folder; the trailing "/" of a folder goes.
fs::path childPath(const fs::path& folder, std::string_view name) {
    if (!name.empty() && name.back() == '/') {
        name.remove_suffix(1);
    }
    return folder / pathFromUtf8(name);
}

void mirrorOnce(const std::string& url, const fs::path& folder, Logger& logger) {
    const std::vector<Entry> cloudFiles = fetchCloudFiles(url);
    const EntrySet cloudSet(cloudFiles);
    std::vector<Entry> localList = localFiles(folder);

    for (Entry& local : localList) {
        if (local.name.find(SKIP_PREFIX) != std::string::npos) {
            continue;
        }
        const std::string localName = local.name;
        if (local.name.find(".txt") != std::string::npos) {
            // The compared name stays in the list: the download pass matches against it.
            local.name = comparisonName(local.name);
        }
        if (cloudSet.contains(local)) {
            continue;
        }
        removeEntry(childPath(folder, localName), local.isDir);
        logger.updateLogText((local.isDir ? "Папка " : "Файл ") + localName +
                             (local.isDir ? " удалена" : " удален"));
    }

    const EntrySet localSet(localList);
    const double n = static_cast<double>(cloudFiles.size());
    int counter = 0;
    for (const Entry& cloud : cloudFiles) {
        logger.updateProgress(counter / n);
        ++counter;
        if (localSet.contains(cloud)) {
            continue;
        }
        // A name such as "50% off#2.zip" must still name that file, not an escape or a fragment.
        const std::string entryUrl = url + "/" + encodeEntryName(cloud.name);
        const fs::path target = childPath(folder, cloud.name);
        if (cloud.isDir) {
            fs::create_directory(target);
            // A failed subfolder reports through its own lines; this folder goes on.
            syncFolderWithCloud(entryUrl, target, logger);
        } else {
            // The whole body is in memory before the file is touched, and it appears under
            // its name only once written whole.
            writeFileAtomic(target, fileRequest(entryUrl));
            logger.updateLogText("Файл " + cloud.name + " загружен");
        }
    }
}

}  // namespace

bool syncFolderWithCloud(const std::string& url, const fs::path& path_to_folder, Logger& logger) {
    if (nothingAt(path_to_folder)) {
        fs::create_directories(path_to_folder);
        logger.updateLogText("Папка " + folderName(path_to_folder) + " создана");
    }
    removeTemporaryLeftovers(path_to_folder);
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        try {
            mirrorOnce(url, path_to_folder, logger);
            return true;
        } catch (...) {
            logger.updateLogText("Проблемы с соединением");
        }
    }
    return false;
}

}  // namespace varnel
