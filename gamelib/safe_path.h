#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varnel::gamelib {

// A name or path from a download (manifest key, archive entry, library path, version id) that
// must not be turned into a file path.
class UnsafePathError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The one check for relative paths that come from outside: "/"-separated components, none
// empty, "." or "..", and no backslash, ":" (drive letters, streams), NUL or leading "/".
// The same rule holds on every OS, so a manifest refused on Windows is refused here too.
bool isSafeRelativePath(std::string_view text);

// A safe relative path that is a single component: a folder or file name.
bool isPlainName(std::string_view text);

// True when path, with every link that already exists on the way followed, stays inside root.
bool landsInside(const std::filesystem::path& root, const std::filesystem::path& path);

// root joined with relative after both checks above; throws UnsafePathError naming what
// (for the message) when either fails.
std::filesystem::path pathInside(const std::filesystem::path& root, std::string_view relative,
                                 std::string_view what);

}  // namespace varnel::gamelib
