/*
 * Turns a decoded request path into an answer: a JSON listing for a folder, a path to stream for a
 * regular file, or an error text. The path is first split and checked part by part, then its parts
 * are tested against the same hidden-name rule the listing uses, and only then is the disk
 * touched. File contents are not read here; the caller opens the returned path. No state is kept
 * between calls, so each answer shows the folder as it is at that moment.
 */
#include "tools/distribution_server/site.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "common/files.h"

namespace fs = std::filesystem;

namespace varnel::site {

// "/mods//a.jar" splits into "", "mods", "" and "a.jar"; empty parts are skipped, giving
// mods/a.jar. "/" gives an empty path, which is the root itself and not a refusal.
std::optional<fs::path> relativeFor(std::string_view decodedPath) {
    fs::path relative;
    size_t pos = 0;
    while (pos <= decodedPath.size()) {
        const size_t slash = decodedPath.find('/', pos);
        const size_t end = slash == std::string_view::npos ? decodedPath.size() : slash;
        const std::string_view part = decodedPath.substr(pos, end - pos);
        if (!part.empty()) {
            // The explicit length 3 keeps the NUL in the search set; as a plain C string the set
            // would end before it.
            if (part == "." || part == ".." ||
                part.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) {
                return std::nullopt;
            }
            relative /= pathFromUtf8(part);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        pos = slash + 1;
    }
    return relative;
}

std::string utcMicros(fs::file_time_type time) {
    const auto system = std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::file_clock::to_sys(time));
    // floor, not truncation, keeps the fraction non-negative before 1970: -0.25 s becomes second
    // -1 plus 750000 microseconds.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(system);
    const auto micros = (system - seconds).count();
    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    char text[96];
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text, sizeof text, "%s.%06lldZ", date, static_cast<long long>(micros));
    return text;
}

namespace {

bool hidden(const std::string& name) {
    return name.starts_with(".") || isTemporaryName(name);
}

std::string listing(const fs::path& folder) {
    struct Entry {
        std::string name;
        bool dir;
        fs::file_time_type time;
    };
    std::vector<Entry> entries;
    // The iterator throws when the folder cannot be opened; answer() turns that into status 500.
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = pathToUtf8(entry.path().filename());
        if (hidden(name)) {
            continue;
        }
        std::error_code ec;
        const bool dir = entry.is_directory(ec);
        // The slash is part of the name before sorting, so "a.txt" comes before the folder "a/"
        // ('.' is 0x2E, '/' is 0x2F).
        entries.push_back({dir ? name + "/" : std::move(name), dir, entry.last_write_time(ec)});
    }
    // Plain text order: cheap, and the same on every platform.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    nlohmann::json out = nlohmann::json::array();
    for (const auto& entry : entries) {
        out.push_back(
            {{"name", entry.name}, {"is_dir", entry.dir}, {"mod_time", utcMicros(entry.time)}});
    }
    return out.dump();
}

}  // namespace

Answer answer(const fs::path& root, std::string_view decodedPath) {
    Answer result;
    result.body = "not found";
    const auto relative = relativeFor(decodedPath);
    if (!relative) {
        return result;
    }
    // One hidden part hides everything beneath it: /mods/.cache/x gets the same 404 as a missing
    // file.
    for (const auto& part : *relative) {
        if (hidden(pathToUtf8(part))) {
            return result;
        }
    }
    const fs::path target = root / *relative;
    std::error_code ec;
    try {
        if (fs::is_directory(target, ec)) {
            result.status = 200;
            result.contentType = "application/json";
            result.body = listing(target);
            return result;
        }
        if (fs::is_regular_file(target, ec)) {
            result.status = 200;
            result.contentType =
                target.extension() == ".json" ? "application/json" : "application/octet-stream";
            // Drops the "not found" text set at the start.
            result.body.clear();
            result.file = target;
            return result;
        }
    } catch (const std::exception& e) {
        result.status = 500;
        result.body = std::string("cannot read: ") + e.what();
    }
    return result;
}

}  // namespace varnel::site
