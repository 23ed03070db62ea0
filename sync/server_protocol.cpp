/*
 * Fetches documents, listings and files through the calling thread's client and turns replies into
 * checked values. Transport and checking are separate: the request functions deliver text or
 * parsed JSON, and the readers then test its shape and throw ProtocolError when it does not fit.
 * Timestamps stay text in a ListingEntry until parseModTime is called. Only getServerData retries;
 * elsewhere the first failure goes to the caller.
 */
#include "sync/server_protocol.h"

#include <chrono>

#include "common/json_truth.h"

namespace varnel {

namespace {

constexpr int DATA_ATTEMPTS = 5;

bool isFailureStatus(long status) {
    return status >= 400 && status <= 599;
}

}  // namespace

HttpStatusError::HttpStatusError(long status, const std::string& url)
    : HttpError("HTTP " + std::to_string(status) + " for " + url), status_(status) {}

// The status is left to the caller: a 404 comes back as an ordinary response, and getServerData
// parses its body like any other.
HttpResponse documentRequest(const std::string& url) {
    return threadHttpClient().get(url);
}

nlohmann::json listingRequest(const std::string& url) {
    HttpResponse response = threadHttpClient().get(url, {"Accept: application/json"});
    if (isFailureStatus(response.status)) {
        throw HttpStatusError(response.status, url);
    }
    // An empty or malformed body throws the JSON library's own parse error, which is not an
    // HttpError.
    return nlohmann::json::parse(response.body);
}

std::string fileRequest(const std::string& url) {
    HttpResponse response = threadHttpClient().get(url);
    if (isFailureStatus(response.status)) {
        throw HttpStatusError(response.status, url);
    }
    // The move is needed: a member of a local is not moved implicitly, and the body may be a whole
    // resource pack.
    return std::move(response.body);
}

std::optional<nlohmann::json> getServerData(const std::string& server_url) {
    std::optional<nlohmann::json> document;
    // Any document that parses ends the loop, even one that isSet then rejects, so only failed
    // requests and parse errors use up further attempts.
    for (int attempt = 0; attempt < DATA_ATTEMPTS && !document; ++attempt) {
        try {
            document = nlohmann::json::parse(documentRequest(server_url + "/data.json").body);
        } catch (...) {
            // Silently: the next attempt starts at once, and the caller reports the outcome.
        }
    }
    if (document && isSet(*document)) {
        return document;
    }
    return std::nullopt;
}

std::vector<ListingEntry> readMirrorListing(const nlohmann::json& body) {
    std::vector<ListingEntry> entries;
    // Tested before the type, so an unset body of whatever type is an empty listing and not an
    // error.
    if (!isSet(body)) {
        return entries;
    }
    if (!body.is_array()) {
        throw ProtocolError("a folder listing must be an array");
    }
    for (const auto& item : body) {
        // One bad entry fails the whole listing. Skipping it would shorten the list, and
        // mirrorOnce removes local entries the list lacks.
        if (!item.is_object()) {
            throw ProtocolError("a listing entry must be an object");
        }
        const auto name = item.find("name");
        const auto isDir = item.find("is_dir");
        if (name == item.end() || !name->is_string() || isDir == item.end() ||
            !isDir->is_boolean()) {
            throw ProtocolError("a listing entry needs a text name and a boolean is_dir");
        }
        ListingEntry entry{name->get<std::string>(), isDir->get<bool>(), std::nullopt};
        // Optional, and a value that is not text counts as absent; the mirroring does not use it.
        if (const auto modTime = item.find("mod_time");
            modTime != item.end() && modTime->is_string()) {
            entry.modTime = modTime->get<std::string>();
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<ListingEntry> readResourcePackLookup(const nlohmann::json& body,
                                                   std::string_view name) {
    // Narrower than the test in readMirrorListing: a null body falls through and throws. An empty
    // array passes the type check and ends at the final nullopt.
    if ((body.is_object() || body.is_string()) && !isSet(body)) {
        return std::nullopt;
    }
    if (!body.is_array()) {
        throw ProtocolError("a folder listing must be an array");
    }
    for (const auto& item : body) {
        // The key must be known to exist before item["name"], because that operator on a const
        // object does not allow a missing key. Entries after the first match are not checked, and
        // with duplicates the first one wins.
        if (!item.is_object() || !item.contains("name")) {
            throw ProtocolError("a listing entry must be an object with a name");
        }
        const auto& entryName = item["name"];
        if (!entryName.is_string() || entryName.get_ref<const std::string&>() != name) {
            continue;
        }
        ListingEntry entry{entryName.get<std::string>(), false, std::nullopt};
        if (const auto isDir = item.find("is_dir"); isDir != item.end() && isDir->is_boolean()) {
            entry.isDir = isDir->get<bool>();
        }
        if (const auto modTime = item.find("mod_time");
            modTime != item.end() && modTime->is_string()) {
            entry.modTime = modTime->get<std::string>();
        }
        return entry;
    }
    return std::nullopt;
}

std::int64_t parseModTime(std::string_view input) {
    std::string text(input);
    // 26 characters reach through the sixth fraction digit, so finer digits are cut, not rounded:
    // "2024-05-01T12:30:45.123456789Z" is read as "2024-05-01T12:30:45.123456Z".
    if (text.size() > 26) {
        text = text.substr(0, 26) + "Z";
    }
    const auto fail = [&]() -> ProtocolError {
        return ProtocolError("unreadable timestamp: " + std::string(input));
    };
    // Checks the range before reading, so a short text throws instead of running past its end.
    // Signs and spaces are refused too.
    const auto number = [&](size_t at, size_t count) {
        if (at + count > text.size()) {
            throw fail();
        }
        long long value = 0;
        for (size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                throw fail();
            }
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto literal = [&](size_t at, char c) {
        if (at >= text.size() || text[at] != c) {
            throw fail();
        }
    };
    const long long year = number(0, 4);
    literal(4, '-');
    const long long month = number(5, 2);
    literal(7, '-');
    const long long day = number(8, 2);
    literal(10, 'T');
    const long long hour = number(11, 2);
    literal(13, ':');
    const long long minute = number(14, 2);
    literal(16, ':');
    const long long second = number(17, 2);
    literal(19, '.');
    // Between the point and the final "Z": one to six digits, and nothing else after the "Z".
    if (text.size() < 22 || text.back() != 'Z') {
        throw fail();
    }
    // 21 is the twenty characters through the point plus the "Z". The length test above must come
    // first, or this unsigned subtraction could wrap.
    const size_t fractionDigits = text.size() - 21;
    if (fractionDigits > 6) {
        throw fail();
    }
    long long micros = number(20, fractionDigits);
    // Scales the fraction to six digits: ".5" is read as 5 and multiplied five times to 500000.
    for (size_t i = fractionDigits; i < 6; ++i) {
        micros *= 10;
    }
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(static_cast<int>(year)),
                              std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    // ok() refuses dates such as 2023-02-29. The time fields need their own limits, since the sum
    // below would carry hour 24 into the next day; a leap second of 60 is refused.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
        throw fail();
    }
    // Counts from 1970-01-01 UTC, so "1970-01-02T00:00:00.5Z" gives 86400500000 and earlier
    // instants are negative.
    const auto instant =
        sys_days(date) + hours(hour) + minutes(minute) + seconds(second) + microseconds(micros);
    return duration_cast<microseconds>(instant.time_since_epoch()).count();
}

}  // namespace varnel
