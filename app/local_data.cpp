/*
 * Keeps the launcher's small record between runs as a JSON file in the data directory. readJSON
 * starts from defaults, lays the usable stored values over them and saves again when something had
 * to be replaced; a file that cannot be parsed is renamed first so its content survives. Saving
 * goes through formatLocalData, whose output has to satisfy the type checks that readJSON makes on
 * the next start.
 */
#include "app/local_data.h"

#include <openssl/rand.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "common/files.h"
#include "common/json_truth.h"
#include "platform/data_dir.h"

namespace fs = std::filesystem;

namespace varnel {

namespace {

#ifdef _WIN32
const std::string LINE_BREAK = "\r\n";
#else
const std::string LINE_BREAK = "\n";
#endif

// Invalid UTF-8 is replaced with U+FFFD instead of throwing, so one bad byte in a nickname cannot
// stop the save.
std::string quoted(const std::string& text) {
    // Only the quote, the backslash and control characters are escaped; the rest, non-ASCII
    // included, is written as itself.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string floatText(double value) {
    // A value that JSON cannot hold would make the file unreadable for the next start.
    if (!std::isfinite(value)) {
        value = 0.0;
    }
    char buffer[64];
    // Gives the shortest digits that read back to the same double, whatever the locale.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // takeFloat accepts only JSON floats, so 5 must be written as 5.0 or the next start would
    // discard it; 1e+20 already reads as a float and stays.
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

void printLine(const std::string& line) {
    std::cout << line << std::endl;
}

// A name beside the file that no earlier kept copy has: local_data.json.broken-<UTC time>.
fs::path keptName(const fs::path& file) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    const std::string base = pathToUtf8(file.filename()) + ".broken-" + stamp;
    // The first try is the plain stamped name; if another file was set aside within the same
    // second, the next tries end in -2, -3 and so on.
    for (int n = 1;; ++n) {
        fs::path candidate =
            file.parent_path() / pathFromUtf8(n == 1 ? base : base + "-" + std::to_string(n));
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link counts as a taken name, not a
        // free one.
        const fs::file_status status = fs::symlink_status(candidate, ec);
        if (status.type() == fs::file_type::not_found) {
            return candidate;
        }
        // Type none means the status query itself failed. The limit keeps the loop finite: at the
        // 1001st taken name it throws, and keepAside reports it.
        if (status.type() == fs::file_type::none || n > 1000) {
            throw std::runtime_error("no free name to keep " + pathToUtf8(file));
        }
    }
}

// Moves a file that cannot be used out of the way, so that writing the defaults does not
// destroy what it held (the player's uuid above all). False when it could not be moved.
bool keepAside(const fs::path& file, const std::string& why) {
    try {
        const fs::path kept = keptName(file);
        fs::rename(file, kept);
        printLine("Err reading JSON: " + why + "; kept as " + pathToUtf8(kept.filename()));
        return true;
    } catch (const std::exception& e) {
        printLine("Err reading JSON: " + why + "; cannot keep it aside: " + e.what());
        return false;
    }
}

// Each call makes a new uuid, so the record must be saved for the player to keep the same one on
// the next start.
LocalData defaults() {
    LocalData data;
    data.uuid = newUuid();
    return data;
}

// Takes one stored text when it is present, non-empty and a string; false otherwise.
bool takeText(const nlohmann::json& object, const char* key, std::string& field) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string() || !isSet(*it)) {
        return false;
    }
    field = it->get<std::string>();
    return true;
}

bool takeFloat(const nlohmann::json& object, const char* key, double& field) {
    const auto it = object.find(key);
    // A stored integer such as 5 is refused too, although it is a number.
    if (it == object.end() || !it->is_number_float() || !isSet(*it)) {
        return false;
    }
    const double value = it->get<double>();
    if (!std::isfinite(value)) {
        return false;
    }
    field = value;
    return true;
}

}  // namespace

std::string newUuid() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw std::runtime_error("no random source for a new uuid");
    }
    // Sets version 4 in the high half of byte 6 and the variant in the top two bits of byte 8:
    // 0xff becomes 0x4f and 0xbf. The other 122 bits stay random.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // Hyphens before these bytes give the 8-4-4-4-12 grouping: 32 digits and 4 hyphens, 36
        // characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

std::string getAppdataPath() {
    const auto dir = dataDirectory();
    return dir ? pathToUtf8(*dir) : std::string();
}

// Keys are written out by hand, so a new field has to be added both here and in readJSON, and only
// the last entry goes without a comma.
std::string formatLocalData(const LocalData& data, const std::string& lineBreak) {
    const std::string indent = "    ";
    std::string text = "{" + lineBreak;
    text += indent + "\"last_nickname\": " + quoted(data.last_nickname) + "," + lineBreak;
    text += indent + "\"uuid\": " + quoted(data.uuid) + "," + lineBreak;
    text += indent + "\"last_check\": " + floatText(data.last_check) + "," + lineBreak;
    text += indent + "\"last_version\": " + quoted(data.last_version) + "," + lineBreak;
    text += indent + "\"last_mc_version\": " + quoted(data.last_mc_version) + lineBreak;
    text += "}";
    return text;
}

void saveJSON(const LocalData& data) {
    try {
        const auto dir = dataDirectory();
        if (!dir) {
            // Caught just below, so an unknown directory is printed like any other failed save.
            throw std::runtime_error("the data directory is unknown (APPDATA is not set)");
        }
        fs::create_directories(*dir);
        writeFileAtomic(*dir / LOCAL_DATA_FILE, formatLocalData(data, LINE_BREAK));
    } catch (const std::exception& e) {
        printLine(std::string("Err saving JSON: ") + e.what());
    }
}

LocalData readJSON() {
    LocalData data = defaults();
    const auto dir = dataDirectory();
    if (!dir) {
        saveJSON(data);  // reports why nothing can be kept
        return data;
    }
    const fs::path file = *dir / LOCAL_DATA_FILE;
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    // Only a file known to be missing is created outright. Any other status, an error included,
    // goes on to the read, so a file that may exist is not overwritten unexamined.
    if (status.type() == fs::file_type::not_found) {
        saveJSON(data);
        return data;
    }

    nlohmann::json stored;
    std::string problem;
    try {
        std::string text = readFile(file);
        // An editor may have saved it with a byte-order mark; the content is still good.
        if (text.starts_with("\xEF\xBB\xBF")) {
            text.erase(0, 3);
        }
        stored = nlohmann::json::parse(text);
        if (!stored.is_object()) {
            problem = "not a JSON object";
        }
    } catch (const std::exception& e) {
        problem = e.what();
    }
    if (!problem.empty()) {
        // If the bad file could not be moved, nothing is saved, since that would overwrite it;
        // this run then goes on with defaults held in memory only.
        if (keepAside(file, problem)) {
            saveJSON(data);
        }
        return data;
    }

    bool replaced = false;
    // The |= operator evaluates its right side each time; with || the first failure would skip the
    // remaining fields.
    replaced |= !takeText(stored, "last_nickname", data.last_nickname);
    replaced |= !takeText(stored, "uuid", data.uuid);
    replaced |= !takeFloat(stored, "last_check", data.last_check);
    replaced |= !takeText(stored, "last_version", data.last_version);
    replaced |= !takeText(stored, "last_mc_version", data.last_mc_version);
    // A replaced uuid has to reach the disk, or the next start would make another. The rewrite
    // holds only the five known keys, so extra ones in the file are dropped.
    if (replaced) {
        saveJSON(data);
    }
    return data;
}

}  // namespace varnel
