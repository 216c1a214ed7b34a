// The rules language quorvel-db enforces: expressions and their values,
// refused rule files, the cascade of .read and .write, .validate on what a
// write changes, and the deployed rules file through a room's first steps
// and against a hostile member, stranger or removed user.
#include "server/rules/rule_pattern.h"
#include "server/rules/security_rules.h"

#include <QTest>

#include <algorithm>
#include <fstream>
#include <sstream>

using quorvel::db::Json;
using quorvel::db::Path;
using quorvel::db::RequestAuth;
using quorvel::db::RulesError;
using quorvel::db::SecurityRules;
using quorvel::db::Update;
using quorvel::db::ValueTree;

namespace {

// The one time for all the tests, in milliseconds: it resolves server values, is what the rules
// read as now, and dates the stored stamps. As it does not move, offsets such as now + 60000 or
// now - 16000 give the same answer on every run.
constexpr std::int64_t now = 1700000000000;

// A signed-in client without the access key. Rules see a non-null auth, with the argument as
// auth.uid and 'anonymous' as auth.provider.
RequestAuth user(const char* uid)
{
    return {.admin = false, .uid = uid, .provider = "anonymous"};
}

// Default-built, so it carries no uid and the rules see auth as null; readGrantsNameWhatTheyRead()
// relies on that for its first row.
const RequestAuth nobody{};
// It has no uid either, so whatever it may do beyond nobody comes from the admin flag alone.
const RequestAuth admin{.admin = true, .uid = std::nullopt, .provider = {}};

Path pathOf(const std::string& text)
{
    // Empty pieces are dropped, so a leading slash does no harm and "/" gives the empty path, the
    // root. "/rooms/r1" splits into an empty piece, "rooms" and "r1", and the last two are kept.
    Path path;
    std::istringstream in(text);
    for (std::string key; std::getline(in, key, '/');)
        if (!key.empty())
            path.push_back(key);
    return path;
}

ValueTree treeOf(const char* stored)
{
    // The empty path replaces the whole tree. The stored text goes through normalizeWritten() with
    // the same arguments as the writes in updatesOf(), so rules that compare data with newData
    // meet values in one form.
    ValueTree tree;
    tree.exchange({}, quorvel::db::normalizeWritten(Json::parse(stored), 31, now));
    return tree;
}

// A write as the request handler makes it: one update for PUT and DELETE, one
// per member for PATCH, values in stored form.
struct Write {
    // These members are bare pointers, so the strings behind them must outlive the Write; the
    // loops below take c_str() from table rows that stay alive during the call. The default body
    // makes a DELETE a write of null.
    const char* method;
    const char* path;
    const char* body = "null";
};

std::vector<Update> updatesOf(const Write& write)
{
    const Path base = pathOf(write.path);
    const Json body = Json::parse(write.body);
    std::vector<Update> updates;
    // The string_view compares characters, where != on two char pointers would compare addresses.
    // PUT and DELETE both leave here with a single update at the path itself.
    if (std::string_view(write.method) != "PATCH") {
        updates.push_back({base, quorvel::db::normalizeWritten(body, 31, now)});
        return updates;
    }
    // A member's key may itself be a path: a PATCH at /a with {"k1/v": "s"} gives an update at
    // /a/k1/v. A null value stays in the list as a deletion. The updates are returned together
    // because canWrite() has to judge them as one write.
    for (const auto& [key, value] : body.items()) {
        Path path = base;
        for (auto& part : pathOf(key))
            path.push_back(part);
        updates.push_back({path, quorvel::db::normalizeWritten(value, 31, now)});
    }
    return updates;
}

bool allowsWrite(const SecurityRules& rules, const Write& write, const RequestAuth& auth, const ValueTree& tree)
{
    // The tree is const, so the verdict leaves it as it was. A test that wants the write to take
    // effect has to apply the updates itself, as deployedRules() does.
    return rules.canWrite(updatesOf(write), auth, now, tree);
}

// `text` as the .read rule of /rooms/$room, read at /rooms/r1.
bool readRuleAllows(const std::string& text, const ValueTree& tree, const RequestAuth& auth)
{
    // Building the file through Json escapes the quotes and backslashes an expression may hold.
    // The braces nest as rules, rooms, $room, .read, which is why the expression knows $room and
    // its data starts at /rooms/r1.
    const SecurityRules rules =
        SecurityRules::parse(Json{{"rules", {{"rooms", {{"$room", {{".read", text}}}}}}}}.dump());
    return rules.canRead({"rooms", "r1"}, auth, now, tree);
}

// An empty result means the file was accepted. Only RulesError is caught, so an exception of
// another type leaves the helper and cannot pass for a refusal message.
std::string errorOf(const std::string& file)
{
    try {
        SecurityRules::parse(file);
    } catch (const RulesError& error) {
        return error.what();
    }
    return {};
}

SecurityRules deployed()
{
    // The path is joined at compile time, so the build must define QUORVEL_SOURCE_DIR as a string
    // literal. Because the deployed file itself is read, any change to it has to answer to the
    // tests that call this.
    std::ifstream in(QUORVEL_SOURCE_DIR "/deploy/database.rules.json");
    std::stringstream text;
    text << in.rdbuf();
    return SecurityRules::parse(text.str());
}

// A member's binding to the uid it writes with, both ways, as one PATCH at the root.
std::string binding(const char* room, const char* userId, const char* uid)
{
    // Both entries go into one body because the rules look at the result of the whole write: a
    // memberUids entry for the host's id, put alone by the guest, is refused further down. For uid
    // "g" the first key holds "g" as its value and the second has g as a path segment with the
    // value true.
    return Json{{std::string("members/") + room + "/" + userId, uid},
                {std::string("memberUids/") + room + "/" + uid + "/" + userId, true}}
        .dump();
}

QByteArray describe(const std::string& what, bool got)
{
    // Callers take constData() from the returned temporary inside the QVERIFY2 call, where it
    // lives until the message has been used. Keeping that pointer for later would leave it
    // dangling.
    return QByteArray::fromStdString(what + " gave " + (got ? "true" : "false"));
}

} // namespace

