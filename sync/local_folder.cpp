#include "sync/local_folder.h"

#include <system_error>

#include "common/files.h"
#include "platform/file_times.h"

namespace fs = std::filesystem;

namespace varnel {

std::vector<LocalEntry> listFolder(const fs::path& folder) {
    std::vector<LocalEntry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        std::string name = pathToUtf8(entry.path().filename());
        if (isTemporaryName(name)) {
            continue;
        }
        // A link is an entry of its own, never the folder it points to. Both tests use the
        // type the directory read already gave, so a listing costs no stat per entry.
        const bool isDir = !entry.is_symlink() && entry.is_directory();
        entries.push_back({std::move(name), isDir});
    }
    return entries;
}

bool hasContent(const fs::path& folder) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (!isTemporaryName(pathToUtf8(entry.path().filename()))) {
            return true;
        }
    }
    return false;
}

bool nothingAt(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (st.type() == fs::file_type::not_found) {
        return true;
    }
    if (ec) {
        throw fs::filesystem_error("cannot look at", path, ec);
    }
    return false;
}

void removeEntry(const fs::path& path, bool isDir) {
    if (isDir) {
        // remove_all looks at every level with symlink_status, so links inside go as links.
        fs::remove_all(path);
    } else {
        fs::remove(path);
    }
}

void copyFileWithTimes(const fs::path& source, const fs::path& target) {
    // Read before the copy: reading the content may itself move the access time.
    const FileTimes times = readFileTimes(source);
    const fs::perms perms = fs::status(source).permissions();
    const fs::path temp = temporaryPathFor(target);
    try {
        fs::copy_file(source, temp);
        writeFileTimes(temp, times);
        fs::permissions(temp, perms, fs::perm_options::replace);
        fs::rename(temp, target);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw;
    }
}

std::string folderName(const fs::path& folder) {
    fs::path p = folder;
    if (!p.has_filename() && p.has_parent_path()) {
        p = p.parent_path();
    }
    return pathToUtf8(p.filename());
}

}  // namespace varnel
