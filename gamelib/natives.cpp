/*
 * Unpacks native libraries from a jar in two passes. The first reads the entry list, drops
 * excluded names and checks the others, so a bad name stops the work before the destination is
 * touched. The second compares each kept entry with the file on disk by size and CRC and writes
 * those that differ. The zip handles are held by unique_ptr, so they are closed when an exception
 * leaves the function.
 */
#include "gamelib/natives.h"

#include <zip.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "common/files.h"
#include "gamelib/safe_path.h"

namespace varnel::gamelib {

namespace {

struct ZipCloser {
    // Discarding closes the archive without writing anything back, which suits one opened
    // read-only.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The size is compared first, since that needs no reading; the CRC is then built up over 64 KiB
// chunks.
bool sameFile(const std::filesystem::path& path, zip_uint64_t size, zip_uint32_t crc) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) ||
        std::filesystem::file_size(path, error) != size || error) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    uLong sum = crc32(0L, Z_NULL, 0);
    char buffer[1 << 16];
    while (in) {
        in.read(buffer, sizeof(buffer));
        const auto got = in.gcount();
        if (got > 0) {
            sum = crc32(sum, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(got));
        }
    }
    return !in.bad() && sum == crc;
}

bool excluded(const std::string& name, const std::vector<std::string>& excludes) {
    for (const auto& prefix : excludes) {
        // An empty prefix would match every name, so it is ignored.
        if (!prefix.empty() && name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

void extractNatives(const std::filesystem::path& jar, const std::filesystem::path& destination,
                    const std::vector<std::string>& excludes) {
    int errorCode = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(
        zip_open(pathToUtf8(jar).c_str(), ZIP_RDONLY, &errorCode));
    if (!archive) {
        throw std::runtime_error("cannot open natives archive " + pathToUtf8(jar));
    }
    struct Entry {
        zip_uint64_t index;
        std::string name;
        zip_uint64_t size;
        zip_uint32_t crc;
    };
    std::vector<Entry> entries;
    const auto count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
            (stat.valid & ZIP_STAT_NAME) == 0) {
            throw std::runtime_error("broken natives archive " + pathToUtf8(jar));
        }
        std::string name = stat.name;
        if (excluded(name, excludes)) {
            continue;
        }
        if (!name.empty() && name.back() == '/') {
            // The slash is cut because the path check refuses an empty last component: "a/b/" is
            // tested as "a/b".
            std::string folder = name.substr(0, name.size() - 1);
            if (!isSafeRelativePath(folder)) {
                throw UnsafePathError("unsafe entry in " + pathToUtf8(jar) + ": " + name);
            }
            continue;  // folders are made for the files inside them
        }
        if (!isSafeRelativePath(name)) {
            throw UnsafePathError("unsafe entry in " + pathToUtf8(jar) + ": " + name);
        }
        entries.push_back({static_cast<zip_uint64_t>(i), name, stat.size, stat.crc});
    }

    std::filesystem::create_directories(destination);
    for (const auto& entry : entries) {
        const auto target = pathInside(destination, entry.name, "natives entry");
        if (sameFile(target, entry.size, entry.crc)) {
            continue;
        }
        std::filesystem::create_directories(target.parent_path());
        // Tested again now that the parent folders exist, because links can be followed just for
        // parts already on disk.
        if (!landsInside(destination, target)) {
            throw UnsafePathError("natives entry leads outside its folder: " + entry.name);
        }
        std::unique_ptr<zip_file_t, ZipFileCloser> file(
            zip_fopen_index(archive.get(), entry.index, 0));
        if (!file) {
            throw std::runtime_error("cannot read " + entry.name + " in " + pathToUtf8(jar));
        }
        std::string bytes(entry.size, '\0');
        zip_uint64_t done = 0;
        // One zip_fread may return less than asked, so it runs until the stated size is reached; 0
        // before that means the data ended early.
        while (done < entry.size) {
            const auto got = zip_fread(file.get(), bytes.data() + done, entry.size - done);
            if (got <= 0) {
                throw std::runtime_error("cannot read " + entry.name + " in " + pathToUtf8(jar));
            }
            done += static_cast<zip_uint64_t>(got);
        }
        writeFileAtomic(target, bytes);
    }
}

}  // namespace varnel::gamelib