// Each slot makes its own rules and trees, so the slots do not depend on one another. Two kinds of
// table occur. In one, every row is judged alone against a given tree and can be moved freely. In
// the other, a granted write changes the tree the next step sees, so the order of the steps is
// itself under test.
class TestSecurityRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each expression is made a .read rule, and the verdict on a read is taken as its value. A
    // verdict has two outcomes, so numbers and strings are tested by a comparison inside the
    // expression, and a plain false cannot by itself be told from a type error.
    void expressionValues()
    {
        // The tree behind data and root. The member list is stored under the key "0", which is
        // what 'members/0/id' walks through. The length of s is expected to be 8, in UTF-16 units:
        // six up to and including the space, plus two for the emoji.
        const ValueTree tree = treeOf(R"({
            "rooms": {"r1": {"code": "ABC234", "n": 5, "flag": true, "members": {"0": {"id": "u1"}}}},
            "s": "Héllo 😀"})");
        struct Case {
            const char* expression;
            bool value;
        };
        // The negated rows prove that a type error ends the whole rule: if adding 1 to a missing
        // value merely gave false, the ! in front would turn it into true, yet false is expected.
        // A lookup that finds nothing is no error in itself: auth.email and an absent child give
        // null, which can be compared. That is why null === null style rows pass while null + 1
        // fails.
        const Case cases[] = {
            // Snapshots: data at the rule, root, child paths, parent.
            {"data.child('code').val() === 'ABC234'", true},
            {"data.child('n').val() === 5 && data.child('flag').val() === true", true},
            {"data.child('members/0/id').val() === 'u1'", true},
            {"data.child('members').parent().child('code').val() === 'ABC234'", true},
            {"root.child('rooms').child($room).child('n').val() === 5", true},
            {"data.child('missing').val() === null", true},
            {"data.exists() && !data.child('missing').exists()", true},
            {"data.hasChild('members/0') && !data.hasChild('members/1')", true},
            {"data.hasChildren() && !data.child('code').hasChildren()", true},
            {"data.hasChildren(['code', 'n'])", true},
            {"data.hasChildren(['code', 'x'])", false},
            {"data.child('n').isNumber() && data.child('code').isString() && data.child('flag').isBoolean()", true},
            {"data.child('n').isString() || data.isNumber() || data.child('missing').isBoolean()", false},
            // A location with children has a value equal to nothing.
            {"data.val() === data.val()", false},
            {"data.val() !== null", true},
            // Variables.
            {"$room === 'r1'", true},
            {"auth != null && auth.uid === 'u1' && auth.provider === 'anonymous'", true},
            {"auth.token.sub === 'u1' && auth['uid'] === 'u1'", true},
            {"auth.email === null", true},
            {"now === 1700000000000", true},
            // Strings.
            {"$room.matches(/^r[0-9]$/)", true},
            {"$room.matches(/^R/i)", true},
            {"$room.matches(/^R/)", false},
            {"'xr1y'.matches(/r1/)", true},
            {"'xr1y'.matches(/^r1$/)", false},
            {"'ab'.length === 2", true},
            {"root.child('s').val().length === 8", true},
            {"'abc'.contains('b') && 'abc'.beginsWith('ab') && 'abc'.endsWith('bc')", true},
            {"'abc'.beginsWith('b') || 'abc'.endsWith('b') || 'abc'.contains('d')", false},
            {"'a-b-c'.replace('-', '+') === 'a+b+c'", true},
            {"'AbC'.toLowerCase() === 'abc' && 'AbC'.toUpperCase() === 'ABC'", true},
            {"'a' + 'b' === 'ab'", true},
            // Numbers and precedence.
            {"1 + 2 * 3 === 7", true},
            {"(1 + 2) * 3 === 9", true},
            {"10 - 4 - 3 === 3", true},
            {"10 / 4 === 2.5 && 7 % 3 === 1", true},
            {"-2 * 3 === -6 && -(1 - 3) === 2", true},
            {"data.child('n').val() + 1 === 6", true},
            {"2 <= 2 && 1 < 2 && 3 > 2 && 3 >= 3 && 'a' < 'b'", true},
            {"3 >= 4", false},
            {"true || false && false", true},
            {"(true || false) && false", false},
            {"!true === false", true},
            {"data.exists() ? $room === 'r1' : false", true},
            {"false ? true : 1 === 2", false},
            {"1 === 1 ? 2 === 2 ? true : false : false", true},
            // No conversions: values of two types differ.
            {"data.child('n').val() == '5'", false},
            {"data.child('n').val() != '5'", true},
            // Type errors make the whole rule false, even under a negation.
            {"data.child('missing').val() + 1 === 1", false},
            {"!(data.child('missing').val() + 1 === 1)", false},
            {"!(1 + 'a' === '1a')", false},
            {"!('2' < 3)", false},
            {"!('abc'.contains(1))", false},
            {"!(1 / 0 > 0)", false},
            {"!(data.child('n').val() && true)", false},
            {"!root.parent().exists()", false},
            {"!data.child('a..b').exists()", false},
            {"!data.child('n').val().matches(/5/)", false},
            // Only a boolean true allows.
            {"1", false},
            {"'true'", false},
            {"data.child('flag').val()", true},
        };
        for (const Case& c : cases) {
            // The uid "u1" is the one the auth rows compare with. The tree is passed as const, so
            // no row can affect the next.
            const bool got = readRuleAllows(c.expression, tree, user("u1"));
            QVERIFY2(got == c.value, describe(c.expression, got).constData());
        }
    }

    // The rules' regular expressions: searched, anchored only by ^ and $,
    // ASCII letters folded by the i flag, characters as code points.
    void patterns()
    {
        using quorvel::db::rules::RulePattern;
        // Rows give the pattern without its slashes and the i flag as a separate member.
        // Backslashes are doubled for the C++ literal: "^\\d$" is the pattern ^\d$.
        struct Case {
            const char* pattern;
            bool ignoreCase;
            // A string and not a pointer, because the long rows pass longWord and one of them
            // appends to it.
            std::string input;
            bool matches;
        };
        // With (a+)+b and no b to find, a matcher that backtracks would try a number of splits
        // that grows exponentially with the length. At a million characters such a search would
        // not end in any useful time, so these rows hold the engine to a method that does not
        // backtrack.
        const std::string longWord(1000000, 'a');
        // Several rows separate close readings. "aéc" matches ^a.c$ though é takes two bytes in
        // UTF-8, because the dot takes a code point; it does not take a newline. [^a] with the i
        // flag refuses "A", so case is folded before the set is negated. ^a{2,3}$ refuses four
        // letters only because of its anchors, since a search would otherwise find three of them.
        const Case cases[] = {
            {"b", false, "abc", true},
            {"^b", false, "abc", false},
            {"b$", false, "abc", false},
            {"^abc$", false, "abc", true},
            {"^abc$", false, "abcd", false},
            {"^$", false, "", true},
            {"", false, "x", true},
            {"^a.c$", false, "aéc", true},
            {"^a.c$", false, "a\nc", false},
            {"^a.$", false, "a😀", true},
            {"^[0-9a-f]{8}-[0-9a-f]{4}$", false, "0123abcd-ef01", true},
            {"^[0-9a-f]{8}-[0-9a-f]{4}$", false, "0123abcd-ef0", false},
            {"^[0-9a-f]{8}-[0-9a-f]{4}$", false, "0123ABCD-ef01", false},
            {"^[0-9a-f]{8}-[0-9a-f]{4}$", true, "0123ABCD-ef01", true},
            {"^[^0-9]+$", false, "abc", true},
            {"^[^0-9]+$", false, "ab1c", false},
            {"^[^a]$", true, "A", false},
            {"^a{2,3}$", false, "a", false},
            {"^a{2,3}$", false, "aa", true},
            {"^a{2,3}$", false, "aaaa", false},
            {"^a{2,}$", false, "aaaaa", true},
            {"^(ab|cd)+$", false, "abcdab", true},
            {"^(ab|cd)+$", false, "abcda", false},
            {"^(?:x|y)?z$", false, "z", true},
            {"^\\d\\w\\s\\D\\W\\S$", false, "1_ a-b", true},
            {"^\\d$", false, "x", false},
            {"^a\\.b\\/c\\$$", false, "a.b/c$", true},
            {"^a\\.b$", false, "axb", false},
            {"^[\\]\\-a]+$", false, "]-a", true},
            {"^[ABCDEFGHJKLMNPQRSTUVWXYZ2-9]{6}$", false, "ABC234", true},
            {"^[ABCDEFGHJKLMNPQRSTUVWXYZ2-9]{6}$", false, "ABC2I4", false},
            // No input is too long: one pass, whatever the pattern.
            {"^[a-z]+$", false, longWord, true},
            {"(a+)+b", false, longWord, false},
            {"^(a|aa)*$", false, longWord + "!", false},
        };
        for (const Case& c : cases) {
            const bool got = RulePattern::compile(c.pattern, c.ignoreCase).search(c.input);
            // The input is cut to 40 bytes, which keeps a failure on the million-character rows
            // readable.
            QVERIFY2(got == c.matches,
                     describe(std::string("/") + c.pattern + "/ on " + c.input.substr(0, 40), got).constData());
        }
    }

    // A refusal has to say where: by the rule's path and a column counted from 1 inside its
    // expression, by the path alone when the structure is wrong, or by line and column of the file
    // when the JSON does not parse.
    void refusedRuleFiles()
    {
        struct Case {
            std::string file;
            // A piece to be found anywhere in the error, so a row can leave out the path or the
            // end of the text. A file that is accepted gives an empty error, which contains none
            // of these pieces, so the row fails.
            const char* message;
        };
        // Every expression lands at /rules/x/$y/.read. That gives the errors their common path and
        // makes $y a known variable, while $z stays unknown.
        const auto readRule = [](const char* text) {
            return Json{{"rules", {{"x", {{"$y", {{".read", text}}}}}}}}.dump();
        };
        const Case cases[] = {
            {readRule("data.exists("), "/rules/x/$y/.read, column 13: "},
            {readRule("data.exists() &&"), "/rules/x/$y/.read, column 17: unexpected end"},
            {readRule("data.foo()"), "/rules/x/$y/.read, column 6: unknown method 'foo'"},
            {readRule("data.exists(1)"), "column 6: unknown method 'exists' with 1 arguments"},
            {readRule("$z === 'a'"), "/rules/x/$y/.read, column 1: unknown variable '$z'"},
            {readRule("a.b"), "column 1: unknown variable 'a'"},
            {readRule("newData.exists()"), "column 1: newData is not available in a .read rule"},
            {readRule("$y.matches(/a/g)"), "column 12: unsupported regular expression flags: g"},
            {readRule("$y.matches(/a^b/)"),
             "column 14: invalid regular expression: '^' anchors only at the pattern's start"},
            {readRule("$y.matches(/a$b/)"),
             "column 14: invalid regular expression: '$' anchors only at the pattern's end"},
            {readRule("$y.matches(/a(/)"), "column 15: invalid regular expression: expected ')'"},
            {readRule("$y.matches(/a{3,2}/)"), "column 14: invalid regular expression: repetition counts out of order"},
            {readRule("$y.matches(/*a/)"), "column 13: invalid regular expression: nothing to repeat"},
            {readRule("$y.matches(/(a)\\1/)"), "column 16: invalid regular expression: unsupported escape"},
            {readRule("$y === 'a"), "column 8: unterminated string"},
            {readRule("1 = 1"), "column 3: unexpected character '='"},
            {readRule("(true"), "column 6: expected ')'"},
            {readRule("true true"), "column 6: unexpected 'true'"},
            {R"({"rules": {".red": true}})", "/rules/.red: unknown rule type"},
            {R"({"rules": {".read": 1}})", "/rules/.read: a rule is a boolean or an expression in a string"},
            {R"({"rules": {"$a": {}, "$b": {}}})", "/rules/$b: a location has one $ wildcard at most"},
            {R"({"rules": {"a": true}})", "/rules/a: expected an object"},
            {Json{{"rules", {{"a[b", Json::object()}}}}.dump(), "/rules/a[b: not a valid key"},
            {R"({"rules": {}, "other": 1})", "expected one object"},
            {"{\"rules\": {\n  \"a\": {,}}}", "line 2, column 9"},
        };
        for (const Case& c : cases) {
            const std::string error = errorOf(c.file);
            QVERIFY2(error.find(c.message) != std::string::npos,
                     QByteArray::fromStdString(c.file + " -> \"" + error + "\", expected \"" + c.message + "\"")
                         .constData());
        }
        // The hosted format allows comments; a wildcard variable is known below
        // its location.
        QVERIFY(errorOf("{\"rules\": {\n// who may read\n\"$a\": {\"b\": {\".read\": \"$a === 'x'\"}}}}").empty());
    }

    // A read is judged from the root down to the requested location, and one grant on the way is
    // enough. Rules below that location take no part, which is why a reader who may see /a/b still
    // cannot read /a.
    void readsCascade()
    {
        struct Case {
            const char* rules;
            const char* path;
            // A reference, though one row binds it to the temporary user("u"). Initialising the
            // aggregate with braces extends that temporary to the life of cases. Copying such a
            // row into a container that outlives the array would leave the reference dangling.
            const RequestAuth& auth;
            bool allowed;
        };
        // There is no c under r. For /r/c the byData rule therefore compares null with true, which
        // refuses the read.
        const ValueTree tree = treeOf(R"({"r": {"a": {"public": true}, "b": {"public": false}}})");
        const char* parentGrants = R"({"a": {".read": true, "b": {".read": false}}})";
        const char* childGrants = R"({"a": {"b": {".read": true}}})";
        // The named rule for secret takes the place of $x at that key. If both applied, the grant
        // of $x would open /r/secret as well.
        const char* byKey = R"({"r": {"$x": {".read": true}, "secret": {".read": false}}})";
        const char* byData = R"({"r": {"$x": {".read": "data.child('public').val() === true"}}})";
        const char* signedIn = R"({".read": "auth != null"})";
        const Case cases[] = {
            // A grant above cannot be taken back below.
            {parentGrants, "/a/b", nobody, true},
            {parentGrants, "/a/b/c/d", nobody, true},
            // A grant below does not open its parent.
            {childGrants, "/a", nobody, false},
            {childGrants, "/", nobody, false},
            {childGrants, "/a/b", nobody, true},
            {childGrants, "/a/c", nobody, false},
            // A named location is not the wildcard's.
            {byKey, "/r/other", nobody, true},
            {byKey, "/r/secret", nobody, false},
            {byData, "/r/a", nobody, true},
            {byData, "/r/b", nobody, false},
            {byData, "/r/c", nobody, false},
            {signedIn, "/r", nobody, false},
            {signedIn, "/r", user("u"), true},
            // The access key is above the rules.
            {childGrants, "/", admin, true},
        };
        for (const Case& c : cases) {
            // The rows hold just the value of "rules"; the outer object that parse() expects is
            // added here.
            const SecurityRules rules = SecurityRules::parse(std::string(R"({"rules": )") + c.rules + "}");
            const bool got = rules.canRead(pathOf(c.path), c.auth, now, tree);
            QVERIFY2(got == c.allowed, describe(std::string(c.rules) + " read " + c.path, got).constData());
        }
    }

    // What a read grant depends on: the locations its granting rule read,
    // by which a stream's grant is judged again.
    void readGrantsNameWhatTheyRead()
    {
        struct Case {
            const char* rules;
            const char* path;
            // To be written in sorted order and without repeats, since the loop below brings the
            // reported locations into that form before comparing.
            std::vector<std::string> reads;
        };
        const ValueTree tree = treeOf(R"({"r": {"a": {"p": true}, "b": 1}, "open": {"a": 1}})");
        // The j in R"j( is a delimiter: an expression that ends in )" would close a plain R"(
        // literal early. The first rule looks at auth alone and so reports nothing.
        // hasChildren(['a', 'b']) on the parent reports each key asked for, /r/a and /r/b. In the
        // last row the root rule reads /flag and refuses, and that location must not appear among
        // the results.
        const Case cases[] = {
            {R"j({"r": {"$x": {".read": "auth == null"}}})j", "/r/a", {}},
            {R"j({"r": {"$x": {".read": "data.child('p').val() === true"}}})j", "/r/a", {"/r/a/p"}},
            {R"j({"r": {"$x": {".read": "root.child('open').child($x).exists()"}}})j", "/r/a", {"/open/a"}},
            {R"j({"r": {"$x": {".read": "data.parent().hasChildren(['a', 'b'])"}}})j", "/r/a", {"/r/a", "/r/b"}},
            // The grant's rule only: not a rule above it that refused.
            {R"j({".read": "root.child('flag').exists()", "r": {".read": "data.hasChild('b')"}})j", "/r/a", {"/r/b"}},
        };
        for (const Case& c : cases) {
            const SecurityRules rules = SecurityRules::parse(std::string(R"({"rules": )") + c.rules + "}");
            // Filled by canRead() through the pointer. Each row also has to be granted, as the
            // list describes what a grant rests on.
            std::vector<Path> reads;
            QVERIFY2(rules.canRead(pathOf(c.path), nobody, now, tree, &reads), c.rules);
            std::vector<std::string> keys;
            for (const Path& read : reads)
                keys.push_back(quorvel::db::pathKey(read));
            // The order in which a rule reads its locations, and whether it reads one twice, is
            // left open. Sorting has to come first, because unique() drops only neighbouring
            // repeats.
            std::sort(keys.begin(), keys.end());
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
            QVERIFY2(keys == c.reads, c.rules);
        }
    }

    // Two things decide a write. A .write at or above each written location must grant it, and the
    // .validate rules the change touches must hold on the result. A grant does not excuse invalid
    // data, and valid data does not replace a grant.
    void writesCascadeAndValidate()
    {
        struct Case {
            const char* rules;
            const char* stored;
            Write write;
            bool allowed;
        };
        // Grants from above hold for writes as they do for reads: the false at b cannot take back
        // the true at a, for a PUT or for a DELETE.
        const char* parentGrants = R"j({"a": {".write": true, "b": {".write": false}}})j";
        const char* childGrants = R"j({"a": {"b": {".write": true}}})j";
        // This .validate can sit above the written path. Putting /a/y on {x: 1} leaves x in place
        // and passes. Deleting /a/x from {x: 1, y: 1} leaves {y: 1} and is refused, although the
        // write did not name /a itself.
        const char* needsX = R"j({"a": {".write": true, ".validate": "newData.hasChildren(['x'])"}})j";
        // A stored q of "s" breaks this rule but does not block a PUT of /a/p, because q is not
        // changed. Writing that same q is refused.
        const char* numbers = R"j({"a": {".write": true, "$k": {".validate": "newData.isNumber()"}}})j";
        // The rule refuses a child that already exists, so it shows which children are judged.
        // Putting {p: 1, q: 2} over a stored p of 1 passes because p keeps its value and is
        // skipped; with p: 2 the value changes and the rule fails.
        const char* onceOnly = R"j({"a": {".write": true, "$k": {".validate": "!data.exists()"}}})j";
        // x has a rule under its own name and so escapes $other, whose false closes the location
        // to further keys. A PUT of the whole object and a PATCH of one member meet the same
        // refusal.
        const char* closed = R"j({"a": {".write": true, "x": {".validate": true}, "$other": {".validate": false}}})j";
        // A .write rule can look at both sides of the write. With 5 already stored, writing 5
        // again is refused by !data.exists(), even though the value would stay the same.
        const char* create = R"j({"c": {".write": "!data.exists() && newData.val() === 5"}})j";
        // updatesOf() turns {".sv": "timestamp"} into now before canWrite() runs, so the rule
        // compares two equal numbers. The literal 123 is a number too, but not this one.
        const char* stamped = R"j({"t": {".write": true, ".validate": "newData.val() === now"}})j";
        const char* twoPlaces = R"j({"a": {".write": true}, "b": {".write": false}})j";
        // The rule at a looks at its sibling through newData.parent(). With 1 stored at b, a PATCH
        // of a: 1 passes on the stored value, while a: 1 with b: 2 fails, because the sibling
        // comes from the result of the whole write. With nothing stored, a: 1 alone compares null
        // with 1 and fails.
        const char* paired =
            R"j({"a": {".write": true, ".validate": "newData.parent().child('b').val() === newData.val()"},
                                 "b": {".write": true}})j";
        // The grant stands at $k and the check one level below it. Each member of the PATCH goes
        // through both with its own $k, so one bad value at k2/v refuses k1/v along with it.
        const char* deep = R"j({"a": {"$k": {".write": true, "v": {".validate": "newData.isString()"}}}})j";
        const Case cases[] = {
            {parentGrants, "{}", {"PUT", "/a/b", "1"}, true},
            {parentGrants, "{}", {"DELETE", "/a/b"}, true},
            {childGrants, "{}", {"PUT", "/a/b", "1"}, true},
            // A grant below the written location does not count.
            {childGrants, "{}", {"PUT", "/a", R"({"b": 1})"}, false},
            // .validate runs on the result of the write at the location...
            {needsX, R"({"a": {"x": 1}})", {"PUT", "/a/y", "1"}, true},
            {needsX, R"({"a": {"x": 1, "y": 1}})", {"DELETE", "/a/x"}, false},
            {needsX, "{}", {"PUT", "/a", R"({"y": 1})"}, false},
            // ...but not on a location the write deletes.
            {needsX, R"({"a": {"x": 1, "y": 1}})", {"DELETE", "/a"}, true},
            // Every node the write adds or changes is validated.
            {numbers, "{}", {"PUT", "/a", R"({"p": 1, "q": 2})"}, true},
            {numbers, "{}", {"PUT", "/a", R"({"p": 1, "q": "s"})"}, false},
            {numbers, R"({"a": {"q": "s"}})", {"PUT", "/a/p", "1"}, true},
            {onceOnly, R"({"a": {"p": 1}})", {"PUT", "/a", R"({"p": 1, "q": 2})"}, true},
            {onceOnly, R"({"a": {"p": 1}})", {"PUT", "/a", R"({"p": 2, "q": 2})"}, false},
            {closed, "{}", {"PUT", "/a", R"({"x": 1})"}, true},
            {closed, "{}", {"PUT", "/a", R"({"x": 1, "y": 2})"}, false},
            {closed, "{}", {"PATCH", "/a", R"({"y": 2})"}, false},
            // data is before the write, newData after it.
            {create, "{}", {"PUT", "/c", "5"}, true},
            {create, "{}", {"PUT", "/c", "6"}, false},
            {create, R"({"c": 5})", {"PUT", "/c", "5"}, false},
            // A server value is resolved before the rules see it.
            {stamped, "{}", {"PUT", "/t", R"({".sv": "timestamp"})"}, true},
            {stamped, "{}", {"PUT", "/t", "123"}, false},
            // A multi-location PATCH is one write: every location granted...
            {twoPlaces, "{}", {"PATCH", "/", R"({"a/x": 1, "a/y": 2})"}, true},
            {twoPlaces, "{}", {"PATCH", "/", R"({"a/x": 1, "b/y": 2})"}, false},
            // ...and validated against all of it.
            {paired, "{}", {"PATCH", "/", R"({"a": 1, "b": 1})"}, true},
            {paired, "{}", {"PATCH", "/", R"({"a": 1})"}, false},
            {paired, R"({"b": 1})", {"PATCH", "/", R"({"a": 1})"}, true},
            {paired, R"({"b": 1})", {"PATCH", "/", R"({"a": 1, "b": 2})"}, false},
            // Validation below a wildcard, in a PATCH's members.
            {deep, "{}", {"PATCH", "/a", R"({"k1/v": "s", "k2/v": "t"})"}, true},
            {deep, "{}", {"PATCH", "/a", R"({"k1/v": "s", "k2/v": 2})"}, false},
        };
        for (const Case& c : cases) {
            const SecurityRules rules = SecurityRules::parse(std::string(R"({"rules": )") + c.rules + "}");
            const ValueTree tree = treeOf(c.stored);
            const bool got = allowsWrite(rules, c.write, nobody, tree);
            QVERIFY2(got == c.allowed, describe(std::string(c.rules) + " on " + c.stored + ": " + c.write.method + " " +
                                                    c.write.path + " " + c.write.body,
                                                got)
                                           .constData());
            // Runs for the refused rows as well, so the key is shown to override a failing
            // .validate and not only an absent grant.
            QVERIFY2(allowsWrite(rules, c.write, admin, tree), "the access key is above the rules");
        }
    }

    // newData as a write leaves the tree, where writes above, at and below a
    // location meet what is stored.
    void newDataSeesTheWrittenTree()
    {
        struct Case {
            const char* stored;
            Write write;
            const char* rule; // .validate of /a, which every write here changes
            bool allowed;
        };
        // The nulls are the delicate cases. Removing x/p from {x: {p: 1}} leaves x empty, and an
        // empty location does not exist, so hasChild('x') is false. Removing a/b where a holds the
        // plain value 5 leaves the 5 in place, but writing b: 1 there replaces it with an object.
        const Case cases[] = {
            {R"({"a": {"x": 1, "y": 2}})", {"PATCH", "/a", R"({"x": null})"}, "newData.hasChildren(['y'])", true},
            {R"({"a": {"x": 1}})", {"PATCH", "/a", R"({"x": null, "z": 3})"}, "newData.child('z').val() === 3", true},
            {R"({"a": {"x": {"p": 1}}})", {"PATCH", "/a", R"({"x/p": null, "w": 1})"}, "!newData.hasChild('x')", true},
            {R"({"a": 5})", {"PATCH", "/a", R"({"b": 1})"}, "newData.hasChildren() && newData.val() !== 5", true},
            {R"({"a": 5, "k": 1})", {"PATCH", "/", R"({"a/b": null, "k": 2})"}, "newData.val() === 5", true},
            {R"({"a": {"x": 1}})",
             {"PATCH", "/", R"({"a/x": 2, "k": 1})"},
             "newData.parent().child('k').exists()",
             true},
            {R"({"a": {"x": 1}})",
             {"PUT", "/a/x", "2"},
             "data.child('x').val() === 1 && newData.child('x').val() === 2",
             true},
        };
        for (const Case& c : cases) {
            // Writing is granted at the root, so the .validate of /a is the one rule that can
            // refuse a row. Going through Json escapes any quotes in c.rule.
            const SecurityRules rules =
                SecurityRules::parse(Json{{"rules", {{".write", true}, {"a", {{".validate", c.rule}}}}}}.dump());
            const bool got = allowsWrite(rules, c.write, nobody, treeOf(c.stored));
            QVERIFY2(got == c.allowed,
                     describe(std::string(c.stored) + " " + c.write.body + ": " + c.rule, got).constData());
        }
    }

    // The rules a hosted database is given, through a room's first steps.
    // They only ever tighten: what is refused here stays refused.
    void deployedRules()
    {
        // Parsed once for all the steps; what changes from one step to the next is the tree.
        const SecurityRules rules = deployed();

        const char* room = "0b7a5c3e-8f1d-4a2b-9c6e-1d2f3a4b5c6d";
        const char* host = "11111111-2222-4333-8444-555555555555";
        const char* guest = "66666666-7777-4888-9999-aaaaaaaaaaaa";
        const auto participant = [](const char* id, const char* name, bool isHost) {
            return Json{{"id", id},
                        {"name", name},
                        {"isHost", isHost},
                        {"isReady", false},
                        {"joinedAt", "2026-12-15T10:00:00.000"}};
        };
        // Later steps lean on three members: the entry under /codes has to match code, the writer
        // has to be bound to hostId, and the participant list is later replaced by one that still
        // holds this host.
        const Json roomRecord = {
            {"id", room},
            {"code", "ABC234"},
            {"hostId", host},
            {"hostName", "Hôte"},
            {"videoHash", "0123456789abcdef"},
            {"videoDurationMs", 60000},
            {"participants", Json::array({participant(host, "Hôte", true)})},
            {"createdAt", "2026-12-15T10:00:00.000"},
            {"isActive", true},
        };
        const std::string roomPath = std::string("/rooms/") + room;
        const std::string roomBody = roomRecord.dump();
        const std::string codeBody = Json{{"roomId", room}}.dump();
        // It has the shape of the real id, but no step creates that room. Its refusal is therefore
        // about the room it points to and not about its form.
        const std::string otherCodeBody = Json{{"roomId", "0b7a5c3e-8f1d-4a2b-9c6e-000000000000"}}.dump();
        // The list is sent whole, with the host still in it; a guest joins by writing the longer
        // list in place of the stored one.
        const std::string joined =
            Json::array({participant(host, "Hôte", true), participant(guest, "Invité", false)}).dump();
        const std::string presence = Json{{"lastSeen", now}}.dump();
        const std::string message = Json{
            {"id", "1700000000000"},  {"roomId", room},     {"senderId", guest},
            {"senderName", "Invité"}, {"content", "Salut"}, {"sentAt", "2026-12-15T10:00:01.000"},
            {"type", "text"}}.dump();
        // The sync record as every client writes it, and with the room's speed beside it.
        const auto syncRecord = [&](const char* member, const Json& value) {
            // The record names the guest as its updater, so it suits the writer bound to that id,
            // uid "g". Each accepted sync step sends the same sequenceNumber, which shows that
            // these rules take a repeated number.
            Json record = {{"roomId", room},           {"playbackState", "playing"}, {"positionMs", 1000},
                           {"serverTimestampMs", now}, {"updatedByUserId", guest},   {"updatedByUserName", "Invité"},
                           {"sequenceNumber", 1},      {"commandType", "play"}};
            // A null member leaves the record plain and value is then ignored. Otherwise one extra
            // member is added, either a known one, playbackRate, or an unknown one, tempo, which
            // is refused though its value is a valid speed.
            if (member)
                record[member] = value;
            return record.dump();
        };
        const std::string syncPath = roomPath + "/sync";
        const std::string participantsPath = roomPath + "/participants";
        const std::string presencePath = std::string("/presence/") + room + "/" + guest;
        const std::string messagePath = roomPath + "/messages/1700000000000";
        // Sent as a PATCH, so the stored lastSeen stays beside these members. The steps that
        // follow send one member at a time, with a wrong word, a wrong type or an unknown name, so
        // each refusal points at that member.
        const Json playback = {
            {"playerState", "buffering"}, {"offsetMs", -240}, {"roundTripMs", 35}, {"pauseOnStall", false}};
        const std::string startPath = std::string("/starts/") + room;
        const Json startWait = {{"byId", guest}, {"byName", "Invité"}, {"sinceMs", now}, {"boundMs", 10000}};
        const auto waitWith = [&](const char* member, std::int64_t value) {
            // A copy with a single member changed. As startWait itself is accepted, the refusal
            // belongs to that member: boundMs passes at 10000 and fails at 3600000, and sinceMs
            // passes at now and fails a minute ahead of it.
            Json changed = startWait;
            changed[member] = value;
            return changed.dump();
        };
        // The host writes with uid "h" and the guest with "g". A third uid, "x", appears in the
        // steps without a binding, to show how little being signed in gives without one.
        const std::string hostBinding = binding(room, host, "h");
        const std::string guestBinding = binding(room, guest, "g");

        // The strings are owned here, unlike those in Write, because many rows are built from
        // temporaries such as the result of dump() or of a concatenation.
        struct Step {
            std::string method;
            std::string path;
            std::string body;
            RequestAuth auth;
            bool allowed;
        };
        // The order carries the meaning. The binding comes before the room, since the host must be
        // bound first; the code comes after the room, since it must match a stored one; the
        // guest's list is refused, then accepted once the guest is bound. The same write listed
        // twice, allowed and then refused, shows what can be made only once. Moving a row can turn
        // its verdict around.
        const Step steps[] = {
            {"PUT", roomPath, roomBody, nobody, false},
            {"PUT", roomPath, roomBody, user("h"), false}, // its host is bound first
            {"PATCH", "/", hostBinding, user("h"), true},
            {"PUT", roomPath, roomBody, user("x"), false}, // not as another's host
            {"PUT", roomPath, roomBody, user("h"), true},
            {"PUT", roomPath, roomBody, user("h"), false}, // a room is made once
            {"PUT", "/codes/ABC234", codeBody, nobody, false},
            {"PUT", "/codes/ABC235", codeBody, user("h"), false}, // not the room's code
            {"PUT", "/codes/ABC234", otherCodeBody, user("h"), false},
            {"PUT", "/codes/ABC234", codeBody, user("x"), false}, // only the host claims it
            {"PUT", "/codes/ABC234", codeBody, user("h"), true},
            {"PUT", "/codes/ABC234", codeBody, user("x"), false}, // a code is claimed once
            {"GET", "/codes", "", user("g"), false},
            {"GET", "/rooms", "", user("g"), false},
            {"GET", "/codes/ABC234", "", nobody, false},
            {"GET", "/codes/ABC234", "", user("g"), true},
            {"GET", roomPath, "", user("g"), true},
            {"PUT", participantsPath, joined, user("g"), false}, // not bound yet
            {"PATCH", "/", guestBinding, user("g"), true},
            {"PUT", participantsPath, joined, user("g"), true},
            {"PUT", presencePath, presence, user("g"), true},
            {"PUT", presencePath, Json{{"lastSeen", now + 60000}}.dump(), user("g"), false},
            // The stamp alone at its own path, the player's state beside it.
            {"PUT", presencePath + "/lastSeen", std::to_string(now), user("g"), true},
            {"PATCH", presencePath, playback.dump(), user("g"), true},
            {"PATCH", presencePath, Json{{"playerState", "rewinding"}}.dump(), user("g"), false},
            {"PATCH", presencePath, Json{{"offsetMs", "far"}}.dump(), user("g"), false},
            {"PATCH", presencePath, Json{{"pauseOnStall", 1}}.dump(), user("g"), false},
            {"PATCH", presencePath, Json{{"elsewhere", 1}}.dump(), user("g"), false},
            // A play held for the room, and taken away.
            {"PUT", startPath, startWait.dump(), nobody, false},
            {"PUT", startPath, startWait.dump(), user("g"), true},
            {"GET", startPath, "", user("h"), true},
            {"PUT", startPath, waitWith("boundMs", 3'600'000), user("g"), false},
            {"PUT", startPath, waitWith("sinceMs", now + 60000), user("g"), false},
            {"DELETE", startPath, "", user("g"), true},
            {"PUT", syncPath, syncRecord(nullptr, nullptr), user("g"), true},
            {"PUT", syncPath, syncRecord("playbackRate", 1.5), user("g"), true},
            {"PUT", syncPath, syncRecord("playbackRate", 0.5), user("g"), true},
            {"PUT", syncPath, syncRecord("playbackRate", 2), user("g"), true},
            {"PUT", syncPath, syncRecord("playbackRate", 2.5), user("g"), false},
            {"PUT", syncPath, syncRecord("playbackRate", 0.25), user("g"), false},
            {"PUT", syncPath, syncRecord("playbackRate", "1.5"), user("g"), false},
            {"PUT", syncPath, syncRecord("tempo", 1.5), user("g"), false},
            {"PUT", messagePath, message, user("g"), true},
            {"PUT", messagePath, message, user("g"), false}, // a message is written once
            {"PUT", roomPath + "/videoHash", "\"fedcba9876543210\"", user("g"), false},
            {"DELETE", "/codes/ABC234", "", user("g"), false},
        };
        // Starts empty and holds what the granted steps have written so far, so the first rows
        // also test the rules against a database with nothing in it.
        ValueTree tree;
        for (const Step& step : steps) {
            bool got;
            const Path path = pathOf(step.path);
            if (step.method == "GET") {
                got = rules.canRead(path, step.auth, now, tree);
            } else {
                // DELETE rows leave the body empty, and an empty text is not valid JSON, so null
                // takes its place. The pointers stay valid because step outlives write.
                const Write write{step.method.c_str(), step.path.c_str(),
                                  step.body.empty() ? "null" : step.body.c_str()};
                const auto updates = updatesOf(write);
                got = rules.canWrite(updates, step.auth, now, tree);
                // The updates are judged together against the tree as it stood, and applied only
                // then. Applying one before the verdict would let a rule find it in data, which
                // must show the state before the write. A refused write leaves no trace for later
                // steps.
                if (got)
                    for (const auto& update : updates)
                        tree.exchange(update.path, update.value);
            }
            QVERIFY2(got == step.allowed, describe(step.method + " " + step.path + " " + step.body, got).constData());
        }
    }

    // A room's playlist beside it, and the room's video moved only with it.
    void deployedRulesForThePlaylist()
    {
        std::ifstream in(QUORVEL_SOURCE_DIR "/deploy/database.rules.json");
        std::stringstream text;
        text << in.rdbuf();
        const SecurityRules rules = SecurityRules::parse(text.str());

        // A std::string here, so that "/rooms/" + room can be concatenated. binding() takes
        // pointers, hence the room.c_str() in its calls.
        const std::string room = "0b7a5c3e-8f1d-4a2b-9c6e-1d2f3a4b5c6d";
        const char* host = "11111111-2222-4333-8444-555555555555";
        // hash and title are the members the steps vary. A hash of the wrong form and an empty
        // title are each refused with the rest of the entry left acceptable.
        const auto entry = [host](const char* hash, const char* title) {
            return Json{{"videoHash", hash}, {"durationMs", 60000}, {"sizeBytes", 1000000},
                        {"title", title},    {"addedById", host},   {"addedByName", "Hôte"}};
        };
        const Json roomRecord = {
            {"id", room},
            {"code", "ABC234"},
            {"hostId", host},
            {"hostName", "Hôte"},
            {"videoHash", "0123456789abcdef"},
            {"videoDurationMs", 60000},
            {"participants", Json::array({Json{{"id", host},
                                               {"name", "Hôte"},
                                               {"isHost", true},
                                               {"isReady", false},
                                               {"joinedAt", "2026-12-15T10:00:00.000"}}})},
            {"createdAt", "2026-12-15T10:00:00.000"},
            {"isActive", true},
        };
        const std::string roomPath = "/rooms/" + room;
        const std::string playlist = "/playlists/" + room;
        // Two entries with current at 0. The later move to 1 carries the hash of the second entry,
        // so the room and its playlist agree before and after it.
        const std::string first = Json{
            {"entries", Json::array({entry("0123456789abcdef", "e1.mkv"), entry("1111111111111111", "e2.mkv")})},
            {"current", 0}}.dump();
        // The move as the application writes it: one PATCH at the root.
        const auto move = [&room](int to, const char* hash) {
            // Three locations change in one write, and the rules insist on it: the room's
            // videoHash put alone is refused, even with the hash of the next entry, because
            // current does not move with it.
            return Json{{"playlists/" + room + "/current", to},
                        {"rooms/" + room + "/videoHash", hash},
                        {"rooms/" + room + "/videoDurationMs", 60000}}
                .dump();
        };

        struct Step {
            std::string method;
            std::string path;
            std::string body;
            RequestAuth auth;
            bool allowed;
        };
        // The steps build on one another. The list needs its room first, and the guest can add an
        // entry only once bound. Index 199 is accepted although 3 to 198 are empty and 200 is
        // refused, so the limit is on the index and not on the number of entries. After the move
        // to 1, repeating it or going back to 0 fails, since current may only grow.
        const Step steps[] = {
            {"PUT", playlist, first, user("h"), false}, // no room yet
            {"PATCH", "/", binding(room.c_str(), host, "h"), user("h"), true},
            {"PUT", roomPath, roomRecord.dump(), user("h"), true},
            {"PUT", playlist, first, nobody, false},
            {"PUT", playlist, first, user("h"), true},
            {"PUT", playlist, first, user("g"), false}, // made once
            {"GET", playlist, "", nobody, false},
            {"GET", playlist, "", user("g"), true},
            {"PUT", playlist + "/entries/2", entry("2222222222222222", "e3.mkv").dump(), user("g"), false}, // unbound
            {"PATCH", "/", binding(room.c_str(), "66666666-7777-4888-9999-aaaaaaaaaaaa", "g"), user("g"), true},
            {"PUT", playlist + "/entries/2", entry("2222222222222222", "e3.mkv").dump(), user("g"), true},
            {"PUT", playlist + "/entries/2", entry("3333333333333333", "e4.mkv").dump(), user("g"), false},
            {"PUT", playlist + "/entries/3", entry("not-a-hash", "e4.mkv").dump(), user("g"), false},
            {"PUT", playlist + "/entries/3", entry("3333333333333333", "").dump(), user("g"), false},
            {"PUT", playlist + "/entries/199", entry("3333333333333333", "e200.mkv").dump(), user("g"), true},
            {"PUT", playlist + "/entries/200", entry("3333333333333333", "e201.mkv").dump(), user("g"), false},
            {"PUT", playlist + "/other", "1", user("g"), false},
            // The room's video changes only together with the playlist's move forward.
            {"PUT", roomPath + "/videoHash", "\"1111111111111111\"", user("g"), false},
            {"PATCH", "/", move(1, "1111111111111111"), nobody, false},
            {"PATCH", "/", move(1, "1111111111111111"), user("g"), true},
            {"PATCH", "/", move(1, "1111111111111111"), user("g"), false}, // moved already
            {"PATCH", "/", move(0, "0123456789abcdef"), user("g"), false}, // never back
            {"PATCH", "/", move(2, "not-a-hash"), user("g"), false},
            {"PUT", playlist + "/current", "0", user("g"), false},
            {"PUT", playlist + "/autoNextCancelled", "1", user("g"), true},
            {"PUT", playlist + "/autoNextCancelled", "\"1\"", user("g"), false},
        };
        ValueTree tree;
        for (const Step& step : steps) {
            bool got;
            const Path path = pathOf(step.path);
            if (step.method == "GET") {
                got = rules.canRead(path, step.auth, now, tree);
            } else {
                // The rows with an empty body are the GET ones, which do not come this way. A
                // DELETE added to this table would have to spell out "null" as its body, as there
                // is no replacement here.
                const Write write{step.method.c_str(), step.path.c_str(), step.body.c_str()};
                const auto updates = updatesOf(write);
                got = rules.canWrite(updates, step.auth, now, tree);
                if (got)
                    for (const auto& update : updates)
                        tree.exchange(update.path, update.value);
            }
            QVERIFY2(got == step.allowed, describe(step.method + " " + step.path + " " + step.body, got).constData());
        }
    }

    // A room of two, its host H (uid "h") and its guest G (uid "g"), attacked
    // through the REST API by G, by a stranger X (uid "x") who learned its id,
    // and by K (uid "k"), whom the host removed. Each row names the rule that
    // refuses it; the rows allowed show that a refusal is the rule's doing and
    // not the write's shape.
    void hostileWritesAreRefused()
    {
        const SecurityRules rules = deployed();
        const std::string R = "0b7a5c3e-8f1d-4a2b-9c6e-1d2f3a4b5c6d";
        const std::string H = "11111111-2222-4333-8444-555555555555";
        const std::string G = "66666666-7777-4888-9999-aaaaaaaaaaaa";
        const std::string X = "77777777-8888-4999-8aaa-bbbbbbbbbbbb";
        const std::string K = "88888888-9999-4aaa-8bbb-cccccccccccc";
        const auto member = [](const std::string& id, const char* name, bool isHost) {
            return Json{{"id", id},
                        {"name", name},
                        {"isHost", isHost},
                        {"isReady", true},
                        {"joinedAt", "2026-12-15T10:00:00.000"}};
        };
        // The stored record has sequence 7 and the rows send 8. The allowed and refused sync rows
        // thus agree in their number and differ in the updater or in the tree.
        const auto sync = [&](const std::string& by, const char* command, std::int64_t sequence) {
            return Json{{"roomId", R},
                        {"playbackState", "playing"},
                        {"positionMs", 1000},
                        {"serverTimestampMs", now},
                        {"updatedByUserId", by},
                        {"updatedByUserName", "X"},
                        {"sequenceNumber", sequence},
                        {"commandType", command}}
                .dump();
        };
        // The id equals the last key of the path the rows write to. The type defaults to text, so
        // the row that passes a system line off as text just leaves it out.
        const auto message = [&](const std::string& sender, const std::string& content, const char* type = "text") {
            return Json{{"id", "1700000000001"}, {"roomId", R},        {"senderId", sender},
                        {"senderName", "G"},     {"content", content}, {"sentAt", "2026-12-15T10:00:01.000"},
                        {"type", type}}
                .dump();
        };
        // Makes a complete room in which H and G are bound both ways; the arguments vary its
        // settings, the host's last stamp and the room's activity stamp. G's stamp is now in each
        // of these trees, the abandoned one included, so the deletion allowed there cannot depend
        // on G having gone quiet.
        const auto stored = [&](const Json& settings, std::int64_t hostSeen, std::int64_t active) {
            Json room = {{"id", R},
                         {"code", "ABC234"},
                         {"hostId", H},
                         {"hostName", "Hôte"},
                         {"videoHash", "0123456789abcdef"},
                         {"videoDurationMs", 60000},
                         {"participants", Json::array({member(H, "Hôte", true), member(G, "Invité", false)})},
                         {"createdAt", "2026-12-15T10:00:00.000"},
                         {"isActive", true},
                         {"sync", Json::parse(sync(H, "heartbeat", 7))}};
            // This tree is put in place directly and no rule judges it. It is up to this literal
            // to hold what the rules look for, above all members and memberUids mirroring each
            // other: an entry in one of them alone would change the verdict on many rows.
            Json tree = {{"rooms", {{R, room}}},
                         {"codes", {{"ABC234", {{"roomId", R}}}}},
                         {"members", {{R, {{H, "h"}, {G, "g"}}}}},
                         {"memberUids", {{R, {{"h", {{H, true}}}, {"g", {{G, true}}}}}}},
                         {"presence", {{R, {{H, {{"lastSeen", hostSeen}}}, {G, {{"lastSeen", now}}}}}}},
                         {"activity", {{R, active}}},
                         {"clock", {{"h", now}}}};
            // A nullptr argument arrives as JSON null and leaves roomSettings out altogether. A
            // room without settings takes a guest's sync, as the allowed row on lively shows.
            if (!settings.is_null())
                tree["roomSettings"] = {{R, settings}};
            return treeOf(tree.dump().c_str());
        };
        const ValueTree lively = stored(nullptr, now, now);
        // 16 seconds without a stamp from H are enough for G to take the role over, while a stamp
        // at now, as in lively, prevents it. The activity stamp is current in both trees, so the
        // host's own stamp makes the difference.
        const ValueTree hostGone = stored(nullptr, now - 16000, now);
        // The ban is keyed by the uid "k". The user id K is stored nowhere in this tree, so its
        // refusal cannot come from an old binding.
        const ValueTree kicked = stored({{"banned", {{"k", true}}}}, now, now);
        // Both settings share one tree because they concern different writes: locked decides the
        // binding rows, control the sync rows. Each has a refused row and an allowed one.
        const ValueTree closedDoors = stored({{"locked", true}, {"control", "host"}}, now, now);
        // A day is 86,400,000 ms, so both stamps lie one millisecond beyond it.
        const ValueTree abandoned = stored(nullptr, now - 86400001, now - 86400001);

        const std::string room = "/rooms/" + R;
        // Seven nulls delete the room and all that is kept beside it in one PATCH, so every
        // location has to be granted or the whole write is refused. The same body is refused to
        // the member g on lively and granted to the stranger x on abandoned: the state of the room
        // decides, not who asks.
        const std::string wholeRoom =
            Json{{"rooms/" + R, nullptr},       {"codes/ABC234", nullptr},    {"presence/" + R, nullptr},
                 {"members/" + R, nullptr},     {"memberUids/" + R, nullptr}, {"activity/" + R, nullptr},
                 {"roomSettings/" + R, nullptr}}
                .dump();
        const std::string eleven = [&] {
            Json list = Json::array();
            // Entry 0 is the host and the other ten repeat G, so all the ids are bound and the
            // names are short. The rules on ids and names find nothing to refuse, while the count
            // of eleven exceeds the limit of ten.
            for (int i = 0; i < 11; ++i)
                list.push_back(member(i == 0 ? H : G, "P", i == 0));
            return list.dump();
        }();
        struct Row {
            const char* attack;
            // Goes into the failure message and nowhere else. Nothing compares it with the rule
            // that really refused, since the verdict is a plain bool, so it has to be kept in step
            // with the rules file by hand. Allowed rows leave it empty.
            const char* refusedBy;
            // Points at one of the trees built above, which outlive the table. Rows are judged
            // against it without changing it, so they can stand in any order, unlike the steps of
            // deployedRules().
            const ValueTree* tree;
            std::string method;
            std::string path;
            std::string body;
            const char* uid;
            // Refusal is the default: a row that expects to be granted has to end in true.
            bool allowed = false;
        };
        // Allowed rows are twins of refused ones. The uid "g" may write a sync record that names G
        // but not one that names H; once the host is quiet it may take hostId for G but not for X;
        // in the locked room G can bind again while X cannot. Each pair has the same shape, so the
        // identity or the tree makes the difference. The message limit is crossed by one
        // character, 501 against 500.
        const Row rows[] = {
            {"list the codes", "codes: no .read above $code", &lively, "GET", "/codes", "", "x"},
            {"list the rooms", "rooms: no .read above $roomId", &lively, "GET", "/rooms", "", "x"},
            {"list who is bound where", "memberUids: no .read above $roomId", &lively, "GET", "/memberUids", "", "x"},
            {"sync as the host", "sync .write: updatedByUserId bound to the writer", &lively, "PUT", room + "/sync",
             sync(H, "pause", 8), "g"},
            {"sync as oneself", "", &lively, "PUT", room + "/sync", sync(G, "pause", 8), "g", true},
            {"a message as the host", "messages .write: senderId bound to the writer", &lively, "PUT",
             room + "/messages/1700000000001", message(H, "Salut"), "g"},
            {"a system line by a stranger", "messages .write: a system line by a bound member", &lively, "PUT",
             room + "/messages/1700000000001", message("system", "H a quitté la salle", "system"), "x"},
            {"a system line passed off as text", "type .validate: text is never the system's", &lively, "PUT",
             room + "/messages/1700000000001", message("system", "Salut"), "g"},
            {"presence as the host", "presence $userId .write: its own id", &lively, "PUT", "/presence/" + R + "/" + H,
             Json{{"lastSeen", now}}.dump(), "g"},
            {"a stale stamp for oneself", "lastSeen .validate: the database's time", &lively, "PUT",
             "/presence/" + R + "/" + G, Json{{"lastSeen", 1}}.dump(), "g"},
            {"the host's stamp taken away", "presence $userId .write: a live stamp is its owner's", &lively, "DELETE",
             "/presence/" + R + "/" + H, "", "g"},
            {"another's clock probe", "clock $uid .write: its own uid", &lively, "PUT", "/clock/h",
             "{\".sv\":\"timestamp\"}", "g"},
            {"another's clock probe deleted", "clock $uid .write: its own uid", &lively, "DELETE", "/clock/h", "", "g"},
            {"the host role from a live host", "hostId .write: the host's stamp is fresh", &lively, "PUT",
             room + "/hostId", "\"" + G + "\"", "g"},
            {"the host role from a host gone quiet", "", &hostGone, "PUT", room + "/hostId", "\"" + G + "\"", "g",
             true},
            {"the host role for a third", "hostId .write: a take-over is for oneself", &hostGone, "PUT",
             room + "/hostId", "\"" + X + "\"", "g"},
            {"bound as the host", "members $userId .write: a binding is its uid's", &lively, "PATCH", "/",
             binding(R.c_str(), H.c_str(), "g"), "g"},
            {"the host's id claimed for oneself", "memberUids $userId .validate: bound the other way too", &lively,
             "PUT", "/memberUids/" + R + "/g/" + H, "true", "g"},
            {"a second user id of one's own uid", "", &lively, "PATCH", "/", binding(R.c_str(), X.c_str(), "g"), "g",
             true},
            {"a second code", "codes .validate: the room's code", &lively, "PUT", "/codes/ZZZ234",
             Json{{"roomId", R}}.dump(), "h"},
            {"the room's code rewritten", "code .write: fixed once its entry exists", &lively, "PUT", room + "/code",
             "\"ZZZ234\"", "h"},
            {"a stranger in the list", "participants .write: a bound writer", &lively, "PUT", room + "/participants",
             Json::array({member(H, "Hôte", true), member(X, "X", false)}).dump(), "x"},
            {"an unbound member listed", "participants id .validate: every id bound", &lively, "PUT",
             room + "/participants", Json::array({member(H, "Hôte", true), member(X, "X", false)}).dump(), "g"},
            {"eleven in the list", "participants .validate: ten at most", &lively, "PUT", room + "/participants",
             eleven, "g"},
            {"a huge message", "content .validate: 500 at most", &lively, "PUT", room + "/messages/1700000000001",
             message(G, std::string(501, 'a')), "g"},
            {"a record with more", "$other .validate: false", &lively, "PUT", "/presence/" + R + "/" + G,
             Json{{"lastSeen", now}, {"junk", std::string(1000, 'x')}}.dump(), "g"},
            {"a name too long", "participants name .validate: 20 at most", &lively, "PUT", room + "/participants",
             Json::array({member(H, "Hôte", true), member(G, "Invité au nom bien trop long", false)}).dump(), "g"},
            {"a live room deleted", "rooms .write: the last member, or a day unstamped", &lively, "PATCH", "/",
             wholeRoom, "g"},
            {"an abandoned room deleted", "", &abandoned, "PATCH", "/", wholeRoom, "x", true},
            {"the room locked by a guest", "roomSettings .write: the host", &lively, "PATCH", "/roomSettings/" + R,
             Json{{"locked", true}}.dump(), "g"},
            {"the host removed by a guest", "members $userId .write: its own, or the host", &lively, "DELETE",
             "/members/" + R + "/" + H, "", "g"},
            {"a kicked uid joins again", "members $userId .write: not banned", &kicked, "PATCH", "/",
             binding(R.c_str(), K.c_str(), "k"), "k"},
            {"a newcomer in a locked room", "members $userId .write: not locked", &closedDoors, "PATCH", "/",
             binding(R.c_str(), X.c_str(), "x"), "x"},
            {"a member back in a locked room", "", &closedDoors, "PATCH", "/", binding(R.c_str(), G.c_str(), "g"), "g",
             true},
            {"a guest's play in a host-controlled room", "sync .write: control is the host's", &closedDoors, "PUT",
             room + "/sync", sync(G, "play", 8), "g"},
            {"the host's play there", "", &closedDoors, "PUT", room + "/sync", sync(H, "play", 8), "h", true},
        };
        for (const Row& row : rows) {
            // Every row is signed in, the stranger and the removed user included, so no refusal
            // here is for want of a sign-in.
            const RequestAuth auth = user(row.uid);
            bool got;
            if (row.method == "GET") {
                got = rules.canRead(pathOf(row.path), auth, now, *row.tree);
            } else {
                // The DELETE rows rely on this replacement of an empty body by null. As row
                // outlives write, the pointers stay valid.
                const Write write{row.method.c_str(), row.path.c_str(), row.body.empty() ? "null" : row.body.c_str()};
                // Just the verdict is taken and no update is applied, so a granted write such as
                // the deletion of the abandoned room has no effect on the rows after it.
                got = rules.canWrite(updatesOf(write), auth, now, *row.tree);
            }
            QVERIFY2(got == row.allowed,
                     describe(std::string(row.attack) + " (" + row.refusedBy + ")", got).constData());
        }
    }
};

// Creates a QCoreApplication and no GUI, so these tests run without a display.
QTEST_GUILESS_MAIN(TestSecurityRules)
#include "test_security_rules.moc"
