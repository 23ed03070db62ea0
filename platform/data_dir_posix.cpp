#include "common/files.h"
#include "common/launcher_values.h"
#include "platform/data_dir.h"

namespace varnel {

namespace {

// The per-user data folder of the XDG layout, which plays the part of the roaming
// application-data folder here. Relative values are not valid there and are ignored.
std::optional<std::filesystem::path> userDataFolder() {
    std::string value;
    if (readEnvironment("XDG_DATA_HOME", value) && !value.empty() && value.front() == '/') {
        return pathFromUtf8(value);
    }
    if (readEnvironment("HOME", value) && !value.empty()) {
        return pathFromUtf8(value) / ".local" / "share";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> dataDirectory() {
    std::string appdata;
    std::optional<std::filesystem::path> base;
    if (readEnvironment("APPDATA", appdata) && !appdata.empty()) {
        base = pathFromUtf8(appdata);
    } else {
        base = userDataFolder();
    }
    if (!base) {
        return std::nullopt;
    }
    return *base / ".varnel_launcher";
}

}  // namespace varnel
