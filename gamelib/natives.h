#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace varnel::gamelib {

// Unpacks the files of an old-style natives jar into destination, leaving out entries that
// start with one of excludes. Files already there with the same size and CRC are left alone;
// the rest are written under a temporary name and renamed into place. The whole archive is
// refused (UnsafePathError, nothing written) when one entry name is unsafe; an unreadable
// archive throws std::runtime_error.
void extractNatives(const std::filesystem::path& jar, const std::filesystem::path& destination,
                    const std::vector<std::string>& excludes);

}  // namespace varnel::gamelib
