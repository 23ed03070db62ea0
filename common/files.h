#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace varnel {

// Paths hold UTF-8 text in our strings; these keep the conversion in one place, which matters
// on Windows where std::filesystem::path is UTF-16 and the narrow constructor uses the ANSI page.
std::filesystem::path pathFromUtf8(std::string_view text);
std::string pathToUtf8(const std::filesystem::path& path);

// Every temporary file the launcher writes carries this marker in its name, so listings can
// leave such files out and a crash leftover can be recognised and removed.
inline constexpr std::string_view TEMP_MARKER = ".varnel-part";

// True for a name made by temporaryPathFor (the file's own name, not a path).
bool isTemporaryName(std::string_view fileName);

// A fresh temporary name in the same folder as target, for writing before a rename.
std::filesystem::path temporaryPathFor(const std::filesystem::path& target);

// Writes bytes to target atomically: a temporary file in the same folder is written, flushed
// and renamed over target. The folder must exist. Throws std::filesystem::filesystem_error or
// std::runtime_error with a message; on failure target is untouched and nothing is left behind.
void writeFileAtomic(const std::filesystem::path& target, std::string_view bytes);

// Reads a whole file into memory; throws std::runtime_error when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Removes temporary files left in folder by an interrupted write (not recursive). Returns how
// many were removed; failures are ignored, a later run tries again.
int removeTemporaryLeftovers(const std::filesystem::path& folder);

}  // namespace varnel
