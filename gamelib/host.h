#pragma once

#include <string>

namespace varnel::gamelib {

// What the version formats ask about the machine the game runs on.
struct HostSystem {
    std::string osName;           // rule name: "windows", "linux" or "osx"
    std::string arch;             // "x86_64", "x86", "arm64" or another machine name
    std::string osVersion;        // matched by the rules' os.version regex
    std::string runtimePlatform;  // key of the Java runtime index; empty when it has none
    char classpathSeparator = ':';
    std::string runtimeJava;  // the Java executable inside an installed runtime folder
    std::string pathJava;     // the Java looked up in the search path when no runtime is there
};

// The machine this launcher runs on.
HostSystem hostSystem();

// The processor architecture the launcher was built for, which is the one of the Java it starts.
constexpr const char* buildArch() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
    return "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#else
    return "unknown";
#endif
}

}  // namespace varnel::gamelib
