#pragma once

#include "rule_value.h"

#include <span>
#include <string_view>

namespace quorvel::db::rules {

// What a method or a property is called on.
enum class Receiver { String, Snapshot };

// A method of strings or snapshots (`newData.hasChild('id')`), or with no
// argument list a property (`name.length`).
struct Method {
    std::string_view name;
    Receiver receiver;
    bool property;
    std::size_t minArguments;
    std::size_t maxArguments;
    Value (*call)(const Value& self, std::span<const Value> arguments);
};

// The row for `name` called on `self`; throws RuleError when there is none.
const Method& findMethod(std::string_view name, const Value& self, bool property);

// True when some row could take this call: checked once, when the rules load.
bool knownMethod(std::string_view name, bool property, std::size_t arguments);

} // namespace quorvel::db::rules
