/*
 * Implements the methods and properties that rules may use on strings and snapshots, and finds
 * them through one table. The parser asks knownMethod whether a name can take a number of
 * arguments; evaluation asks findMethod for the row that fits the receiver and calls its function.
 * The functions lean on this and take the receiver's type and the argument count for granted.
 * Snapshot methods either move along a path without reading or read a node through the view, and a
 * RuleError from any of them ends the evaluation.
 */
#include "rule_methods.h"

#include "common/database_path.h"

#include <algorithm>
#include <cctype>

namespace quorvel::db::rules {
namespace {

using Arguments = std::span<const Value>;

// findMethod has already matched the receiver's type. A call that went round it with another type
// would throw std::bad_variant_access instead of a RuleError.
const std::string& self(const Value& value)
{
    return std::get<std::string>(value.held);
}

const Snapshot& snapshot(const Value& value)
{
    return std::get<Snapshot>(value.held);
}

// Lengths count UTF-16 code units, as script strings (and the application's
// own checks) do: a character beyond the basic plane counts twice.
Value length(const Value& value, Arguments)
{
    double units = 0;
    for (const unsigned char byte : self(value)) {
        // Counts each UTF-8 lead byte and skips continuation bytes; a lead byte from 0xF0 up opens
        // a four-byte character and adds a second unit. One ASCII letter, one two-byte and one
        // four-byte character give 1 + 1 + 2 = 4.
        if ((byte & 0xC0) != 0x80)
            ++units;
        if (byte >= 0xF0)
            ++units;
    }
    return {units};
}

Value contains(const Value& value, Arguments arguments)
{
    return {self(value).find(asString(arguments[0])) != std::string::npos};
}

Value beginsWith(const Value& value, Arguments arguments)
{
    return {self(value).starts_with(asString(arguments[0]))};
}

Value endsWith(const Value& value, Arguments arguments)
{
    return {self(value).ends_with(asString(arguments[0]))};
}

// Every occurrence, as the rules language defines replace().
Value replace(const Value& value, Arguments arguments)
{
    const std::string& from = asString(arguments[0]);
    const std::string& to = asString(arguments[1]);
    std::string text = self(value);
    // An empty string is found at every position, so the loop below would not end.
    if (from.empty())
        return {std::move(text)};
    // The search goes on after the inserted text, so a replacement that contains from is not
    // replaced again: 'aa' with 'a' replaced by 'aa' becomes 'aaaa' and stops.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return {std::move(text)};
}

template <int (*Convert)(int)>
Value convertCase(const Value& value, Arguments)
{
    // ASCII letters only: other characters keep their case.
    std::string text = self(value);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x80)
            c = static_cast<char>(Convert(static_cast<unsigned char>(c)));
    return {std::move(text)};
}

Value matches(const Value& value, Arguments arguments)
{
    return {as<Regex>(arguments[0], "a regular expression")->search(self(value))};
}

// The argument may name several levels, and all its keys are appended: from users, 'ann/age' leads
// to users/ann/age. A path without keys is refused, so the result lies below the snapshot.
Path childPath(const Snapshot& at, const Value& relative)
{
    const auto keys = dbpath::splitPath(asString(relative));
    if (!keys || keys->empty())
        throw RuleError("not a child path: " + asString(relative));
    Path path = at.path;
    path.insert(path.end(), keys->begin(), keys->end());
    return path;
}

// Reads go through DataView::node, which also records the location when reads are being recorded;
// a read that went round it would be missing from what the decision depends on.
DataView::Node nodeOf(const Snapshot& at)
{
    return at.view->node(at.path);
}

// Only builds the longer path and reads nothing, so the location need not exist.
Value child(const Value& value, Arguments arguments)
{
    const Snapshot& at = snapshot(value);
    return {Snapshot{at.view, childPath(at, arguments[0])}};
}

Value parent(const Value& value, Arguments)
{
    Snapshot at = snapshot(value);
    if (at.path.empty())
        throw RuleError("the root has no parent");
    at.path.pop_back();
    return {std::move(at)};
}

Value val(const Value& value, Arguments)
{
    const DataView::Node node = nodeOf(snapshot(value));
    switch (node.kind) {
    case DataView::Kind::Leaf:
        return fromJson(*node.leaf, nullptr);
    case DataView::Kind::Branch:
        // Says only that there are children; their values are not gathered.
        return {Composite{}};
    default:
        return {nullptr};
    }
}

Value exists(const Value& value, Arguments)
{
    return {nodeOf(snapshot(value)).kind != DataView::Kind::Absent};
}

Value hasChild(const Value& value, Arguments arguments)
{
    const Snapshot& at = snapshot(value);
    return {at.view->node(childPath(at, arguments[0])).kind != DataView::Kind::Absent};
}

// Without a list: whether there is any child; with one: whether all are there.
Value hasChildren(const Value& value, Arguments arguments)
{
    const Snapshot& at = snapshot(value);
    if (arguments.empty())
        return {nodeOf(at).kind == DataView::Kind::Branch};
    // Stops at the first missing child, so later names are neither read nor recorded; the false
    // rests on that child alone. An empty list gives true.
    for (const Value& key : *as<List>(arguments[0], "a list of child names"))
        if (at.view->node(childPath(at, key)).kind == DataView::Kind::Absent)
            return {false};
    return {true};
}

template <bool (Json::*Test)() const noexcept>
Value isType(const Value& value, Arguments)
{
    const DataView::Node node = nodeOf(snapshot(value));
    // The kind must be tested first, because leaf is null for an absent location or a branch.
    return {node.kind == DataView::Kind::Leaf && (node.leaf->*Test)()};
}

// Gives convertCase a plain function with one signature to take as its template argument;
// std::tolower can be overloaded.
int lower(int c)
{
    return std::tolower(c);
}
int upper(int c)
{
    return std::toupper(c);
}

// Each row gives the name, the receiver, whether it is a property used without parentheses, the
// least and most arguments, and the function. The limits must match what the function indexes:
// hasChildren takes 0 to 1 and so tests for an empty list of arguments itself.
constexpr Method table[] = {
    {"length", Receiver::String, true, 0, 0, length},
    {"contains", Receiver::String, false, 1, 1, contains},
    {"beginsWith", Receiver::String, false, 1, 1, beginsWith},
    {"endsWith", Receiver::String, false, 1, 1, endsWith},
    {"replace", Receiver::String, false, 2, 2, replace},
    {"toLowerCase", Receiver::String, false, 0, 0, convertCase<lower>},
    {"toUpperCase", Receiver::String, false, 0, 0, convertCase<upper>},
    {"matches", Receiver::String, false, 1, 1, matches},
    {"child", Receiver::Snapshot, false, 1, 1, child},
    {"parent", Receiver::Snapshot, false, 0, 0, parent},
    {"val", Receiver::Snapshot, false, 0, 0, val},
    {"exists", Receiver::Snapshot, false, 0, 0, exists},
    {"hasChild", Receiver::Snapshot, false, 1, 1, hasChild},
    {"hasChildren", Receiver::Snapshot, false, 0, 1, hasChildren},
    {"isNumber", Receiver::Snapshot, false, 0, 0, isType<&Json::is_number>},
    {"isString", Receiver::Snapshot, false, 0, 0, isType<&Json::is_string>},
    {"isBoolean", Receiver::Snapshot, false, 0, 0, isType<&Json::is_boolean>},
};

std::optional<Receiver> receiverOf(const Value& value)
{
    if (std::holds_alternative<std::string>(value.held))
        return Receiver::String;
    if (std::holds_alternative<Snapshot>(value.held))
        return Receiver::Snapshot;
    return std::nullopt;
}

} // namespace

const Method& findMethod(std::string_view name, const Value& self, bool property)
{
    const auto receiver = receiverOf(self);
    const auto row = std::find_if(std::begin(table), std::end(table), [&](const Method& method) {
        // For a value that is neither a string nor a snapshot, receiver is empty and equals no
        // row's receiver, so the lookup ends in the error below.
        return method.name == name && method.property == property && method.receiver == receiver;
    });
    if (row == std::end(table))
        throw RuleError("no such method or property: " + std::string(name));
    return *row;
}

// Leaves the receiver out, since the parser does not know it yet: 'a'.val() passes here and fails
// in findMethod at evaluation.
bool knownMethod(std::string_view name, bool property, std::size_t arguments)
{
    return std::any_of(std::begin(table), std::end(table), [&](const Method& method) {
        return method.name == name && method.property == property && arguments >= method.minArguments &&
               arguments <= method.maxArguments;
    });
}

} // namespace quorvel::db::rules
