#pragma once

#include "data_view.h"
#include "rule_pattern.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::db::rules {

// A location of `data`, `newData` or `root`.
struct Snapshot {
    const DataView* view;
    Path path;
};

// What `val()` gives for a location with children: equal to nothing, and no
// operator takes it.
struct Composite {};

struct Value;
using List = std::shared_ptr<const std::vector<Value>>;
// `auth` and the objects inside it.
using Object = std::shared_ptr<const Json>;
using Regex = const RulePattern*;

struct Value {
    std::variant<std::nullptr_t, bool, double, std::string, Snapshot, Regex, List, Object, Composite> held;
};

// A rule that meets a type error or an impossible step (the parent of the
// root, a bad key) is false.
class RuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <typename T>
const T& as(const Value& value, const char* what)
{
    if (const T* held = std::get_if<T>(&value.held))
        return *held;
    throw RuleError(std::string("expected ") + what);
}

inline const std::string& asString(const Value& value)
{
    return as<std::string>(value, "a string");
}
inline double asNumber(const Value& value)
{
    return as<double>(value, "a number");
}
inline bool asBoolean(const Value& value)
{
    return as<bool>(value, "a boolean");
}

// A primitive or an object of `auth` as a value; objects keep `owner` alive.
Value fromJson(const Json& json, const Object& owner);

// `===` (and `==`, which converts nothing either): values of different
// types differ, an object equals an equal object.
bool strictlyEqual(const Value& a, const Value& b);

} // namespace quorvel::db::rules
