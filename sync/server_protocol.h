#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sync/http_client.h"

namespace varnel {

// A final status from 400 to 599 where the request kind checks the status.
class HttpStatusError : public HttpError {
  public:
    HttpStatusError(long status, const std::string& url);
    long status() const { return status_; }

  private:
    long status_;
};

// A body that does not have the shape the reader needs (a listing that is no array, an entry
// without a name, a timestamp that cannot be read).
class ProtocolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The request kinds of the distribution server, made on the calling thread's client. Each
// throws HttpError when the request does not complete.
//
// Document request: plain GET; the status is not looked at.
HttpResponse documentRequest(const std::string& url);
// Listing request: GET with "Accept: application/json"; 400-599 throws HttpStatusError; the body
// is parsed as JSON (nlohmann::json::parse_error when it is none).
nlohmann::json listingRequest(const std::string& url);
// File request: plain GET; 400-599 throws HttpStatusError; the whole body.
std::string fileRequest(const std::string& url);

// The server data document: up to five document requests for "{server_url}/data.json", the
// first body that parses as JSON is kept whatever the status; returns it when it is set,
// nothing otherwise. Logs nothing.
std::optional<nlohmann::json> getServerData(const std::string& server_url);

// One entry of a folder listing.
struct ListingEntry {
    std::string name;  // a folder's name ends in "/"
    bool isDir = false;
    std::optional<std::string> modTime;  // the raw mod_time text, when the server sent one
};

// A listing as the mirroring reads it: an unset body (null, false, 0, "", [], {}) is an empty
// folder; anything else must be an array of objects each with a string "name" and a boolean
// "is_dir", else ProtocolError. Every entry is returned, in the server's order; filtering of
// names is the caller's.
std::vector<ListingEntry> readMirrorListing(const nlohmann::json& body);

// A listing as the lookup of one named entry reads it: the body must be an array ({} and ""
// count as empty); entries are examined in order up to the first whose "name" equals name
// exactly, and each one examined before it must be an object with a "name". Returns that entry
// or nothing; throws ProtocolError for any other body.
std::optional<ListingEntry> readResourcePackLookup(const nlohmann::json& body,
                                                   std::string_view name);

// Reads a listing timestamp ("2024-05-01T10:20:30.123456Z"): longer texts are cut to 26
// characters plus "Z", then one to six fraction digits and the final "Z" are required. Returns
// microseconds since the Unix epoch, UTC; throws ProtocolError.
std::int64_t parseModTime(std::string_view text);

}  // namespace varnel
