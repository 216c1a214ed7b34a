/*
 * Turns the text of one rule into a tree and walks that tree for each request to answer yes or no.
 * Parser pulls lexemes from Lexer with one in hand and builds SyntaxNode objects by operator
 * precedence; variable names, method names and patterns are settled at this stage, so mistakes in
 * them surface as a SyntaxError. evaluate then recurses over the finished tree with a Context and
 * reports trouble as a RuleError, which allows turns into a refusal. The tree holds copies of
 * names and literals, not views of the rule text, and evaluation does not change it.
 */
#include "rule_expression.h"

#include "rule_methods.h"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace quorvel::db::rules {

// The kind of a tree node: the parser picks it and evaluate switches on it, so a new operation
// needs a case there as well as a place in the parser or in binaries.
enum class Op {
    Literal,
    Pattern,
    Data,
    NewData,
    Root,
    Auth,
    Now,
    Wildcard,
    ListOf,
    Not,
    Negate,
    And,
    Or,
    Choice,
    Equal,
    NotEqual,
    Less,
    LessOrEqual,
    Greater,
    GreaterOrEqual,
    Add,
    Subtract,
    Multiply,
    Divide,
    Remainder,
    Member,
    Index,
    Call,
};

// Stands outside the unnamed namespace because the header declares it and Expression points to it.
// The order of operands is set by the parser and relied on by evaluate: condition, yes, no for a
// Choice; object, key for an Index; the receiver and then the arguments for a Call.
struct SyntaxNode {
    Op op;
    Value literal{nullptr};
    RulePattern pattern;
    std::string name;      // of a member or a method
    std::size_t depth = 0; // of a wildcard
    std::vector<std::unique_ptr<const SyntaxNode>> operands;
};

namespace {

using NodePtr = std::unique_ptr<const SyntaxNode>;

enum class Token { End, Number, String, Name, Symbol, Pattern };

struct Lexeme {
    Token token = Token::End;
    // Views the rule text or the symbols table, and stays empty for numbers, strings and patterns.
    std::string_view text; // a symbol or a name as written
    std::string value;     // a string's contents, a pattern's source
    std::string flags;     // a pattern's
    double number = 0;
    std::size_t column = 1;
};

// Tried in this order as prefixes, so a symbol must stand before any shorter one it begins with.
// With < ahead of <=, the text a <= b would give < and then fail on the lone =.
constexpr std::array symbols{"===", "!==", "==", "!=", "<=", ">=", "&&", "||", "<", ">", "!", "+",
                             "-",   "*",   "/",  "%",  "?",  ":",  ".",  "(",  ")", "[", "]", ","};

// The $ counts as a letter so that wildcards are read as ordinary names.
bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Keeps only a position in the text and hands out lexemes from left to right, with no way back.
// The text is not copied, so it must outlive the lexer and the lexemes that view it.
class Lexer {
public:
    explicit Lexer(std::string_view text) : m_text(text) {}

