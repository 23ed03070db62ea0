/*
 * Converts paths to and from UTF-8, reads whole files and replaces files so that a failed write
 * leaves the old content in place. New bytes go to a marked temporary name beside the target, and
 * a rename then puts them there. A process that dies in between leaves the temporary file behind,
 * and removeTemporaryLeftovers later finds it by the same marker.
 */
#include "common/files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace varnel {

fs::path pathFromUtf8(std::string_view text) {
    std::u8string u8(text.begin(), text.end());
    return fs::path(u8);
}

std::string pathToUtf8(const fs::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

bool isTemporaryName(std::string_view fileName) {
    return fileName.find(TEMP_MARKER) != std::string_view::npos;
}

// For "a.jar" this gives ".a.jar.varnel-part-" plus twelve hex digits: eight random, four from the
// counter. All threads share the counter, so two that draw the same random number still get
// different names until its low 16 bits wrap; the random part separates processes, whose counters
// all start at 0.
fs::path temporaryPathFor(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{
        std::random_device{}() ^ static_cast<unsigned long long>(
                                     std::chrono::steady_clock::now().time_since_epoch().count())};
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "%s-%08llx%04x", std::string(TEMP_MARKER).c_str(),
                  static_cast<unsigned long long>(rng() & 0xffffffffULL), counter++ & 0xffffu);
    // A leading dot keeps the file out of sight in the file manager while it exists.
    fs::path name = pathFromUtf8("." + pathToUtf8(target.filename()) + suffix);
    return target.parent_path() / name;
}

namespace {

void writeAndSync(const fs::path& path, std::string_view bytes) {
#ifdef _WIN32
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot create " + pathToUtf8(path));
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
        throw std::runtime_error("cannot write " + pathToUtf8(path));
    }
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
    }
    size_t done = 0;
    while (done < bytes.size()) {
        // write may accept fewer bytes than asked, so each pass continues from what is already
        // done.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                // A signal arrived before anything was written; the same range is tried again.
                continue;
            }
            // Saved first because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
        }
        done += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename makes it visible under the final name.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
    }
#endif
}

}  // namespace

void writeFileAtomic(const fs::path& target, std::string_view bytes) {
    const fs::path temp = temporaryPathFor(target);
    try {
        writeAndSync(temp, bytes);
        fs::rename(temp, target);
    } catch (...) {
        // The error_code overload does not throw on a failed removal, so the caller sees the
        // original write or rename error.
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw;
    }
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + pathToUtf8(path));
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw std::runtime_error("cannot read " + pathToUtf8(path));
    }
    return data;
}

int removeTemporaryLeftovers(const fs::path& folder) {
    int removed = 0;
    std::error_code ec;
    // A folder that is missing or cannot be listed sets ec and ends the loop, so the count so far
    // is returned, 0 if it never opened.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = pathToUtf8(it->path().filename());
        std::error_code typeEc;
        if (isTemporaryName(name) && it->is_regular_file(typeEc) && !typeEc) {
            std::error_code rmEc;
            if (fs::remove(it->path(), rmEc)) {
                ++removed;
            }
        }
    }
    return removed;
}

}  // namespace varnel
