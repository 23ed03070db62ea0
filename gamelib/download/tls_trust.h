#pragma once

#include <string>

#include <curl/curl.h>

namespace varnel::gamelib {

// Sets which certificates a transfer trusts: the given PEM bundle alone when it is not empty,
// otherwise the platform's usual store.
void applyTrustStore(CURL* curl, const std::string& caBundle);

}  // namespace varnel::gamelib
