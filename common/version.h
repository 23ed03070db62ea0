#pragma once

#include <stdexcept>
#include <string_view>
#include <vector>

namespace varnel {

class VersionError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// Parses a dotted numeric version such as "1.20.1"; throws VersionError for anything else.
std::vector<unsigned long long> parseVersion(std::string_view text);

// Compares two dotted numeric versions component by component, missing trailing components
// counting as 0. Returns <0, 0 or >0; throws VersionError when either text is no version.
int compareVersions(std::string_view a, std::string_view b);

inline bool versionLess(std::string_view a, std::string_view b) {
    return compareVersions(a, b) < 0;
}

}  // namespace varnel
