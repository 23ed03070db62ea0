/*
 * Turns dotted version text into a list of numbers and orders two versions by comparing those
 * lists. Numeric comparison puts "1.9" before "1.20", which plain text order would not.
 */
#include "common/version.h"

#include <charconv>
#include <string>

namespace varnel {

std::vector<unsigned long long> parseVersion(std::string_view text) {
    std::vector<unsigned long long> parts;
    size_t pos = 0;
    while (true) {
        const size_t dot = text.find('.', pos);
        const std::string_view piece =
            text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        unsigned long long value = 0;
        const char* end = piece.data() + piece.size();
        // Digits only: no sign, no blanks, no suffix such as "-pre1".
        if (piece.empty() || piece.front() < '0' || piece.front() > '9') {
            throw VersionError("not a version: \"" + std::string(text) + "\"");
        }
        auto [ptr, ec] = std::from_chars(piece.data(), end, value);
        // Catches a number too large for unsigned long long through ec, and trailing characters,
        // as in "1-pre1", through ptr stopping short of end.
        if (ec != std::errc() || ptr != end) {
            throw VersionError("not a version: \"" + std::string(text) + "\"");
        }
        parts.push_back(value);
        if (dot == std::string_view::npos) {
            break;
        }
        // After a trailing dot, pos equals the text's length, so the next piece is empty and "1."
        // is rejected.
        pos = dot + 1;
    }
    return parts;
}

int compareVersions(std::string_view a, std::string_view b) {
    const auto left = parseVersion(a);
    const auto right = parseVersion(b);
    const size_t n = std::max(left.size(), right.size());
    for (size_t i = 0; i < n; ++i) {
        // "1.20" against "1.20.1" compares 0 with 1 in the third place and gives -1, while "1.20"
        // equals "1.20.0".
        const unsigned long long l = i < left.size() ? left[i] : 0;
        const unsigned long long r = i < right.size() ? right[i] : 0;
        if (l != r) {
            return l < r ? -1 : 1;
        }
    }
    return 0;
}

}  // namespace varnel
