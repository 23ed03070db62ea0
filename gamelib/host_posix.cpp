/*
 * Describes a macOS or Linux machine to the rest of the library and picks the default game folder
 * under the home directory. The system name and Java layout are fixed when compiling; the kernel
 * release is read at run time.
 */
#include <sys/utsname.h>

#include <cstdlib>
#include <string>

#include "common/files.h"
#include "gamelib/gamelib.h"
#include "gamelib/host.h"

namespace varnel::gamelib {

HostSystem hostSystem() {
    HostSystem host;
    host.arch = buildArch();
    struct utsname names {};
    // If uname fails, osVersion stays empty and the rest is still filled in.
    if (uname(&names) == 0) {
        host.osVersion = names.release;
    }
#ifdef __APPLE__
    host.osName = "osx";
    host.runtimePlatform = host.arch == std::string("arm64") ? "mac-os-arm64" : "mac-os";
    host.runtimeJava = "jre.bundle/Contents/Home/bin/java";
#else
    host.osName = "linux";
    // An arm64 Linux build matches neither branch, so runtimePlatform stays empty and the
    // installer skips its Java step.
    if (host.arch == std::string("x86_64")) {
        host.runtimePlatform = "linux";
    } else if (host.arch == std::string("x86")) {
        host.runtimePlatform = "linux-i386";
    }
    host.runtimeJava = "bin/java";
#endif
    host.classpathSeparator = ':';
    host.pathJava = "java";
    return host;
}

std::string defaultGameDirectory() {
    const char* home = std::getenv("HOME");
    // Without HOME the result is relative to the working directory.
    std::filesystem::path base = home != nullptr ? std::filesystem::path(home) : ".";
#ifdef __APPLE__
    return pathToUtf8(base / "Library" / "Application Support" / "minecraft");
#else
    return pathToUtf8(base / ".minecraft");
#endif
}

}  // namespace varnel::gamelib
