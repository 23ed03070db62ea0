/*
 * Gives tests a scratch folder, plain file reading and writing, and environment variables that are
 * put back. Both classes do their work in the constructor and undo it in the destructor, so scope
 * decides how long a change lasts.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "common/files.h"

namespace fs = std::filesystem;

namespace varnel::test {

TempDir::TempDir(const std::string& suffix) {
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
        const std::string name = "varnel-test-" + std::to_string(rd()) + suffix;
        fs::path candidate = fs::temp_directory_path() / pathFromUtf8(name);
        // create_directory returns false when the name is already taken, so a folder is never
        // shared and the next random number is tried.
        if (fs::create_directory(candidate)) {
            // Resolves symlinks in the temporary path, so it compares equal to paths that code
            // under test has resolved.
            path_ = fs::canonical(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests make folders read-only on purpose; give write access back before removing.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        std::error_code permEc;
        // Links are skipped because permissions() would follow them and change a folder outside
        // the tree. permEc is separate from ec so that one failed change does not end the walk.
        if (it->is_directory(permEc) && !it->is_symlink(permEc)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, permEc);
        }
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

fs::path TempDir::operator/(const std::string& relative) const {
    return path_ / pathFromUtf8(relative);
}

void writeText(const fs::path& path, const std::string& text) {
    // A bare file name has no parent, and there is nothing to create for it.
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open yields no characters, which gives the empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        // had_ tells a variable that was set but empty from one that was not set. The value is
        // copied before setenv can invalidate the pointer.
        had_ = true;
        old_ = old;
    }
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::ScopedEnv(const char* name) : name_(name) {
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    ::unsetenv(name);
}

// Objects for the same name must end in reverse order of creation for the first value to come
// back.
ScopedEnv::~ScopedEnv() {
    if (had_) {
        ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace varnel::test
