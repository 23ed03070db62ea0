/*
 * Compares two folder listings, both taken before anything is removed or copied, in two passes:
 * the first removes prefixed entries that match no source, the second adds the copies that are
 * missing. Matching is by name alone, so new content in a source does not refresh a copy that
 * exists. The call recurses only into folders it has just created, and their children get the
 * prefix as well.
 */
#include "sync/overlay.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "common/files.h"
#include "sync/local_folder.h"
#include "sync/names.h"

namespace fs = std::filesystem;

namespace varnel {

namespace {

void ensureFolder(const fs::path& folder, Logger& logger) {
    // A dangling link counts as something, so it is not replaced here and the listing that follows
    // throws.
    if (nothingAt(folder)) {
        fs::create_directories(folder);
        logger.updateLogText("Папка " + folderName(folder) + " создана");
    }
}

std::unordered_set<std::string> namesOf(const std::vector<LocalEntry>& entries) {
    std::unordered_set<std::string> names;
    for (const LocalEntry& e : entries) {
        names.insert(e.name);
    }
    return names;
}

}  // namespace

void syncUserFolder(const fs::path& path_to_source_folder,
                    const fs::path& path_to_destination_folder, Logger& logger) {
    ensureFolder(path_to_source_folder, logger);
    ensureFolder(path_to_destination_folder, logger);

    std::vector<LocalEntry> destinationFiles = listFolder(path_to_destination_folder);
    // This filter is what protects the game's own entries: the removal pass sees nothing but names
    // that begin with the prefix.
    std::erase_if(destinationFiles,
                  [](const LocalEntry& e) { return !e.name.starts_with(SKIP_PREFIX); });
    const std::vector<LocalEntry> sourceFiles = listFolder(path_to_source_folder);
    removeTemporaryLeftovers(path_to_destination_folder);
    const std::unordered_set<std::string> destinationNames = namesOf(destinationFiles);
    const std::unordered_set<std::string> sourceNames = namesOf(sourceFiles);

    for (const LocalEntry& copy : destinationFiles) {
        const std::string sourceName = rmPrefixNTxt(copy.name);
        if (sourceNames.contains(sourceName)) {
            continue;
        }
        removeEntry(path_to_destination_folder / pathFromUtf8(copy.name), copy.isDir);
        logger.updateLogText((copy.isDir ? "Папка " : "Файл ") + sourceName +
                             (copy.isDir ? " удалена" : " удален"));
    }

    // With no sources n is 0, but the loop that divides by it does not run. Four sources report 0,
    // 0.25, 0.5 and 0.75; a nested call starts again at 0.
    const double n = static_cast<double>(sourceFiles.size());
    int counter = 0;
    for (const LocalEntry& source : sourceFiles) {
        logger.updateProgress(counter / n);
        ++counter;
        const std::string copyName = addPrefix(source.name);
        // Matched against the list taken before the removals, so a copy removed just now is
        // not made again in the same call.
        if (destinationNames.contains(copyName)) {
            continue;
        }
        const fs::path from = path_to_source_folder / pathFromUtf8(source.name);
        const fs::path to = path_to_destination_folder / pathFromUtf8(copyName);
        if (source.isDir) {
            // Made before the recursion, so ensureFolder finds it there and logs no creation line
            // for it.
            fs::create_directory(to);
            syncUserFolder(from, to, logger);
        } else {
            copyFileWithTimes(from, to);
            logger.updateLogText("Файл " + source.name + " скопирован");
        }
    }
}

}  // namespace varnel
