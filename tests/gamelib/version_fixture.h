/*
 * Supplies the version files, host descriptions and library entries that several tests share. The
 * functions are inline because more than one source file includes them, and linking would
 * otherwise find duplicate definitions.
 */
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "gamelib/host.h"
#include "tests/support/temp_dir.h"

namespace varnel::gamelib {

// Puts a version JSON where an install leaves it: versions/<id>/<id>.json.
inline void writeVersion(const std::filesystem::path& gameDirectory, const nlohmann::json& v) {
    // The id names both the folder and the file, so at() throwing on a JSON without one is better
    // than writing to a wrong place.
    const auto id = v.at("id").get<std::string>();
    test::writeText(gameDirectory / "versions" / id / (id + ".json"), v.dump(2));
}

inline HostSystem linuxHost() {
    HostSystem h;
    h.osName = "linux";
    h.arch = "x86_64";
    h.osVersion = "6.1.0";
    h.runtimePlatform = "linux";
    h.classpathSeparator = ':';
    h.runtimeJava = "bin/java";
    h.pathJava = "java";
    return h;
}

inline HostSystem windowsHost() {
    HostSystem h;
    h.osName = "windows";
    h.arch = "x86_64";
    h.osVersion = "10.0";
    h.runtimePlatform = "windows-x64";
    h.classpathSeparator = ';';
    h.runtimeJava = "bin/javaw.exe";
    h.pathJava = "java";
    return h;
}

inline nlohmann::json artifactLibrary(const std::string& name, const std::string& path) {
    return {{"name", name},
            {"downloads",
             {{"artifact",
               {{"path", path},
                {"url", "https://libraries.minecraft.net/" + path},
                {"sha1", std::string(40, 'a')},
                {"size", 1}}}}}};
}

}  // namespace varnel::gamelib
