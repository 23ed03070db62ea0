#pragma once

#include <filesystem>
#include <optional>

namespace varnel {

// The folder that holds everything the launcher keeps: APPDATA joined with ".varnel_launcher".
// Without APPDATA: nothing on Windows; elsewhere the per-user data folder ($XDG_DATA_HOME, else
// ~/.local/share) stands in for it. Read from the environment at every call; nothing is created.
std::optional<std::filesystem::path> dataDirectory();

}  // namespace varnel
