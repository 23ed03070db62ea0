#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "gamelib/host.h"

namespace varnel::gamelib {

// Launcher features that argument rules ask about; a name not in the map is off.
using Features = std::map<std::string, bool>;

// Evaluates a "rules" array the way the version formats define it: no rules allow; otherwise
// the answer starts as disallow and every rule whose conditions all hold (os name, arch,
// version regex, features) sets it to its action, so the last matching rule wins.
bool rulesAllow(const nlohmann::json& rules, const HostSystem& host, const Features& features);

}  // namespace varnel::gamelib
