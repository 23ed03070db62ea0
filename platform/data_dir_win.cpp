/*
 * Places the launcher's data folder under APPDATA, treating an unset and an empty variable alike
 * as no folder.
 */
#include "common/files.h"
#include "common/launcher_values.h"
#include "platform/data_dir.h"

namespace varnel {

std::optional<std::filesystem::path> dataDirectory() {
    std::string appdata;
    if (!readEnvironment("APPDATA", appdata) || appdata.empty()) {
        return std::nullopt;
    }
    return pathFromUtf8(appdata) / ".varnel_launcher";
}

}  // namespace varnel
