#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace varnel {

// One direct child of a local folder. Only a real folder counts as one: a symbolic link, even to
// a folder, is an entry of its own that is never entered, so nothing is ever listed, written or
// removed through it.
struct LocalEntry {
    std::string name;  // UTF-8, no path, no "/" added
    bool isDir = false;
};

// The direct children of folder in the order the file system lists them, without our own
// temporary files. Throws std::filesystem::filesystem_error (also when folder is no folder).
std::vector<LocalEntry> listFolder(const std::filesystem::path& folder);

// True when folder holds anything but our own temporary files. Throws like listFolder.
bool hasContent(const std::filesystem::path& folder);

// True when nothing at all stands at path; a dangling link counts as something.
bool nothingAt(const std::filesystem::path& path);

// Removes the entry at path: a real folder with everything in it, anything else (a file, a link)
// on its own; a link's target is never touched. Throws std::filesystem::filesystem_error.
void removeEntry(const std::filesystem::path& path, bool isDir);

// Copies a file to target with its content, access and modification times and permission bits.
// The copy is made under a temporary name beside target and renamed over it, so target never
// holds a part copy. Throws std::filesystem::filesystem_error.
void copyFileWithTimes(const std::filesystem::path& source, const std::filesystem::path& target);

// The last component of a folder path, also when the path ends in a separator.
std::string folderName(const std::filesystem::path& folder);

}  // namespace varnel