    // The next lexeme; where an operand is expected a '/' opens a regular
    // expression instead of dividing.
    Lexeme next(bool operandExpected)
    {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
        Lexeme lexeme;
        lexeme.column = m_at + 1;
        // The lexeme is still an End here, its column just past the text, and asking again gives
        // the same.
        if (m_at == m_text.size())
            return lexeme;
        const char c = m_text[m_at];
        // A point starts a number only before a digit: .5 is a number, while the point in data.val
        // stays a symbol.
        if (isDigit(c) || (c == '.' && m_at + 1 < m_text.size() && isDigit(m_text[m_at + 1])))
            return number(lexeme);
        if (c == '\'' || c == '"')
            return string(lexeme, c);
        if (isNameStart(c)) {
            const std::size_t start = m_at;
            while (m_at < m_text.size() && (isNameStart(m_text[m_at]) || isDigit(m_text[m_at])))
                ++m_at;
            lexeme.token = Token::Name;
            lexeme.text = m_text.substr(start, m_at - start);
            return lexeme;
        }
        if (c == '/' && operandExpected)
            return pattern(lexeme);
        for (const std::string_view symbol : symbols) {
            if (m_text.substr(m_at).starts_with(symbol)) {
                m_at += symbol.size();
                lexeme.token = Token::Symbol;
                lexeme.text = symbol;
                return lexeme;
            }
        }
        throw SyntaxError(lexeme.column, "unexpected character '" + std::string(1, c) + "'");
    }

private:
    Lexeme number(Lexeme& lexeme)
    {
        const std::size_t start = m_at;
        // Takes in more than a number may hold, such as 1.2.3 or 1e, and lets from_chars judge: it
        // stops early, end falls short of m_at and the lexeme is refused. A value too large for a
        // double, such as 1e999, is refused through error. No sign is read here; -1 is a Negate
        // over 1.
        while (m_at < m_text.size() && (isDigit(m_text[m_at]) || m_text[m_at] == '.'))
            ++m_at;
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-'))
                ++m_at;
            while (m_at < m_text.size() && isDigit(m_text[m_at]))
                ++m_at;
        }
        const auto [end, error] = std::from_chars(m_text.data() + start, m_text.data() + m_at, lexeme.number);
        if (error != std::errc() || end != m_text.data() + m_at)
            throw SyntaxError(lexeme.column, "malformed number");
        lexeme.token = Token::Number;
        return lexeme;
    }

    Lexeme string(Lexeme& lexeme, char quote)
    {
        ++m_at;
        while (m_at < m_text.size() && m_text[m_at] != quote) {
            char c = m_text[m_at++];
            if (c == '\\') {
                // A backslash as the last character leaves m_at at the end, so it is reported as
                // an unterminated string below.
                if (m_at == m_text.size())
                    break;
                const char escaped = m_text[m_at++];
                // Any other escaped character stands for itself, which is how the enclosing quote
                // or a backslash gets into a string.
                c = escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped == 'r' ? '\r' : escaped;
            }
            lexeme.value += c;
        }
        if (m_at == m_text.size())
            throw SyntaxError(lexeme.column, "unterminated string");
        ++m_at;
        lexeme.token = Token::String;
        return lexeme;
    }

