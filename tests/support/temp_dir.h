#pragma once

#include <filesystem>
#include <string>

namespace varnel::test {

// A fresh folder under the system temporary folder, removed with everything in it at scope
// exit. The name may be given a suffix (spaces, non-ASCII) to test paths that need quoting.
class TempDir {
  public:
    explicit TempDir(const std::string& suffix = "");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& relative) const;

  private:
    std::filesystem::path path_;
};

// Writes text to a file, creating its parent folders.
void writeText(const std::filesystem::path& path, const std::string& text);
// Reads a whole file; empty when it does not exist.
std::string readText(const std::filesystem::path& path);

// Sets an environment variable for the life of the object and restores it afterwards.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value);
    // Unsets the variable for the life of the object.
    explicit ScopedEnv(const char* name);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

}  // namespace varnel::test
