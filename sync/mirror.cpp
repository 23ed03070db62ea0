#include "sync/mirror.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/files.h"
#include "common/json_truth.h"
#include "sync/http_client.h"
#include "sync/local_folder.h"
#include "sync/names.h"

namespace fs = std::filesystem;

namespace varnel {

namespace {

struct Entry {
    std::string name;
    bool isDir = false;
    bool operator==(const Entry&) const = default;
};

HttpResponse checkedGet(const std::string& url, const std::vector<std::string>& headers) {
    HttpResponse response = threadHttpClient().get(url, headers);
    if (response.status >= 400 && response.status <= 599) {
        throw std::runtime_error("HTTP " + std::to_string(response.status) + " for " + url);
    }
    return response;
}

// The server's entries in listing order, with every name that is no plain entry name left out.
std::vector<Entry> fetchCloudFiles(const std::string& url) {
    const HttpResponse response = checkedGet(url, {"Accept: application/json"});
    const nlohmann::json body = nlohmann::json::parse(response.body);
    std::vector<Entry> entries;
    if (!isSet(body)) {
        return entries;
    }
    if (!body.is_array()) {
        throw std::runtime_error("listing of " + url + " is no array");
    }
    for (const nlohmann::json& item : body) {
        Entry entry{item.at("name").get<std::string>(), item.at("is_dir").get<bool>()};
        if (isPlainEntryName(entry.name)) {
            entries.push_back(std::move(entry));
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

bool contains(const std::vector<Entry>& list, const Entry& entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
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
        if (contains(cloudFiles, local)) {
            continue;
        }
        removeEntry(childPath(folder, localName), local.isDir);
        logger.updateLogText((local.isDir ? "Папка " : "Файл ") + localName +
                             (local.isDir ? " удалена" : " удален"));
    }

    const double n = static_cast<double>(cloudFiles.size());
    int counter = 0;
    for (const Entry& cloud : cloudFiles) {
        logger.updateProgress(counter / n);
        ++counter;
        if (contains(localList, cloud)) {
            continue;
        }
        const std::string entryUrl = url + "/" + cloud.name;
        const fs::path target = childPath(folder, cloud.name);
        if (cloud.isDir) {
            fs::create_directory(target);
            // A failed subfolder reports through its own lines; this folder goes on.
            syncFolderWithCloud(entryUrl, target, logger);
        } else {
            const HttpResponse response = checkedGet(entryUrl, {});
            writeFileAtomic(target, response.body);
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
