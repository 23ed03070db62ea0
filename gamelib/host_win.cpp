/*
 * Describes a Windows machine to the rest of the library and picks the default game folder under
 * APPDATA. The architecture is fixed when compiling, while the system version is asked from ntdll
 * at run time and stays empty if that fails.
 */
#include <windows.h>

#include <string>

#include "common/files.h"
#include "common/launcher_values.h"
#include "gamelib/gamelib.h"
#include "gamelib/host.h"

namespace varnel::gamelib {

namespace {

// GetVersionEx reports what the manifest claims; the kernel's own call tells the truth.
std::string windowsVersion() {
    using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
    // ntdll is mapped into every Windows process, so a plain handle is enough and there is nothing
    // to free.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) {
        return {};
    }
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (rtlGetVersion == nullptr) {
        return {};
    }
    RTL_OSVERSIONINFOW info{};
    // The call expects the structure's size to be set beforehand.
    info.dwOSVersionInfoSize = sizeof(info);
    if (rtlGetVersion(&info) != 0) {
        return {};
    }
    // Major and minor only: 10 and 0 give "10.0", without the build number.
    return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion);
}

}  // namespace

HostSystem hostSystem() {
    HostSystem host;
    host.osName = "windows";
    host.arch = buildArch();
    host.osVersion = windowsVersion();
    if (host.arch == std::string("x86_64")) {
        host.runtimePlatform = "windows-x64";
    } else if (host.arch == std::string("x86")) {
        host.runtimePlatform = "windows-x86";
    } else if (host.arch == std::string("arm64")) {
        host.runtimePlatform = "windows-arm64";
    }
    // A colon would clash with the one after a drive letter.
    host.classpathSeparator = ';';
    host.runtimeJava = "bin/javaw.exe";
    host.pathJava = "java";
    return host;
}

std::string defaultGameDirectory() {
    std::string appData;
    if (!readEnvironment("APPDATA", appData)) {
        appData = ".";
    }
    return pathToUtf8(pathFromUtf8(appData) / ".minecraft");
}

}  // namespace varnel::gamelib