    // /source/flags: a '/' inside a class or after a backslash does not end it.
    Lexeme pattern(Lexeme& lexeme)
    {
        ++m_at;
        bool inClass = false;
        while (m_at < m_text.size() && (inClass || m_text[m_at] != '/')) {
            const char c = m_text[m_at++];
            lexeme.value += c;
            // The backslash stays in the source because the regular expression needs it. Taking
            // the next character along with it keeps an escaped slash or bracket from ending the
            // pattern or the class.
            if (c == '\\' && m_at < m_text.size())
                lexeme.value += m_text[m_at++];
            else if (c == '[')
                inClass = true;
            else if (c == ']')
                inClass = false;
        }
        if (m_at == m_text.size())
            throw SyntaxError(lexeme.column, "unterminated regular expression");
        ++m_at;
        // Takes all the letters that follow, so that flags such as gi reach compilePattern whole
        // and are refused there.
        while (m_at < m_text.size() && isNameStart(m_text[m_at]))
            lexeme.flags += m_text[m_at++];
        lexeme.token = Token::Pattern;
        return lexeme;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

struct Binary {
    std::string_view symbol;
    // Higher binds tighter. Numbers start at 1 because Parser::expression keeps 0 for the ?:
    // choice.
    int precedence;
    Op op;
};

// Loosest first, as in script expressions; `==` converts nothing, like `===`.
constexpr Binary binaries[] = {
    {"||", 1, Op::Or},        {"&&", 2, Op::And},
    {"===", 3, Op::Equal},    {"==", 3, Op::Equal},
    {"!==", 3, Op::NotEqual}, {"!=", 3, Op::NotEqual},
    {"<", 4, Op::Less},       {"<=", 4, Op::LessOrEqual},
    {">", 4, Op::Greater},    {">=", 4, Op::GreaterOrEqual},
    {"+", 5, Op::Add},        {"-", 5, Op::Subtract},
    {"*", 6, Op::Multiply},   {"/", 6, Op::Divide},
    {"%", 6, Op::Remainder},
};

const Binary* binaryOf(const Lexeme& lexeme)
{
    if (lexeme.token != Token::Symbol)
        return nullptr;
    for (const Binary& binary : binaries)
        if (binary.symbol == lexeme.text)
            return &binary;
    return nullptr;
}

// Only the i flag, as the rules language defines.
RulePattern compilePattern(const Lexeme& lexeme)
{
    if (!lexeme.flags.empty() && lexeme.flags != "i")
        throw SyntaxError(lexeme.column, "unsupported regular expression flags: " + lexeme.flags);
    try {
        return RulePattern::compile(lexeme.value, lexeme.flags == "i");
    } catch (const RulePattern::Error& error) {
        // The lexeme's column is that of the opening slash, hence the 1: with the slash at column
        // 5 and an offset of 2 the error is at column 8. This holds because the lexer keeps the
        // source character for character, backslashes included.
        throw SyntaxError(lexeme.column + 1 + error.offset, "invalid regular expression: " + error.message);
    }
}

// Recursive descent without backtracking: when a parsing method starts, m_current is the first
// lexeme not yet used, and when it returns, the one after what it took. The scope is held by
// reference and must outlive the parser.
class Parser {
public:
    Parser(std::string_view text, const Scope& scope) : m_lexer(text), m_scope(scope) { advance(true); }

    NodePtr parseAll()
    {
        NodePtr root = expression(0);
        // expression stops at the first lexeme that cannot continue it, so without this check the
        // text true false would pass as true.
        if (m_current.token != Token::End)
            fail("unexpected '" + std::string(m_current.text) + "'");
        return root;
    }

private:
    [[noreturn]] void fail(const std::string& message) const { throw SyntaxError(m_current.column, message); }

    // Pass true after an operator, an opening bracket or a comma, and false after an operand, a
    // closing bracket or a point. A wrong true after the closing bracket in (a) / b would read the
    // slash as the start of a regular expression.
    void advance(bool operandExpected) { m_current = m_lexer.next(operandExpected); }

    bool at(std::string_view symbol) const { return m_current.token == Token::Symbol && m_current.text == symbol; }

    void expect(std::string_view symbol, bool operandExpected)
    {
        if (!at(symbol))
            fail("expected '" + std::string(symbol) + "'");
        advance(operandExpected);
    }

    static std::unique_ptr<SyntaxNode> make(Op op, std::vector<NodePtr> operands = {})
    {
        auto node = std::make_unique<SyntaxNode>();
        node->op = op;
        node->operands = std::move(operands);
        return node;
    }

    // Filled by hand because a braced list would have to copy the pointers, and a unique_ptr can
    // only be moved.
    static std::vector<NodePtr> both(NodePtr a, NodePtr b)
    {
        std::vector<NodePtr> operands;
        operands.push_back(std::move(a));
        operands.push_back(std::move(b));
        return operands;
    }

    // Takes operators of at least minPrecedence and leaves looser ones to the caller. In 2 + 3 * 4
    // the right side of + is expression(6), which takes 3 * 4, so the result is 14. In 1 - 2 - 3
    // the right side of the first - stops at the second, as 5 is below 6, and the loop groups to
    // the left: (1 - 2) - 3 = -4.
    NodePtr expression(int minPrecedence)
    {
        NodePtr left = unary();
        while (true) {
            // Only a call at 0 takes the ?, so a choice binds loosest. In a || b ? c : d the right
            // side of || is parsed at 2 and stops at the ?, which makes all of a || b the
            // condition. The last part is a full expression again, so choices chain to the right.
            if (at("?") && minPrecedence == 0) {
                advance(true);
                NodePtr yes = expression(0);
                expect(":", true);
                NodePtr no = expression(0);
                auto operands = both(std::move(left), std::move(yes));
                operands.push_back(std::move(no));
                left = make(Op::Choice, std::move(operands));
                continue;
            }
            const Binary* binary = binaryOf(m_current);
            if (!binary || binary->precedence < minPrecedence)
                return left;
            advance(true);
            left = make(binary->op, both(std::move(left), expression(binary->precedence + 1)));
        }
    }

    // Calls itself for the operand, so !!a works, and takes no binary operator: !a == b means (!a)
    // == b. Members and calls bind tighter still, so -data.val() negates the value read.
    NodePtr unary()
    {
        if (at("!") || at("-")) {
            const Op op = at("!") ? Op::Not : Op::Negate;
            advance(true);
            std::vector<NodePtr> operand;
            operand.push_back(unary());
            return make(op, std::move(operand));
        }
        return postfix(primary());
    }

    NodePtr primary()
    {
        // A copy, because advance replaces m_current while the lexeme is still needed.
        const Lexeme lexeme = m_current;
        switch (lexeme.token) {
        case Token::Number:
        case Token::String: {
            auto node = make(Op::Literal);
            node->literal = lexeme.token == Token::Number ? Value{lexeme.number} : Value{lexeme.value};
            advance(false);
            return node;
        }
        case Token::Pattern: {
            auto node = make(Op::Pattern);
            node->pattern = compilePattern(lexeme);
            advance(false);
            return node;
        }
        case Token::Name:
            return name();
        case Token::Symbol:
            if (at("(")) {
                advance(true);
                NodePtr inner = expression(0);
                expect(")", false);
                return inner;
            }
            if (at("[")) {
                advance(true);
                std::vector<NodePtr> items = arguments("]");
                return make(Op::ListOf, std::move(items));
            }
            fail("unexpected '" + std::string(lexeme.text) + "'");
        case Token::End:
            fail("unexpected end of rule");
        }
        fail("unexpected input");
    }

    // The fixed names are tried first, then the wildcards of the scope. A wildcard keeps only its
    // depth, and evaluate looks the key up in the location of each request.
    NodePtr name()
    {
        const std::string_view text = m_current.text;
        std::unique_ptr<SyntaxNode> node;
        if (text == "true" || text == "false" || text == "null") {
            node = make(Op::Literal);
            node->literal = text == "null" ? Value{nullptr} : Value{text == "true"};
        } else if (text == "data") {
            node = make(Op::Data);
        } else if (text == "newData") {
            // For a read the Context has a null newData, so the name must be refused here, before
            // evaluate could put that pointer into a Snapshot.
            if (!m_scope.hasNewData)
                fail("newData is not available in a .read rule");
            node = make(Op::NewData);
        } else if (text == "root") {
            node = make(Op::Root);
        } else if (text == "auth") {
            node = make(Op::Auth);
        } else if (text == "now") {
            node = make(Op::Now);
        } else if (const auto wildcard = m_scope.wildcards.find(text); wildcard != m_scope.wildcards.end()) {
            node = make(Op::Wildcard);
            node->depth = wildcard->second;
        } else {
            fail("unknown variable '" + std::string(text) + "'");
        }
        advance(false);
        return node;
    }

    // Comma-separated expressions up to `close`, which is consumed.
    std::vector<NodePtr> arguments(std::string_view close)
    {
        std::vector<NodePtr> items;
        if (!at(close)) {
            items.push_back(expression(0));
            // Each comma must be followed by an operand, so a trailing one, as in [1,], is a
            // syntax error.
            while (at(",")) {
                advance(true);
                items.push_back(expression(0));
            }
        }
        expect(close, false);
        return items;
    }

    // Wraps the node once for each link of the chain: data.child('a').val() becomes a Call of val
    // over a Call of child over Data.
    NodePtr postfix(NodePtr node)
    {
        while (true) {
            if (at(".")) {
                advance(false);
                if (m_current.token != Token::Name)
                    fail("expected a name after '.'");
                const Lexeme member = m_current;
                advance(false);
                std::vector<NodePtr> operands;
                operands.push_back(std::move(node));
                Op op = Op::Member;
                if (at("(")) {
                    advance(true);
                    std::vector<NodePtr> arguments = this->arguments(")");
                    // Name and count can be checked now, but whether the receiver fits is known
                    // only at evaluation. A member without parentheses is not checked here, since
                    // an object may have any key. The error uses the saved column because
                    // m_current is already past the call.
                    if (!knownMethod(member.text, false, arguments.size()))
                        throw SyntaxError(member.column, "unknown method '" + std::string(member.text) + "' with " +
                                                             std::to_string(arguments.size()) + " arguments");
                    for (auto& argument : arguments)
                        operands.push_back(std::move(argument));
                    op = Op::Call;
                }
                auto next = make(op, std::move(operands));
                next->name = member.text;
                node = std::move(next);
            } else if (at("[")) {
                advance(true);
                NodePtr key = expression(0);
                expect("]", false);
                node = make(Op::Index, both(std::move(node), std::move(key)));
            } else {
                return node;
            }
        }
    }

    Lexer m_lexer;
    const Scope& m_scope;
    Lexeme m_current;
};

Value evaluate(const SyntaxNode& node, const Context& context);

Value operand(const SyntaxNode& node, std::size_t i, const Context& context)
{
    return evaluate(*node.operands[i], context);
}

// Two numbers compare by value. Any other pair goes through asString on both sides and compares as
// text, so '10' < '9' holds although 10 < 9 does not.
bool order(Op op, const Value& a, const Value& b)
{
    auto compare = [op](const auto& x, const auto& y) {
        switch (op) {
        case Op::Less:
            return x < y;
        case Op::LessOrEqual:
            return x <= y;
        case Op::Greater:
            return x > y;
        default:
            return x >= y;
        }
    };
    if (std::holds_alternative<double>(a.held) && std::holds_alternative<double>(b.held))
        return compare(std::get<double>(a.held), std::get<double>(b.held));
    return compare(asString(a), asString(b));
}

double arithmetic(Op op, double a, double b)
{
    switch (op) {
    case Op::Subtract:
        return a - b;
    case Op::Multiply:
        return a * b;
    case Op::Divide:
        // Without this 1 / 0 would be infinity and 1 / 0 > 5 would hold; the error makes the rule
        // refuse instead.
        if (b == 0)
            throw RuleError("division by zero");
        return a / b;
    default:
        if (b == 0)
            throw RuleError("remainder by zero");
        // The sign follows the left operand, as fmod defines it: -7 % 3 is -1.
        return std::fmod(a, b);
    }
}

// On an object every name is a key, even length, and a missing key gives null. On other values the
// name must be a property in the methods table, so auth.uid is an error, not null, while auth
// itself is null.
Value member(const Value& object, const std::string& name)
{
    if (const Object* held = std::get_if<Object>(&object.held)) {
        const auto found = (*held)->find(name);
        return found == (*held)->end() ? Value{nullptr} : fromJson(*found, *held);
    }
    return findMethod(name, object, true).call(object, {});
}

// Walks the tree from the operands up. A RuleError leaves the whole walk at once, so no outer
// operator can turn it into a yes: !(1 / 0 > 5) is refused as well.
Value evaluate(const SyntaxNode& node, const Context& context)
{
    switch (node.op) {
    case Op::Literal:
        return node.literal;
    case Op::Pattern:
        // Points into the tree, so this value must not outlive the expression.
        return {Regex{&node.pattern}};
    case Op::Data:
        // Nothing is read yet: a snapshot is a view and a path, and the read comes when a method
        // such as val asks for the node.
        return {Snapshot{&context.data, context.location}};
    case Op::NewData:
        return {Snapshot{context.newData, context.location}};
    case Op::Root:
        // The same view as data, with the empty path that stands for the root.
        return {Snapshot{&context.data, {}}};
    case Op::Auth:
        return context.auth;
    case Op::Now:
        return {context.now};
    case Op::Wildcard:
        // The location must be deeper than the wildcard's depth: with $uid at depth 1, users/ann
        // gives ann.
        return {context.location.at(node.depth)};
    case Op::ListOf: {
        auto items = std::make_shared<std::vector<Value>>();
        for (std::size_t i = 0; i < node.operands.size(); ++i)
            items->push_back(operand(node, i, context));
        return {List(std::move(items))};
    }
    case Op::Not:
        return {!asBoolean(operand(node, 0, context))};
    case Op::Negate:
        return {-asNumber(operand(node, 0, context))};
    case Op::And:
        // The right side is evaluated only after a true left side. In data.exists() && data.val()
        // > 3 the comparison is therefore not reached when there is no data, and neither its
        // errors nor its reads count.
        return {asBoolean(operand(node, 0, context)) && asBoolean(operand(node, 1, context))};
    case Op::Or:
        return {asBoolean(operand(node, 0, context)) || asBoolean(operand(node, 1, context))};
    case Op::Choice:
        // Only the chosen branch is evaluated, so an error in the other one does not matter.
        return operand(node, asBoolean(operand(node, 0, context)) ? 1 : 2, context);
    case Op::Equal:
    case Op::NotEqual:
        // For NotEqual the right-hand test is false, which turns the answer round: equal values
        // give true == false, so false.
        return {strictlyEqual(operand(node, 0, context), operand(node, 1, context)) == (node.op == Op::Equal)};
    case Op::Less:
    case Op::LessOrEqual:
    case Op::Greater:
    case Op::GreaterOrEqual:
        return {order(node.op, operand(node, 0, context), operand(node, 1, context))};
    case Op::Add: {
        const Value a = operand(node, 0, context);
        const Value b = operand(node, 1, context);
        // The left operand alone decides between joining and adding: 'a' + 1 passes both sides to
        // asString, 1 + 'a' passes both to asNumber.
        if (std::holds_alternative<std::string>(a.held))
            return {asString(a) + asString(b)};
        return {asNumber(a) + asNumber(b)};
    }
    case Op::Subtract:
    case Op::Multiply:
    case Op::Divide:
    case Op::Remainder:
        return {arithmetic(node.op, asNumber(operand(node, 0, context)), asNumber(operand(node, 1, context)))};
    case Op::Member:
        return member(operand(node, 0, context), node.name);
    case Op::Index: {
        const Value object = operand(node, 0, context);
        // Called for its check alone: brackets are for objects, and without it 'abc'['length']
        // would reach the string property through member.
        as<Object>(object, "an object");
        return member(object, asString(operand(node, 1, context)));
    }
    case Op::Call: {
        const Value self = operand(node, 0, context);
        std::vector<Value> arguments;
        for (std::size_t i = 1; i < node.operands.size(); ++i)
            arguments.push_back(operand(node, i, context));
        // With the receiver evaluated, the row for its type can be found. The count is tested
        // against that row because methods index their arguments without looking, and the parser
        // knew only that some row had this name and took this many.
        const Method& method = findMethod(node.name, self, false);
        if (arguments.size() < method.minArguments || arguments.size() > method.maxArguments)
            throw RuleError("wrong number of arguments to " + node.name);
        return method.call(self, arguments);
    }
    }
    throw RuleError("unknown operation");
}

} // namespace

Expression::Expression(std::unique_ptr<const SyntaxNode> root) : m_root(std::move(root)) {}
// Defaulted here, where SyntaxNode is complete: deleting the tree needs the whole type, and the
// header only declares it. A moved-from expression has no tree left and must not be asked allows.
Expression::Expression(Expression&&) noexcept = default;
Expression& Expression::operator=(Expression&&) noexcept = default;
Expression::~Expression() = default;

// The scope is used only while parsing and the tree copies what it needs, so neither argument has
// to outlive the call.
Expression Expression::parse(std::string_view text, const Scope& scope)
{
    return Expression(Parser(text, scope).parseAll());
}

// Builds a tree of one literal, so allows gives the same answer whatever the context.
Expression Expression::constant(bool value)
{
    auto node = std::make_unique<SyntaxNode>();
    node->op = Op::Literal;
    node->literal = Value{value};
    return Expression(std::move(node));
}

bool Expression::allows(const Context& context) const
{
    try {
        const Value result = evaluate(*m_root, context);
        // Values are not converted: a rule that yields 1 or 'yes' refuses just as null does.
        // Exceptions other than RuleError pass on to the caller.
        const bool* allowed = std::get_if<bool>(&result.held);
        return allowed && *allowed;
    } catch (const RuleError&) {
        return false;
    }
}

} // namespace quorvel::db::rules
