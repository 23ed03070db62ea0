/*
 * Guards the step from a downloaded name to a file path. The text check looks at characters and
 * components alone, while landsInside asks the file system where existing links lead. pathInside
 * runs both, text first, and returns the joined path.
 */
#include "gamelib/safe_path.h"

#include <system_error>

#include "common/files.h"

namespace varnel::gamelib {

bool isSafeRelativePath(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c == '\\' || c == ':' || c == '\0') {
            return false;
        }
    }
    size_t start = 0;
    // The loop also runs when start equals the size, so "a/" yields an empty last component and is
    // refused; a leading "/" yields an empty first one.
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view component = text.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool isPlainName(std::string_view text) {
    return isSafeRelativePath(text) && text.find('/') == std::string_view::npos;
}

bool landsInside(const std::filesystem::path& root, const std::filesystem::path& path) {
    std::error_code error;
    // weakly_canonical resolves the part that exists and keeps the rest, so a file not yet made
    // can be tested.
    const auto realRoot = std::filesystem::weakly_canonical(root, error);
    if (error) {
        return false;
    }
    const auto realPath = std::filesystem::weakly_canonical(path, error);
    if (error) {
        return false;
    }
    auto base = realRoot;
    if (!base.has_filename() && base.has_parent_path() && base != base.root_path()) {
        base = base.parent_path();  // a trailing separator is an empty last component
    }
    const auto relative = realPath.lexically_relative(base);
    // Empty means there is no relative path, as between different drives; the root itself gives
    // "." and counts as inside.
    if (relative.empty()) {
        return false;
    }
    const auto first = *relative.begin();
    return first != "..";
}

std::filesystem::path pathInside(const std::filesystem::path& root, std::string_view relative,
                                 std::string_view what) {
    if (!isSafeRelativePath(relative)) {
        throw UnsafePathError("unsafe " + std::string(what) + " path: " + std::string(relative));
    }
    // Joining comes after the text check because an absolute right-hand path would replace root.
    auto path = root / pathFromUtf8(relative);
    if (!landsInside(root, path)) {
        throw UnsafePathError(std::string(what) +
                              " path leads outside its folder: " + std::string(relative));
    }
    return path;
}

}  // namespace varnel::gamelib
