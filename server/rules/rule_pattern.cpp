/*
 * Compiles a rule's regular expression into a small program and runs it over text without
 * backtracking. The parser strips the outer anchors, builds a tree and fills a list of character
 * sets that the nodes refer to by index; the generator then flattens the tree into instructions
 * that use the same indices. `compile` appends Match last, so every other instruction has a
 * successor. `search` decodes its text to code points just as the parser does with the source, and
 * tracks its threads in lists local to the call, so a search leaves the pattern unchanged.
 */
#include "rule_pattern.h"

#include <algorithm>
#include <optional>

namespace quorvel::db::rules {
namespace {

using Range = RulePattern::Range;
using Set = RulePattern::Set;
using Instruction = RulePattern::Instruction;
using Op = Instruction::Op;

// Repetition counts are expanded: a pattern may not grow past this.
constexpr std::size_t maxInstructions = 20000;
// Stands for no upper limit in Node::max. Counts read from a pattern are never negative, so none
// can be mistaken for it.
constexpr int unbounded = -1;

std::vector<char32_t> decode(std::string_view text)
{
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. For the bytes C3 A9, C3 gives 3, and (3 << 6) | 0x29 is 0xE9.
        char32_t c = length == 1 ? byte : byte & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(c);
        i += length;
    }
    return out;
}

// The pattern as a tree: sets, sequences, alternatives and repetitions.
struct Node {
    // A Set uses only `set`, an index into the parser's list of sets; a Repeat has exactly one
    // child and uses `min` and `max`. Groups leave no node of their own.
    enum class Kind { Set, Sequence, Choice, Repeat };
    Kind kind;
    std::size_t set = 0;
    std::vector<Node> children;
    int min = 0;
    int max = unbounded;
};

// The lists that escape() negates must stay sorted and free of overlaps, since it walks the gaps
// between the ranges.
const std::vector<Range> digits{{'0', '9'}};
const std::vector<Range> wordCharacters{{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
const std::vector<Range> spaces{{'\t', '\r'}, {' ', ' '}, {0xA0, 0xA0}, {0x2028, 0x2029}, {0xFEFF, 0xFEFF}};
const std::vector<Range> lineEnds{{'\n', '\n'}, {'\r', '\r'}, {0x2028, 0x2029}};

// Recursive descent: choice() calls sequence(), that calls repeat(), that calls atom(), and a
// group in atom() calls choice() again. m_at moves forward only, except where it is set back to
// point an error at the start of a construct.
class Parser {
public:
    Parser(std::string_view source, std::vector<Set>& sets) : m_source(decode(source)), m_sets(sets) {}

    Node parse(bool& anchoredStart, bool& anchoredEnd)
    {
        // Anchors become flags rather than nodes, and the grammar runs between m_at and m_end
        // without them, so atom() can refuse any bare `^` or `$` it meets.
        anchoredStart = !m_source.empty() && m_source.front() == '^';
        if (anchoredStart)
            ++m_at;
        // In `a\$` one backslash makes the `$` literal; in `a\\$` the two form a literal backslash
        // and the `$` is an anchor. The size test also keeps back() off an empty source.
        anchoredEnd = m_source.size() > m_at && m_source.back() == '$' && !escaped(m_source.size() - 1);
        m_end = anchoredEnd ? m_source.size() - 1 : m_source.size();
        Node root = choice();
        // A `)` ends a sequence at any depth, so one that no group opened surfaces here.
        if (m_at < m_end)
            fail(m_source[m_at] == ')' ? "unmatched ')'" : "unexpected character");
        return root;
    }

private:
    [[noreturn]] void fail(const std::string& message) const { throw RulePattern::Error{m_at, message}; }

    // Whether the character at `i` follows an odd run of backslashes.
    bool escaped(std::size_t i) const
    {
        std::size_t backslashes = 0;
        while (i > backslashes && m_source[i - 1 - backslashes] == '\\')
            ++backslashes;
        return backslashes % 2 == 1;
    }

    bool more() const { return m_at < m_end; }
    char32_t peek() const { return m_source[m_at]; }

    std::size_t addSet(std::vector<Range> ranges, bool negated)
    {
        m_sets.push_back({std::move(ranges), negated});
        return m_sets.size() - 1;
    }

    Node setNode(std::vector<Range> ranges, bool negated = false)
    {
        return {Node::Kind::Set, addSet(std::move(ranges), negated), {}, 0, unbounded};
    }

    // A single alternative comes back as its plain sequence. An alternative may be empty: `a|` has
    // a second one that matches without consuming anything.
    Node choice()
    {
        Node first = sequence();
        if (!more() || peek() != '|')
            return first;
        Node node{Node::Kind::Choice, 0, {}, 0, unbounded};
        node.children.push_back(std::move(first));
        while (more() && peek() == '|') {
            ++m_at;
            node.children.push_back(sequence());
        }
        return node;
    }

    Node sequence()
    {
        Node node{Node::Kind::Sequence, 0, {}, 0, unbounded};
        while (more() && peek() != '|' && peek() != ')')
            node.children.push_back(repeat());
        return node;
    }

    // Consumes nothing when no digit follows, which is how `{2,}` is told from `{2,5}`.
    std::optional<int> number()
    {
        if (!more() || peek() < '0' || peek() > '9')
            return std::nullopt;
        int value = 0;
        while (more() && peek() >= '0' && peek() <= '9') {
            value = value * 10 + int(peek() - '0');
            // Tested after each digit, so `value` never exceeds 10009 and cannot overflow an int.
            if (value > 1000)
                fail("repetition count too large");
            ++m_at;
        }
        return value;
    }

    // Each further quantifier wraps the node built so far: `a{2}{3}` is a repeat of 3 around a
    // repeat of 2, six characters in all.
    Node repeat()
    {
        Node atom = this->atom();
        while (more()) {
            int min;
            int max;
            const char32_t c = peek();
            if (c == '*' || c == '+' || c == '?') {
                ++m_at;
                min = c == '+' ? 1 : 0;
                max = c == '?' ? 1 : unbounded;
            } else if (c == '{') {
                const std::size_t start = m_at;
                ++m_at;
                const auto low = number();
                if (!low)
                    fail("expected a repetition count");
                min = max = *low;
                if (more() && peek() == ',') {
                    ++m_at;
                    max = number().value_or(unbounded);
                }
                if (!more() || peek() != '}')
                    fail("expected '}'");
                ++m_at;
                if (max != unbounded && max < min) {
                    // Sets the reported offset back to the `{`.
                    m_at = start;
                    fail("repetition counts out of order");
                }
            } else {
                return atom;
            }
            if (more() && peek() == '?')
                ++m_at; // lazy or greedy, the same for whether it matches
            Node node{Node::Kind::Repeat, 0, {}, min, max};
            node.children.push_back(std::move(atom));
            atom = std::move(node);
        }
        return atom;
    }

    // Callers must know that a character is left, as peek() has no bounds check. `|` and `)` never
    // arrive here, because sequence() stops at them.
    Node atom()
    {
        const char32_t c = peek();
        switch (c) {
        case '(': {
            ++m_at;
            // Plain and `(?:` groups parse alike, since a search tells only whether it matched and
            // captures nothing. Any other `(?` is refused.
            if (m_at + 1 < m_end && peek() == '?' && m_source[m_at + 1] == ':')
                m_at += 2;
            else if (more() && peek() == '?')
                fail("unsupported group");
            Node inner = choice();
            if (!more() || peek() != ')')
                fail("expected ')'");
            ++m_at;
            return inner;
        }
        case '[':
            return characterClass();
        case '.':
            ++m_at;
            return setNode(lineEnds, true);
        case '\\':
            ++m_at;
            return setNode(escape(false));
        case '^':
        case '$':
            fail(std::string("'") + char(c) + "' anchors only at the pattern's " + (c == '^' ? "start" : "end"));
        case '*':
        case '+':
        case '?':
        case '{':
            fail("nothing to repeat");
        default:
            ++m_at;
            return setNode({{c, c}});
        }
    }

    // After a backslash: a class shorthand or a character as itself.
    std::vector<Range> escape(bool inClass)
    {
        if (!more())
            fail("a pattern cannot end with '\\'");
        const std::size_t backslash = m_at - 1;
        const char32_t c = peek();
        ++m_at;
        // Collects the gaps between the ranges, up to the last code point: for `digits`, 0 to '/'
        // and ':' to 0x10FFFF.
        const auto negate = [](const std::vector<Range>& ranges) {
            std::vector<Range> out;
            char32_t from = 0;
            for (const Range& range : ranges) {
                // A range that starts at `from` leaves no gap, and without this test a range
                // starting at 0 would make `low - 1` wrap around.
                if (range.low > from)
                    out.push_back({from, range.low - 1});
                from = range.high + 1;
            }
            out.push_back({from, 0x10FFFF});
            return out;
        };
        switch (c) {
        case 'd':
            return digits;
        case 'w':
            return wordCharacters;
        case 's':
            return spaces;
        case 'D':
            return negate(digits);
        case 'W':
            return negate(wordCharacters);
        case 'S':
            return negate(spaces);
        case 'n':
            return {{'\n', '\n'}};
        case 't':
            return {{'\t', '\t'}};
        case 'r':
            return {{'\r', '\r'}};
        case 'f':
            return {{'\f', '\f'}};
        case 'v':
            return {{'\v', '\v'}};
        case 'b':
            if (inClass)
                return {{'\b', '\b'}};
            break;
        default:
            // Digits, `\B` and, outside a class, `\b` go on to the error; other characters, such
            // as the dot in `\.`, mean themselves.
            if ((c < '0' || c > '9') && c != 'B')
                return {{c, c}};
        }
        m_at = backslash;
        fail("unsupported escape");
    }

    // Empty classes are accepted: `[]` has no ranges and matches nothing, while `[^]` matches any
    // character.
    Node characterClass()
    {
        ++m_at;
        const bool negated = more() && peek() == '^';
        if (negated)
            ++m_at;
        std::vector<Range> ranges;
        while (more() && peek() != ']') {
            std::vector<Range> low;
            if (peek() == '\\') {
                ++m_at;
                low = escape(true);
            } else {
                low = {{peek(), peek()}};
                ++m_at;
            }
            // A `-` forms a range only after a single character and before something other than
            // `]`. In `[\d-x]` and `[a-]` it is a literal.
            if (low.size() == 1 && low[0].low == low[0].high && m_at + 1 < m_end && peek() == '-' &&
                m_source[m_at + 1] != ']') {
                ++m_at;
                char32_t high = peek();
                ++m_at;
                if (high == '\\') {
                    const auto escaped = escape(true);
                    if (escaped.size() != 1 || escaped[0].low != escaped[0].high)
                        fail("a range cannot end with a class");
                    high = escaped[0].low;
                }
                if (high < low[0].low)
                    fail("range out of order");
                ranges.push_back({low[0].low, high});
            } else {
                ranges.insert(ranges.end(), low.begin(), low.end());
            }
        }
        if (!more())
            fail("expected ']'");
        ++m_at;
        return setNode(std::move(ranges), negated);
    }

    std::vector<char32_t> m_source;
    std::vector<Set>& m_sets;
    std::size_t m_at = 0;
    std::size_t m_end = 0;
};

// Appends the tree's instructions to `program`. Forward targets are unknown when a split or jump
// is added, so they start as 0 and are patched later through their index, which stays valid when
// the vector reallocates.
class Generator {
public:
    explicit Generator(std::vector<Instruction>& program) : m_program(program) {}

    void emit(const Node& node)
    {
        switch (node.kind) {
        case Node::Kind::Set:
            add({Op::Character, node.set, 0});
            break;
        case Node::Kind::Sequence:
            for (const Node& child : node.children)
                emit(child);
            break;
        // `a|b` becomes 0 Split to 3, 1 `a`, 2 Jump to 4, 3 `b`. The last alternative needs
        // neither split nor jump, as it runs straight into what follows.
        case Node::Kind::Choice: {
            std::vector<std::size_t> jumps;
            for (std::size_t i = 0; i < node.children.size(); ++i) {
                const bool last = i + 1 == node.children.size();
                const std::size_t split = last ? 0 : add({Op::Split, 0, 0});
                emit(node.children[i]);
                if (!last) {
                    jumps.push_back(add({Op::Jump, 0, 0}));
                    m_program[split].next = m_program.size();
                }
            }
            for (const std::size_t jump : jumps)
                m_program[jump].next = m_program.size();
            break;
        }
        case Node::Kind::Repeat: {
            const Node& body = node.children.front();
            for (int i = 0; i < node.min; ++i)
                emit(body);
            // `a*` becomes 0 Split to 3, 1 `a`, 2 Jump to 0. A body that can match nothing, as in
            // `(a*)*`, may return to its split without consuming a character; the `seenAt` marks
            // in search() end that cycle.
            if (node.max == unbounded) {
                const std::size_t loop = add({Op::Split, 0, 0});
                emit(body);
                add({Op::Jump, 0, loop});
                m_program[loop].next = m_program.size();
            } else {
                // `a{2,4}` becomes `a` at 0 and 1, Split to 6 at 2, `a` at 3, Split to 6 at 4, `a`
                // at 5. Each optional copy is reached only through the one before it, and any
                // split can leave for the end.
                std::vector<std::size_t> skips;
                for (int i = node.min; i < node.max; ++i) {
                    skips.push_back(add({Op::Split, 0, 0}));
                    emit(body);
                }
                for (const std::size_t skip : skips)
                    m_program[skip].next = m_program.size();
            }
            break;
        }
        }
    }

    std::size_t add(Instruction instruction)
    {
        // Nested counts multiply: `(a{1000}){1000}` would need a million instructions and stops
        // here instead.
        if (m_program.size() >= maxInstructions)
            throw RulePattern::Error{0, "pattern too large"};
        m_program.push_back(instruction);
        return m_program.size() - 1;
    }

private:
    std::vector<Instruction>& m_program;
};

char32_t otherCase(char32_t c)
{
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 'A';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 'a';
    return c;
}

} // namespace

RulePattern RulePattern::compile(std::string_view source, bool ignoreCase)
{
    RulePattern pattern;
    pattern.m_ignoreCase = ignoreCase;
    bool anchoredEnd = false;
    const Node root = Parser(source, pattern.m_sets).parse(pattern.m_anchoredStart, anchoredEnd);
    Generator generator(pattern.m_program);
    generator.emit(root);
    // Placed between the body and Match, so a thread gets to Match only once the input is used up.
    if (anchoredEnd)
        generator.add({Op::AtEnd, 0, 0});
    generator.add({Op::Match, 0, 0});
    return pattern;
}

// Case is handled before negation, so with the flag `[^a]` refuses `A` too: its other case is in
// the set, and `found` then equals `negated`.
bool RulePattern::matches(const Set& set, char32_t c) const
{
    const auto in = [&set](char32_t x) {
        return std::any_of(set.ranges.begin(), set.ranges.end(),
                           [x](const Range& range) { return x >= range.low && x <= range.high; });
    };
    const bool found = in(c) || (m_ignoreCase && otherCase(c) != c && in(otherCase(c)));
    return found != set.negated;
}

// One pass with every thread at once (a Pike machine): threads at a
// character wait in `current`, and each step moves those whose character
// matches to `next`, through splits and jumps without consuming anything.
bool RulePattern::search(std::string_view text) const
{
    const std::vector<char32_t> input = decode(text);
    std::vector<std::size_t> current;
    std::vector<std::size_t> next;
    // Holds the last position at which each instruction was reached. Positions only grow, so old
    // marks need no clearing, and each list gets an instruction once at most, which bounds the
    // work per character.
    std::vector<std::size_t> seenAt(m_program.size(), std::size_t(-1));
    std::vector<std::size_t> pending;

    // Adds the threads reachable from `pc` at `position`; true on a match.
    const auto add = [&](std::vector<std::size_t>& threads, std::size_t pc, std::size_t position) {
        pending.push_back(pc);
        while (!pending.empty()) {
            const std::size_t at = pending.back();
            pending.pop_back();
            if (seenAt[at] == position)
                continue;
            seenAt[at] = position;
            const Instruction& instruction = m_program[at];
            switch (instruction.op) {
            case Op::Character:
                threads.push_back(at);
                break;
            case Op::Split:
                pending.push_back(instruction.next);
                pending.push_back(at + 1);
                break;
            case Op::Jump:
                pending.push_back(instruction.next);
                break;
            case Op::AtEnd:
                if (position == input.size())
                    pending.push_back(at + 1);
                break;
            case Op::Match:
                pending.clear();
                return true;
            }
        }
        return false;
    };

    for (std::size_t position = 0;; ++position) {
        // Starting a thread at every position is what makes this a search: for `ab` in `xab`, the
        // thread started at 1 takes `a`, then takes `b` at 2 and reaches Match.
        if ((position == 0 || !m_anchoredStart) && add(current, 0, position))
            return true;
        if (current.empty() && m_anchoredStart)
            return false;
        // Comes after the starting thread is added, so that a pattern such as `$` can still match
        // at the very end, and before input[position] is read.
        if (position == input.size())
            return false;
        next.clear();
        // Marking with `position + 1` lets these threads and the one started in the next round
        // share marks, so duplicates between them are dropped.
        for (const std::size_t pc : current)
            if (matches(m_sets[m_program[pc].set], input[position]) && add(next, pc + 1, position + 1))
                return true;
        std::swap(current, next);
    }
}

} // namespace quorvel::db::rules
