/*
 * String rules used by the mirroring and the overlay, with no disk access and no state.
 * comparisonName and rmPrefixNTxt both cut where lastExtensionAt points, so a change to the
 * extension rule alters what both of them match and remove.
 */
#include "sync/names.h"

#include "common/files.h"

namespace varnel {

bool isPlainEntryName(std::string_view name) {
    if (!name.empty() && name.back() == '/') {
        name.remove_suffix(1);
    }
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    // The explicit length 4 keeps the NUL in the set; a view of the bare literal would end before
    // it.
    if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) {
        return false;
    }
    return !isTemporaryName(name);
}

std::string_view::size_type lastExtensionAt(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return dot;
    }
    // ".txt" has its first other character at 1, behind the dot at 0, so it has no extension;
    // "a.txt" gives 0 < 1 and returns 1.
    const auto other = name.find_first_not_of('.');
    return other < dot ? dot : std::string_view::npos;
}

std::string comparisonName(std::string_view name) {
    if (name.find(".txt") == std::string_view::npos) {
        return std::string(name);
    }
    const auto slash = name.rfind('/');
    const auto tailStart = slash == std::string_view::npos ? 0 : slash + 1;
    // "a.txt.bak" becomes "a.txt"; "x.txt/" has an empty tail and stays whole.
    const auto dot = lastExtensionAt(name.substr(tailStart));
    if (dot == std::string_view::npos) {
        return std::string(name);
    }
    return std::string(name.substr(0, tailStart + dot));
}

std::string addPrefix(std::string_view name) {
    std::string out(SKIP_PREFIX);
    out += name;
    return out;
}

std::string rmPrefixNTxt(std::string_view name) {
    const auto dot = lastExtensionAt(name);
    if (dot != std::string_view::npos && name.substr(dot) == ".txt") {
        name = name.substr(0, dot);
    }
    if (name.starts_with(SKIP_PREFIX)) {
        name.remove_prefix(SKIP_PREFIX.size());
    }
    return std::string(name);
}

}  // namespace varnel
