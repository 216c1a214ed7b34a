#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::db::rules {

// A regular expression of the rules language: characters, `.`, classes
// (`[a-z]`, `[^0-9]`), `\d \w \s \D \W \S`, escapes, groups, `|`, the
// quantifiers `* + ? {n} {n,} {n,m}`, `^` as the first character and `$` as
// the last, and the i flag (ASCII letters). Matched as a search, one pass over
// the input with every alternative at once: the time grows with the input's
// length, never exponentially, and no input can exhaust the stack, whatever
// the rule's pattern. Characters are code points of the UTF-8 input.
class RulePattern {
public:
    // A pattern the language refuses; `offset` counts characters of `source`.
    struct Error {
        std::size_t offset;
        std::string message;
    };

    // Throws Error.
    static RulePattern compile(std::string_view source, bool ignoreCase);

    bool search(std::string_view text) const;

    struct Range {
        char32_t low;
        char32_t high;
    };
    struct Set {
        std::vector<Range> ranges;
        bool negated = false;
    };
    struct Instruction {
        enum class Op { Character, Split, Jump, AtEnd, Match };
        Op op;
        std::size_t set = 0;  // Character: index into m_sets
        std::size_t next = 0; // Split and Jump: where to go (Split: also the next one)
    };

private:
    bool matches(const Set& set, char32_t c) const;

    std::vector<Set> m_sets;
    std::vector<Instruction> m_program;
    bool m_anchoredStart = false;
    bool m_ignoreCase = false;
};

} // namespace quorvel::db::rules
