#include "gamelib/download/tls_trust.h"

namespace varnel::gamelib {

void applyTrustStore(CURL* curl, const std::string& caBundle) {
    // Without a bundle libcurl's build-time store (the system one) stays in place.
    if (!caBundle.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.c_str());
    }
}

}  // namespace varnel::gamelib
