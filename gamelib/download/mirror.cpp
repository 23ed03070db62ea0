#include <string>
#include <string_view>

#include "common/launcher_values.h"
#include "gamelib/download/downloader.h"

namespace varnel::gamelib {

std::string mirrorUrl(std::string_view upstreamUrl) {
    std::string mirror = upstreamMirror();
    while (!mirror.empty() && mirror.back() == '/') {
        mirror.pop_back();
    }
    if (mirror.empty()) {
        return std::string(upstreamUrl);
    }
    // Idempotent, so a URL rewritten once (for instance by a caller that logs it) is not
    // rewritten into {mirror}/{mirror host}/HOST/PATH the second time.
    if (upstreamUrl.size() > mirror.size() && upstreamUrl.starts_with(mirror) &&
        upstreamUrl[mirror.size()] == '/') {
        return std::string(upstreamUrl);
    }
    constexpr std::string_view SCHEME = "https://";
    if (upstreamUrl.size() <= SCHEME.size() || upstreamUrl[SCHEME.size()] == '/') {
        return std::string(upstreamUrl);
    }
    for (std::size_t i = 0; i < SCHEME.size(); ++i) {
        const char c = upstreamUrl[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != SCHEME[i]) {
            // Only HTTPS upstreams are mirrored; anything else is refused later by the
            // HTTPS-only transfer rules rather than quietly turned into a mirror request.
            return std::string(upstreamUrl);
        }
    }
    return mirror + "/" + std::string(upstreamUrl.substr(SCHEME.size()));
}

}  // namespace varnel::gamelib
