#include "sync/server_files.h"

#include <chrono>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/files.h"
#include "sync/http_client.h"
#include "sync/names.h"

namespace fs = std::filesystem;

namespace varnel {

namespace {

HttpResponse checkedGet(const std::string& url, const std::vector<std::string>& headers) {
    HttpResponse response = threadHttpClient().get(url, headers);
    if (response.status >= 400 && response.status <= 599) {
        throw std::runtime_error("HTTP " + std::to_string(response.status) + " for " + url);
    }
    return response;
}

std::optional<nlohmann::json> findResourcePack(const std::string& body) {
    nlohmann::json listing = nlohmann::json::parse(body);
    if ((listing.is_object() && listing.empty()) ||
        (listing.is_string() && listing.get_ref<const std::string&>().empty())) {
        return std::nullopt;
    }
    if (!listing.is_array()) {
        throw std::runtime_error("resource pack listing is no array");
    }
    for (const nlohmann::json& item : listing) {
        if (item.at("name") == std::string(RESOURCEPACK_NAME)) {
            return item;
        }
    }
    return std::nullopt;
}

using Micros = std::chrono::sys_time<std::chrono::microseconds>;

Micros parseModTime(std::string text) {
    if (text.size() > 26) {
        text = text.substr(0, 26) + "Z";
    }
    auto digits = [&](size_t at, size_t count) {
        int v = 0;
        for (size_t i = at; i < at + count; ++i) {
            if (i >= text.size() || text[i] < '0' || text[i] > '9') {
                throw std::runtime_error("bad mod_time " + text);
            }
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    auto expect = [&](size_t at, char c) {
        if (at >= text.size() || text[at] != c) {
            throw std::runtime_error("bad mod_time " + text);
        }
    };
    const int y = digits(0, 4);
    expect(4, '-');
    const int mo = digits(5, 2);
    expect(7, '-');
    const int d = digits(8, 2);
    expect(10, 'T');
    const int h = digits(11, 2);
    expect(13, ':');
    const int mi = digits(14, 2);
    expect(16, ':');
    const int s = digits(17, 2);
    expect(19, '.');
    if (text.size() < 22 || text.size() > 27 || text.back() != 'Z') {
        throw std::runtime_error("bad mod_time " + text);
    }
    const size_t fracDigits = text.size() - 21;
    int frac = digits(20, fracDigits);
    for (size_t i = fracDigits; i < 6; ++i) {
        frac *= 10;
    }
    const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(mo),
                                           std::chrono::day(d)};
    if (!date.ok() || h > 23 || mi > 59 || s > 60) {
        throw std::runtime_error("bad mod_time " + text);
    }
    return std::chrono::sys_days(date) + std::chrono::hours(h) + std::chrono::minutes(mi) +
           std::chrono::seconds(s) + std::chrono::microseconds(frac);
}

Micros localModTime(const fs::path& path) {
    return std::chrono::floor<std::chrono::microseconds>(
        std::chrono::file_clock::to_sys(fs::last_write_time(path)));
}

void refreshOnce(const std::string& url, const fs::path& folder, Logger& logger) {
    const fs::path serversDat = folder / "servers.dat";
    // The old list stays until the new one is complete, so an unreachable server does not
    // leave the game without one.
    writeFileAtomic(serversDat, checkedGet(url + "/servers.dat", {}).body);
    logger.updateLogText("Файл servers.dat обновлен");

    const std::optional<nlohmann::json> pack =
        findResourcePack(checkedGet(url + "/resourcepacks/", {"Accept: application/json"}).body);
    if (!pack) {
        return;
    }
    const fs::path local = folder / "resourcepacks" / pathFromUtf8(RESOURCEPACK_NAME);
    if (!fs::is_regular_file(local)) {
        return;
    }
    const std::string name(RESOURCEPACK_NAME);
    if (parseModTime(pack->at("mod_time").get<std::string>()) < localModTime(local)) {
        logger.updateLogText("Ресурпак " + name + " актуален");
        return;
    }
    // Removed first on purpose: when the fetch fails, the next attempt finds no local pack and
    // leaves it to the mirroring of resourcepacks, which fetches it as a missing file.
    fs::remove(local);
    writeFileAtomic(local, checkedGet(url + "/resourcepacks/" + name, {}).body);
    logger.updateLogText("Файл " + name + " обновлен");
}

}  // namespace

bool installOptions(const std::string& url, const fs::path& path_to_folder, Logger& logger) {
    const fs::path local = path_to_folder / "options.txt";
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        try {
            if (fs::is_regular_file(local)) {
                return true;
            }
            writeFileAtomic(local, checkedGet(url + "/options.txt", {}).body);
            logger.updateLogText("Файл options.txt загружен");
            return true;
        } catch (...) {
            logger.updateLogText("Проблемы с соединением");
        }
    }
    return false;
}

bool updateSyncedServerFiles(const std::string& url, const fs::path& path_to_folder,
                             Logger& logger) {
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        try {
            refreshOnce(url, path_to_folder, logger);
            return true;
        } catch (...) {
            logger.updateLogText("Проблемы с соединением");
        }
    }
    return false;
}

}  // namespace varnel
