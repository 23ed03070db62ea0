#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace varnel::gamelib {

// Lenient reads of downloaded JSON: a missing key or a value of another type reads as nothing,
// and the caller decides whether that is an error.

// The member under key, or null when object is no object or lacks it.
inline const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    static const nlohmann::json none;
    if (!object.is_object()) {
        return none;
    }
    const auto it = object.find(key);
    return it != object.end() ? *it : none;
}

// The text of a string value; empty for anything else.
inline std::string text(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : "";
}

}  // namespace varnel::gamelib
