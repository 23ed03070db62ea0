#include "gamelib/download/tls_trust.h"

namespace varnel::gamelib {

void applyTrustStore(CURL* curl, const std::string& caBundle) {
    if (!caBundle.empty()) {
        // The bundle replaces the store, so the native store must stay off.
        curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.c_str());
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, 0L);
    } else {
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
}

}  // namespace varnel::gamelib
