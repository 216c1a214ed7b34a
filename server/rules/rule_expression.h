#pragma once

#include "rule_value.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace quorvel::db::rules {

// A rule text the rules language does not accept; `column` counts from 1.
class SyntaxError : public std::runtime_error {
public:
    SyntaxError(std::size_t column, const std::string& message) : std::runtime_error(message), m_column(column) {}
    std::size_t column() const { return m_column; }

private:
    std::size_t m_column;
};

// The names a rule may use where it stands: the `$` variables of the
// location, each the key at its depth of the path, and whether `newData` is
// there (not for .read).
struct Scope {
    std::map<std::string, std::size_t, std::less<>> wildcards;
    bool hasNewData = true;
};

// What a rule is evaluated against.
struct Context {
    const DataView& data;
    const DataView* newData; // null for a read
    const Path& location;    // of the rule, wildcards bound to its keys
    const Value& auth;
    double now; // the request's time, ms since the epoch
};

struct SyntaxNode;

// One rule: parsed once, when the rules load, evaluated for each request.
class Expression {
public:
    // Throws SyntaxError on anything the language refuses, unknown names,
    // methods and regular expression flags included.
    static Expression parse(std::string_view text, const Scope& scope);
    static Expression constant(bool value);

    Expression(Expression&&) noexcept;
    Expression& operator=(Expression&&) noexcept;
    ~Expression();

    // True only for a boolean true: an error or any other value is false.
    bool allows(const Context& context) const;

private:
    explicit Expression(std::unique_ptr<const SyntaxNode> root);

    std::unique_ptr<const SyntaxNode> m_root;
};

} // namespace quorvel::db::rules
