#pragma once

#include <nlohmann/json.hpp>

namespace varnel {

// A JSON value counts as set unless it is false, null, zero, an empty text, an empty array or
// an empty object.
template <class Json>
bool isSet(const Json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            return false;
        case nlohmann::json::value_t::boolean:
            return value.template get<bool>();
        case nlohmann::json::value_t::number_integer:
            return value.template get<long long>() != 0;
        case nlohmann::json::value_t::number_unsigned:
            return value.template get<unsigned long long>() != 0;
        case nlohmann::json::value_t::number_float:
            return value.template get<double>() != 0.0;
        case nlohmann::json::value_t::string:
            // nlohmann's empty() treats a string as a scalar, so ask the string itself.
            return !value.template get_ref<const typename Json::string_t&>().empty();
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
        case nlohmann::json::value_t::binary:
            return !value.empty();
    }
    return false;
}

}  // namespace varnel
