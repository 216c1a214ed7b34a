/*
 * Converts JSON into rule values and compares two values for the rules' equality operators.
 */
#include "rule_value.h"

namespace quorvel::db::rules {

// An object is not copied: the pointer refers to `json` but shares ownership with `owner`, so
// `json` must live inside what `owner` holds. Every number becomes a double.
Value fromJson(const Json& json, const Object& owner)
{
    switch (json.type()) {
    case Json::value_t::boolean:
        return {json.get<bool>()};
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return {json.get<double>()};
    case Json::value_t::string:
        return {json.get<std::string>()};
    case Json::value_t::object:
        return {Object(owner, &json)};
    // Arrays end up as null here, just like JSON null.
    default:
        return {nullptr};
    }
}

// The index test makes the std::get below valid. It also means that only two snapshots, patterns
// or lists throw; one against a string is simply unequal.
bool strictlyEqual(const Value& a, const Value& b)
{
    if (a.held.index() != b.held.index())
        return false;
    return std::visit(
        [&b](const auto& left) -> bool {
            using T = std::decay_t<decltype(left)>;
            const T& right = std::get<T>(b.held);
            if constexpr (std::is_same_v<T, std::nullptr_t>)
                return true;
            else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> || std::is_same_v<T, std::string>)
                return left == right;
            else if constexpr (std::is_same_v<T, Object>)
                return *left == *right;
            else if constexpr (std::is_same_v<T, Composite>)
                return false;
            else
                throw RuleError("these values cannot be compared");
        },
        a.held);
}

} // namespace quorvel::db::rules
