#pragma once

#include <string>

namespace varnel {

// What the launcher remembers between runs, in the order of the file.
struct LocalData {
    std::string last_nickname;
    std::string uuid;
    double last_check = 0.0;
    std::string last_version = "0.0.0";
    std::string last_mc_version = "0.0.0";
};

inline constexpr const char* LOCAL_DATA_FILE = "local_data.json";

// The data directory as UTF-8 text; empty when it cannot be formed. Checks and creates nothing.
std::string getAppdataPath();

// Reads local_data.json, taking each stored value that is present, set and of the right type;
// anything else is replaced by its default and the file rewritten. Never fails: a missing file
// is created with defaults, and an unreadable one is first kept beside it under a new name.
LocalData readJSON();

// Writes the whole record; a failure is only printed ("Err saving JSON: ...") on stdout.
void saveJSON(const LocalData& data);

// The exact file text for a record, with the given line break.
std::string formatLocalData(const LocalData& data, const std::string& lineBreak);

// A random (version 4) UUID in lower-case text form.
std::string newUuid();

}  // namespace varnel
