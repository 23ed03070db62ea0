/*
 * Decides whether a JSON rules array permits something on a given host with given features.
 * rulesAllow walks the array in order and asks ruleApplies about each object, which in turn asks
 * osMatches and featuresMatch. Malformed conditions count as not met, so such a rule is passed
 * over and leaves the answer as it was.
 */
#include "gamelib/rules.h"

#include <regex>

namespace varnel::gamelib {

namespace {

// A key that is absent sets no condition and holds; a value that is not a string fails.
bool textIs(const nlohmann::json& object, const char* key, const std::string& value) {
    const auto it = object.find(key);
    return it == object.end() || (it->is_string() && it->get<std::string>() == value);
}

bool osMatches(const nlohmann::json& os, const HostSystem& host) {
    if (!os.is_object()) {
        return false;
    }
    if (!textIs(os, "name", host.osName) || !textIs(os, "arch", host.arch)) {
        return false;
    }
    const auto version = os.find("version");
    if (version != os.end()) {
        if (!version->is_string()) {
            return false;
        }
        try {
            // regex_search accepts a match anywhere in the version, so a pattern such as "10" also
            // fits "6.10" unless it is anchored.
            return std::regex_search(host.osVersion, std::regex(version->get<std::string>()));
        } catch (const std::regex_error&) {
            return false;  // a pattern we cannot read matches nothing
        }
    }
    return true;
}

bool featuresMatch(const nlohmann::json& wanted, const Features& features) {
    if (!wanted.is_object()) {
        return false;
    }
    for (const auto& [name, value] : wanted.items()) {
        const auto it = features.find(name);
        const bool enabled = it != features.end() && it->second;
        if (!value.is_boolean() || value.get<bool>() != enabled) {
            return false;
        }
    }
    return true;
}

bool ruleApplies(const nlohmann::json& rule, const HostSystem& host, const Features& features) {
    if (rule.contains("os") && !osMatches(rule["os"], host)) {
        return false;
    }
    if (rule.contains("features") && !featuresMatch(rule["features"], features)) {
        return false;
    }
    return true;
}

}  // namespace

bool rulesAllow(const nlohmann::json& rules, const HostSystem& host, const Features& features) {
    if (rules.is_null() || (rules.is_array() && rules.empty())) {
        return true;
    }
    if (!rules.is_array()) {
        return false;
    }
    // With "allow" followed by "disallow" for os name "osx", a host named "osx" ends at false and
    // another stays at true.
    bool allowed = false;
    for (const auto& rule : rules) {
        if (!rule.is_object() || !ruleApplies(rule, host, features)) {
            continue;
        }
        const auto action = rule.find("action");
        if (action != rule.end() && *action == "allow") {
            allowed = true;
        } else if (action != rule.end() && *action == "disallow") {
            allowed = false;
        }
    }
    return allowed;
}

}  // namespace varnel::gamelib
