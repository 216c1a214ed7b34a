/*
 * Loads a JSON tree of access rules and decides from it whether a request may read or write.
 * `parse` turns the JSON into Locations whose expressions are already parsed, so a syntax error is
 * refused before any request is judged. Both kinds of request walk from the root towards the path
 * and stop at the first rule that allows, so a deeper rule cannot take a grant back. A write must
 * then also satisfy the `.validate` rules on the way to and inside each changed value. Without a
 * granting rule the answer is no, while a missing `.validate` forbids nothing; admin requests skip
 * all rules.
 */
#include "security_rules.h"

#include "common/database_path.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace quorvel::db {

using rules::DataView;
using rules::Expression;

struct SecurityRules::Location {
    std::optional<Expression> read;
    std::optional<Expression> write;
    std::optional<Expression> validate;
    std::map<std::string, std::unique_ptr<Location>> named;
    // The `$name` child: every key that has no named child of its own.
    std::unique_ptr<Location> wildcard;

    // A named child hides the wildcard entirely, even if it holds no rule of the kind being looked
    // for. Null means that no rules exist from this key down.
    const Location* child(const std::string& key) const
    {
        const auto found = named.find(key);
        return found != named.end() ? found->second.get() : wildcard.get();
    }
};

namespace {

using Location = SecurityRules::Location;

// Syntax errors are rethrown with the rule's place in the tree, because the expression parser
// knows only the column.
Expression parseRule(const Json& rule, const std::string& where, const rules::Scope& scope)
{
    if (rule.is_boolean())
        return Expression::constant(rule.get<bool>());
    if (!rule.is_string())
        throw RulesError(where + ": a rule is a boolean or an expression in a string");
    try {
        return Expression::parse(rule.get_ref<const std::string&>(), scope);
    } catch (const rules::SyntaxError& error) {
        throw RulesError(where + ", column " + std::to_string(error.column()) + ": " + error.what());
    }
}

// Checks the shape and stores nothing. An empty list passes.
void checkIndex(const Json& index, const std::string& where)
{
    const auto isName = [](const Json& name) { return name.is_string(); };
    if (!isName(index) && !(index.is_array() && std::all_of(index.begin(), index.end(), isName)))
        throw RulesError(where + ": .indexOn names a child or lists children");
}

// `depth` counts the keys from the root to this location, so it is also the index in a request
// path of the key that selects one of its children.
std::unique_ptr<Location> parseLocation(const Json& json, const std::string& where, const rules::Scope& scope,
                                        std::size_t depth)
{
    if (!json.is_object())
        throw RulesError(where + ": expected an object of rules and locations");
    auto location = std::make_unique<Location>();
    for (const auto& [key, value] : json.items()) {
        const std::string at = where + '/' + key;
        if (key.starts_with('.')) {
            rules::Scope ruleScope = scope;
            // canRead() has no `newData` to offer, so the scope of a `.read` rule says so.
            ruleScope.hasNewData = key != ".read";
            if (key == ".read")
                location->read = parseRule(value, at, ruleScope);
            else if (key == ".write")
                location->write = parseRule(value, at, ruleScope);
            else if (key == ".validate")
                location->validate = parseRule(value, at, ruleScope);
            else if (key == ".indexOn")
                checkIndex(value, at); // queries here need no index
            else
                throw RulesError(at + ": unknown rule type");
        } else if (key.starts_with('$')) {
            if (location->wildcard)
                throw RulesError(at + ": a location has one $ wildcard at most");
            // Copied so that the name is known below the wildcard but not in its siblings. For
            // `/rules/users/$uid` the stored depth is 1, and in the path `users`, `alice` element
            // 1 is `alice`.
            rules::Scope childScope = scope;
            childScope.wildcards[key] = depth;
            location->wildcard = parseLocation(value, at, childScope, depth + 1);
        } else {
            if (!dbpath::isValidKey(key))
                throw RulesError(at + ": not a valid key");
            location->named[key] = parseLocation(value, at, scope, depth + 1);
        }
    }
    return location;
}

// A request without a uid gets null, whatever its provider, so a rule can test `auth` against
// null.
rules::Value authValue(const RequestAuth& auth)
{
    if (!auth.uid)
        return {nullptr};
    return {std::make_shared<const Json>(Json{
        {"uid", *auth.uid},
        {"provider", auth.provider},
        {"token", {{"sub", *auth.uid}, {"firebase", {{"sign_in_provider", auth.provider}}}}},
    })};
}

// No stored value and a written null both mean absent, so deleting what does not exist counts as
// no change.
bool sameValue(const Json* stored, const Json& written)
{
    return stored ? *stored == written : written.is_null();
}

// One decision: the views, the identity and the time every rule of it sees.
struct Decision {
    const DataView& data;
    const DataView* newData;
    rules::Value auth;
    double now;

    bool allows(const Expression& rule, const Path& location) const
    {
        return rule.allows({data, newData, location, auth, now});
    }
};

// Whether a `.write` at or above `path` grants it.
bool writeGranted(const Location& root, const Path& path, const Decision& decision)
{
    const Location* location = &root;
    Path at;
    for (std::size_t depth = 0;; ++depth) {
        // The rule is evaluated at `at`, the location that holds it, not at the path being
        // written.
        if (location->write && decision.allows(*location->write, at))
            return true;
        // Tested after the rule, so the target's own `.write` counts and those below it are never
        // consulted.
        if (depth == path.size())
            return false;
        location = location->child(path[depth]);
        if (!location)
            return false;
        at.push_back(path[depth]);
    }
}

// The nodes of a written value that are new or changed, and valid.
bool subtreeValid(const Location& location, Path& path, const Json& written, const Json* stored,
                  const Decision& decision)
{
    // Deletions need no validation, and an unchanged part is skipped with everything beneath it.
    if (written.is_null() || (stored && *stored == written))
        return true;
    if (location.validate && !decision.allows(*location.validate, path))
        return false;
    if (!written.is_object())
        return true;
    for (const auto& [key, child] : written.items()) {
        const Location* childLocation = location.child(key);
        // Keys that the rules do not mention are accepted as they are.
        if (!childLocation)
            continue;
        const Json* storedChild = nullptr;
        if (stored && stored->is_object())
            if (const auto found = stored->find(key); found != stored->end())
                storedChild = &*found;
        // `path` is shared by the whole recursion. It is popped before the result is looked at, so
        // a failure leaves it restored as well.
        path.push_back(key);
        const bool valid = subtreeValid(*childLocation, path, child, storedChild, decision);
        path.pop_back();
        if (!valid)
            return false;
    }
    return true;
}

} // namespace

// These members are defined here because destroying the unique_ptr to the root needs the complete
// Location.
SecurityRules::SecurityRules(std::unique_ptr<Location> root) : m_root(std::move(root)) {}
SecurityRules::SecurityRules(SecurityRules&&) noexcept = default;
SecurityRules& SecurityRules::operator=(SecurityRules&&) noexcept = default;
SecurityRules::~SecurityRules() = default;

SecurityRules SecurityRules::parse(std::string_view text)
{
    Json file;
    try {
        // The last two arguments turn on exceptions, which the catch relies on, and allow comments
        // in the rules.
        file = Json::parse(text, nullptr, true, true);
    } catch (const Json::parse_error& error) {
        throw RulesError(std::string("not JSON: ") + error.what());
    }
    if (!file.is_object() || file.size() != 1 || !file.contains("rules"))
        throw RulesError("expected one object {\"rules\": {...}}");
    return SecurityRules(parseLocation(file["rules"], "/rules", {}, 0));
}

SecurityRules SecurityRules::load(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw RulesError(file + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    try {
        return parse(text.str());
    } catch (const RulesError& error) {
        throw RulesError(file + ": " + error.what());
    }
}

bool SecurityRules::canRead(const Path& path, const RequestAuth& auth, std::int64_t nowMs, const ValueTree& tree,
                            std::vector<Path>* reads) const
{
    if (auth.admin)
        return true;
    DataView data(tree);
    const Decision decision{data, nullptr, authValue(auth), double(nowMs)};
    const Location* location = m_root.get();
    Path at;
    for (std::size_t depth = 0;; ++depth) {
        if (location->read) {
            // Cleared before each rule, so after a grant `reads` is left with the locations used
            // by the granting rule alone and not by those that refused higher up.
            if (reads)
                reads->clear();
            data.recordReads(reads);
            if (decision.allows(*location->read, at))
                return true;
        }
        if (depth == path.size())
            return false;
        location = location->child(path[depth]);
        if (!location)
            return false;
        at.push_back(path[depth]);
    }
}

bool SecurityRules::canWrite(const std::vector<Update>& updates, const RequestAuth& auth, std::int64_t nowMs,
                             const ValueTree& tree) const
{
    if (auth.admin)
        return true;
    const DataView before(tree);
    // All updates are applied together, so a rule judging one of them sees the others in
    // `newData`.
    const DataView after(tree, updates);
    const Decision decision{before, &after, authValue(auth), double(nowMs)};
    // One update without a grant refuses the entire request, before any `.validate` runs.
    for (const Update& update : updates)
        if (!writeGranted(*m_root, update.path, decision))
            return false;

    // Every ancestor of a change changes too, and is validated once.
    std::set<Path> ancestorsValidated;
    for (const Update& update : updates) {
        const Json* stored = tree.find(update.path);
        if (sameValue(stored, update.value))
            continue;
        const Location* location = m_root.get();
        Path at;
        // Leaving the loop because `location` became null is a pass: no rules exist that deep.
        for (std::size_t depth = 0; location; ++depth) {
            if (depth == update.path.size()) {
                if (!subtreeValid(*location, at, update.value, stored, decision))
                    return false;
                break;
            }
            // The insert is evaluated only where there is a `.validate`, and its result skips an
            // ancestor that an earlier update already had checked: updates to `a/b` and `a/c` run
            // the rule at `a` once. An ancestor emptied by the write is absent afterwards and,
            // like any deletion, is not validated.
            if (location->validate && ancestorsValidated.insert(at).second &&
                after.node(at).kind != DataView::Kind::Absent && !decision.allows(*location->validate, at))
                return false;
            location = location->child(update.path[depth]);
            at.push_back(update.path[depth]);
        }
    }
    return true;
}

} // namespace quorvel::db
