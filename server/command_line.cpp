/*
 * Turns the command line into ServerOptions, or into an EarlyExit with text and an exit status. A
 * single table describes the options: parseCommandLine() finds an argument there and lets the
 * entry's function store the value in a Given, and help() lists the same entries for people to
 * read. Rules that involve several options, such as exclusions and what --party implies, are
 * applied after the loop, so the order of options on the command line does not matter to them. The
 * key file and the environment are also read only then.
 */
#include "command_line.h"

#include "party.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string_view>
#include <utility>

namespace quorvel::db {
namespace {

// Also inserted into the help's section on access, so renaming it here changes both.
constexpr const char* keyVariable = "QUORVEL_DB_ACCESS_KEY";
// Asked for by the build, which installs the page; not an option people use.
constexpr std::string_view manualPageOption = "--manual-page";

// An empty variable counts as unset. With HOME=/home/u and no XDG_DATA_HOME the result is
// /home/u/.local/share/quorvel/quorvel-db.sqlite3; with neither, the path is relative to the
// working directory. Only the name is made here, no directory.
std::string defaultDataFile()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::string directory;
    if (dataHome && *dataHome)
        directory = dataHome;
    else if (home && *home)
        directory = std::string(home) + "/.local/share";
    else
        directory = ".";
    return directory + "/quorvel/quorvel-db.sqlite3";
}

// The whole text must be a number: "80x" stops at the x and is refused, as are empty text, a
// leading space or a plus sign. A number too large for the type is refused rather than wrapped:
// 70000 is no std::uint16_t.
template <typename Number>
std::optional<Number> parseNumber(std::string_view text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Seconds, fractions allowed ("0.5"), at least a millisecond.
std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text)
{
    const auto seconds = parseNumber<double>(text);
    // Written as a negated range so that "nan", which from_chars accepts, fails as well:
    // comparisons with it are false. The upper bound of 365 days also keeps the conversion to an
    // integer in range.
    if (!seconds || !(*seconds >= 0.001 && *seconds <= 86400.0 * 365))
        return std::nullopt;
    // Rounds down to whole milliseconds: "0.5" gives 500, "0.0015" gives 1.
    return std::chrono::milliseconds(static_cast<std::int64_t>(*seconds * 1000));
}

// Strips line ends and spaces from the end only, so "abc \r\n" gives "abc" while leading spaces
// stay part of the key. A file with nothing else gives an empty key, not nullopt, which stands for
// a file that cannot be opened; the caller reports the two differently.
std::optional<std::string> readKeyFile(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' '))
        key.pop_back();
    return key;
}

// What the options say before they are checked together.
struct Given {
    ServerOptions options;
    // Just the path; the file is read once all options are known.
    std::optional<std::string> keyFile;
    // Filled by two options, and copied to the options only when both halves are there.
    TlsFiles tlsFiles;
    // Kept out of ServerOptions because it has no effect beyond parsing: it stops --party from
    // choosing HTTPS.
    bool noTls = false;
    // Tells a --listen that repeats the default address from no --listen at all. --party replaces
    // the address only in the second case.
    bool listenGiven = false;
    bool help = false;
};

// Zero is refused along with text that is no number. `target` changes only on success.
bool setCount(std::size_t& target, std::string_view value)
{
    const auto number = parseNumber<std::size_t>(value);
    if (!number || *number == 0)
        return false;
    target = *number;
    return true;
}

// `target` keeps its old value when the text is refused, as in setCount().
bool setSeconds(std::chrono::milliseconds& target, std::string_view value)
{
    const auto duration = parseSeconds(value);
    if (!duration)
        return false;
    target = *duration;
    return true;
}

// For showing defaults in the help. Rounds down, so a default of 1500 ms would read "1".
std::string seconds(std::chrono::milliseconds duration)
{
    return std::to_string(duration.count() / 1000);
}

// A group also needs a row in groupTexts: help() walks those rows, and options of a group without
// one would be parsed but not listed.
enum class Group { General, SignIn, Encryption, Limits };

// One option. The functions are plain pointers, so the lambdas in the table cannot capture
// anything and work on their arguments alone.
struct OptionSpec {
    // Without the dashes, as findOption() compares it.
    std::string_view name;
    // Also steers the parser: an option with a value name takes the next argument, one without
    // takes none.
    std::string_view valueName; // empty for a flag
    Group group;
    // "{}" stands for the default, which `byDefault` tells.
    std::string_view description;
    // Null when there is no default to show; the description is then printed as it stands.
    std::string (*byDefault)(const ServerOptions& defaults);
    // False when the value is not one the option takes; a flag's is empty.
    bool (*apply)(Given& given, std::string_view value);
};

// The one list of options: the parser, the help and the manual page are all
// made from it.
std::span<const OptionSpec> optionTable()
{
    // Static, because findOption() hands out pointers into the table and the span refers to it
    // after the return. The order here is the order of the options within each group of the help.
    static const OptionSpec table[] = {
        {"listen", "ADDR", Group::General,
         "address to listen on (default {}, this machine only; use 0.0.0.0 or a LAN address to serve other machines)",
         [](const ServerOptions& d) { return d.listenAddress; },
         [](Given& g, std::string_view v) {
             g.options.listenAddress = v;
             g.listenGiven = true;
             return true;
         }},
        {"port", "N", Group::General, "TCP port (default {}; 0 picks a free port)",
         [](const ServerOptions& d) { return std::to_string(d.port); },
         [](Given& g, std::string_view v) {
             // The type sets the range, so 65535 passes and 65536 does not. Success is told by
             // has_value(), not by the number, since 0 is a port one may ask for.
             const auto port = parseNumber<std::uint16_t>(v);
             g.options.port = port.value_or(0);
             return port.has_value();
         }},
        {"data", "PATH", Group::General, "database file, created when missing (default {})",
         [](const ServerOptions& d) { return d.dataFile; },
         [](Given& g, std::string_view v) {
             g.options.dataFile = v;
             return !v.empty();
         }},
        {"keepalive", "SECONDS", Group::General, "keep-alive event interval on streams (default {})",
         [](const ServerOptions& d) { return seconds(d.keepAlive); },
         [](Given& g, std::string_view v) { return setSeconds(g.options.keepAlive, v); }},
        {"access-key-file", "PATH", Group::General, "file holding the access key (see Access below)", nullptr,
         [](Given& g, std::string_view v) {
             g.keyFile = v;
             return true;
         }},
        {"rules", "FILE", Group::General,
         "enforce these security rules (the hosted database's rules language, as in deploy/database.rules.json) "
         "on every request without the access key; a file that does not parse stops the start, naming where",
         nullptr,
         [](Given& g, std::string_view v) {
             g.options.rulesFile = v;
             return !v.empty();
         }},
        {"no-rules", "", Group::General, "every request is allowed (the default, but with --party)", nullptr,
         [](Given& g, std::string_view) {
             // A clash with --rules is found after the loop, whichever of the two comes first.
             g.options.noRules = true;
             return true;
         }},
        {"party", "", Group::General,
         "serve other machines: listen on every address (unless --listen), keep an access key beside the data "
         "file (made on first use, unless a key is given), sign players in (--accounts), enforce the "
         "database.rules.json installed with quorvel-db (unless --rules or --no-rules), serve HTTPS "
         "(--tls-self-signed unless --tls-cert or --no-tls) and print one invite per address, carrying the "
         "certificate's pin and telling players to sign in; with no address but loopback to serve, the loopback "
         "invite, for players on this machine only",
         nullptr,
         [](Given& g, std::string_view) {
             // Only notes the wish. What it implies depends on options that may still follow, so
             // parseCommandLine() works that out at the end.
             g.options.party = true;
             return true;
         }},
        {"print-invites", "", Group::General,
         "print the invites of the party kept beside --data (its key, its certificate's pin) and exit, without "
         "serving; give the options the party server runs with, the invites are then the ones it prints",
         nullptr,
         [](Given& g, std::string_view) {
             // Sets party as well, so that the address, accounts and TLS choices below come out as
             // they do for the server whose invites are printed.
             g.options.party = g.options.printInvites = true;
             return true;
         }},
        {"help", "", Group::General, "show this help", nullptr,
         [](Given& g, std::string_view) {
             g.help = true;
             return true;
         }},
        {"accounts", "", Group::SignIn,
         "serve anonymous sign-up (POST /v1/accounts:signUp) and token refresh (POST /v1/token), each with ?key= "
         "the access key, and take the ID tokens signed here as auth; the key itself is then no longer taken as "
         "auth. Accounts, their refresh tokens (hashed) and the signing secret are kept beside the data file "
         "(DATA.accounts.sqlite3, DATA.id-token.key), readable by their owner alone",
         nullptr,
         [](Given& g, std::string_view) {
             g.options.accounts = true;
             return true;
         }},
        {"id-token-lifetime", "SECONDS", Group::SignIn,
         "how long an ID token is valid (default {}); a stream opened with one gets auth_revoked then",
         [](const ServerOptions& d) { return std::to_string(d.idTokenLifetime.count()); },
         [](Given& g, std::string_view v) {
             // Whole seconds only: "0.5" is refused here, unlike for the timeouts, and so is 0.
             const auto lifetime = parseNumber<unsigned>(v);
             g.options.idTokenLifetime = std::chrono::seconds(lifetime.value_or(0));
             return lifetime && *lifetime > 0;
         }},
        {"sign-ups-per-address", "N", Group::SignIn,
         "accounts one client address may make per hour, an IPv6 one by its /64 (default {})",
         [](const ServerOptions& d) { return std::to_string(d.signUpsPerAddressPerHour); },
         [](Given& g, std::string_view v) { return setCount(g.options.signUpsPerAddressPerHour, v); }},
        {"sign-ups-per-hour", "N", Group::SignIn, "accounts all addresses together may make per hour (default {})",
         [](const ServerOptions& d) { return std::to_string(d.signUpsPerHour); },
         [](Given& g, std::string_view v) { return setCount(g.options.signUpsPerHour, v); }},
        {"tls-cert", "FILE", Group::Encryption,
         "serve HTTPS with this certificate (PEM, any intermediate certificates after it)...", nullptr,
         [](Given& g, std::string_view v) {
             g.tlsFiles.certificate = v;
             return !v.empty();
         }},
        {"tls-key", "FILE", Group::Encryption, "...and its private key (PEM); give both", nullptr,
         [](Given& g, std::string_view v) {
             g.tlsFiles.key = v;
             return !v.empty();
         }},
        {"tls-self-signed", "", Group::Encryption,
         "serve HTTPS with a self-signed certificate for this machine's addresses and name, made on first start "
         "and kept beside the data file (DATA.tls.crt, and DATA.tls.key readable by its owner alone): the same "
         "fingerprint at every start",
         nullptr,
         [](Given& g, std::string_view) {
             g.options.tlsSelfSigned = true;
             return true;
         }},
        {"no-tls", "", Group::Encryption,
         "plain HTTP for --party: only on a network where nobody can read the traffic, key included", nullptr,
         [](Given& g, std::string_view) {
             g.noTls = true;
             return true;
         }},
        {"max-body-bytes", "N", Group::Limits, "largest request body (default {})",
         [](const ServerOptions& d) { return std::to_string(d.maxBodyBytes); },
         [](Given& g, std::string_view v) { return setCount(g.options.maxBodyBytes, v); }},
        {"max-streams", "N", Group::Limits, "most streams open at once (default {})",
         [](const ServerOptions& d) { return std::to_string(d.maxStreams); },
         [](Given& g, std::string_view v) { return setCount(g.options.maxStreams, v); }},
        {"stream-queue-bytes", "N", Group::Limits,
         "events not yet sent to a stream reader, the first one included, before it is disconnected (default {})",
         [](const ServerOptions& d) { return std::to_string(d.streamQueueBytes); },
         [](Given& g, std::string_view v) { return setCount(g.options.streamQueueBytes, v); }},
        {"request-timeout", "SECONDS", Group::Limits,
         "time to receive a whole request once it has started (default {})",
         [](const ServerOptions& d) { return seconds(d.requestTimeout); },
         [](Given& g, std::string_view v) { return setSeconds(g.options.requestTimeout, v); }},
        {"idle-timeout", "SECONDS", Group::Limits,
         "an idle connection, or a stream whose reader takes nothing, is closed after this (default {})",
         [](const ServerOptions& d) { return seconds(d.idleTimeout); },
         [](Given& g, std::string_view v) { return setSeconds(g.options.idleTimeout, v); }},
        {"first-byte-timeout", "SECONDS", Group::Limits,
         "time from connecting to sending anything, a request or a TLS hello (default {})",
         [](const ServerOptions& d) { return seconds(d.firstByteTimeout); },
         [](Given& g, std::string_view v) { return setSeconds(g.options.firstByteTimeout, v); }},
        {"handshake-timeout", "SECONDS", Group::Limits, "time to complete a TLS handshake (default {})",
         [](const ServerOptions& d) { return seconds(d.handshakeTimeout); },
         [](Given& g, std::string_view v) { return setSeconds(g.options.handshakeTimeout, v); }},
        {"max-connections", "N", Group::Limits,
         "connections open at once, streams included; new ones beyond are closed (default: what the descriptor "
         "limit allows, raised to its maximum)",
         nullptr,
         [](Given& g, std::string_view v) {
             // setCount() writes to a std::size_t, so the value passes through a local. The 0
             // stored after a bad value has no effect, because parsing stops there.
             std::size_t count = 0;
             const bool valid = setCount(count, v);
             g.options.maxConnections = count;
             return valid;
         }},
        {"max-connections-per-address", "N", Group::Limits,
         "the same from one client address, an IPv6 one by its /64 (default {})",
         [](const ServerOptions& d) { return std::to_string(d.maxConnectionsPerAddress); },
         [](Given& g, std::string_view v) { return setCount(g.options.maxConnectionsPerAddress, v); }},
        {"max-handshakes", "N", Group::Limits,
         "TLS handshakes under way at once; beyond, the oldest not yet heard from is closed (default {})",
         [](const ServerOptions& d) { return std::to_string(d.maxHandshakes); },
         [](Given& g, std::string_view v) { return setCount(g.options.maxHandshakes, v); }},
        {"max-handshakes-per-address", "N", Group::Limits, "the same from one client address (default {})",
         [](const ServerOptions& d) { return std::to_string(d.maxHandshakesPerAddress); },
         [](Given& g, std::string_view v) { return setCount(g.options.maxHandshakesPerAddress, v); }},
        {"max-room-messages", "N", Group::Limits,
         "messages a room's chat keeps; past it, the oldest by key are deleted (default {})",
         [](const ServerOptions& d) { return std::to_string(d.maxRoomMessages); },
         [](Given& g, std::string_view v) { return setCount(g.options.maxRoomMessages, v); }},
    };
    return table;
}

// One-letter spellings of options.
constexpr std::pair<char, std::string_view> shortSpellings[] = {{'h', "help"}};

// The option `argument` names, as --name or by its letter.
const OptionSpec* findOption(std::string_view argument)
{
    // Stays empty for an argument that is neither --name nor a known letter, and for a bare "--";
    // the check in the loop then keeps it from matching. Names must match in full: "--port=80"
    // looks for an option called "port=80" and finds none.
    std::string_view name;
    if (argument.starts_with("--"))
        name = argument.substr(2);
    else if (argument.size() == 2 && argument[0] == '-')
        for (const auto& [letter, longName] : shortSpellings)
            if (argument[1] == letter)
                name = longName;
    for (const OptionSpec& option : optionTable())
        if (!name.empty() && name == option.name)
            return &option;
    return nullptr;
}

// The result has at least the long spelling, which usage() relies on when it takes the first one.
// For help it is "-h", then "--help".
std::vector<std::string> spellings(const OptionSpec& option)
{
    std::vector<std::string> names;
    for (const auto& [letter, longName] : shortSpellings)
        if (longName == option.name)
            names.push_back(std::string("-") + letter);
    names.push_back("--" + std::string(option.name));
    return names;
}

// Replaces the first "{}" only, so a description can show one default. `defaults` must be options
// that no argument has changed.
std::string describe(const OptionSpec& option, const ServerOptions& defaults)
{
    std::string text(option.description);
    if (const auto at = text.find("{}"); at != std::string::npos && option.byDefault)
        text.replace(at, 2, option.byDefault(defaults));
    return text;
}

// What the help prints around a group's options: the heading above and the note below, each left
// out when empty.
struct GroupText {
    Group group;
    const char* heading;
    const char* note;
};

// The order of these rows is the order of the groups in the help.
constexpr GroupText groupTexts[] = {
    {Group::General, "", ""},
    {Group::SignIn, "Sign-in", ""},
    {Group::Encryption, "Encryption",
     "Without any of these, quorvel-db speaks plain HTTP, for this machine alone\n"
     "(the default --listen) and for tests. Over HTTPS it accepts TLS 1.2 and 1.3\n"
     "only, with forward-secret AES-GCM or ChaCha20 ciphers, and prints the served\n"
     "certificate's SHA-256 fingerprint; a client trusts a self-signed certificate\n"
     "by that fingerprint (an invite's tls=sha256:...), checked before it sends\n"
     "anything."},
    {Group::Limits, "Limits",
     "Connections shed by these caps are logged: one line when shedding begins,\n"
     "one with the count once it has stopped."},
};

// Words of `text` in lines of at most `width` columns, each line after the
// first starting with `indent`.
std::string wrapped(const std::string& text, std::size_t width, const std::string& indent)
{
    // Splitting at white space also folds line breaks and repeated spaces in the text into single
    // spaces.
    std::istringstream words(text);
    std::string out;
    std::string line;
    for (std::string word; words >> word;) {
        // The indent counts for the first line too, as the caller puts a label of that width
        // before it. With a width of 80 and an indent of 30, a line holds 50 characters; the extra
        // 1 is the space before the word. A longer word gets a line of its own, uncut.
        if (!line.empty() && indent.size() + line.size() + 1 + word.size() > width) {
            out += line + '\n' + indent;
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line;
}

// Puts two spaces before each line, the first included. A line break at the end of the text would
// leave a line of just two spaces, so the texts passed here end without one.
std::string indented(const std::string& text)
{
    std::string out = "  ";
    for (const char c : text)
        out += c == '\n' ? std::string("\n  ") : std::string(1, c);
    return out;
}

// Lays out the parts from help() for a terminal: labels in a left column, descriptions wrapped
// beside them.
std::string usage(const ServerOptions& defaults)
{
    constexpr std::size_t labelWidth = 30;
    constexpr std::size_t width = 80;
    const Help parts = help(defaults);
    std::string text = parts.synopsis + '\n' + parts.intro + '\n';
    for (const HelpGroup& group : parts.groups) {
        text += '\n';
        if (!group.heading.empty())
            text += group.heading + ":\n";
        for (const manual::Item& option : group.options) {
            std::string label = "  " + option.names.front();
            for (std::size_t i = 1; i < option.names.size(); ++i)
                label += ", " + option.names[i];
            if (!option.argument.empty())
                label += ' ' + option.argument;
            const std::string indent(labelWidth, ' ');
            // At least two spaces must separate label and description, so labels of up to 28
            // characters share the line: "  --port N" has 10 and is padded with 20. "
            // --max-connections-per-address N" has 33, so its description starts on the next line,
            // at the same column.
            label = label.size() + 2 <= labelWidth ? label + std::string(labelWidth - label.size(), ' ')
                                                   : label + '\n' + indent;
            text += label + wrapped(option.text, width, indent) + '\n';
        }
        if (!group.note.empty())
            text += indented(group.note) + '\n';
    }
    text += "\nAccess:\n" + indented(parts.access) + '\n';
    text += "\nExample, a party served from this machine:\n" + indented(parts.exampleCommand) + '\n' +
            indented(parts.example) + '\n';
    return text + '\n' + parts.whenReady + '\n';
}

} // namespace

// Gathers the help as separate parts without laying out the options, so that the same content can
// be shown in more than one form.
Help help(const ServerOptions& defaults)
{
    Help parts;
    parts.synopsis = "Usage: quorvel-db [OPTION]...";
    parts.intro = "Serves a Realtime Database compatible REST and streaming API over HTTP or\n"
                  "HTTPS, for Quorvel on one machine, a LAN or the internet. Data lives in memory\n"
                  "and in an SQLite file; a write is acknowledged only once it is on disk.";
    for (const GroupText& group : groupTexts) {
        // The reference is used only until the next group is appended, which may move the earlier
        // ones.
        HelpGroup& listed = parts.groups.emplace_back(HelpGroup{group.heading, {}, group.note});
        for (const OptionSpec& option : optionTable())
            if (option.group == group.group)
                listed.options.push_back(
                    {spellings(option), std::string(option.valueName), describe(option, defaults)});
    }
    // Starts as a std::string because two character pointers cannot be joined with +, and
    // keyVariable is one.
    parts.access = std::string("Without an access key the database is OPEN: anyone who can reach the port\n"
                               "can read and change everything, as on a private emulator. Keep the default\n"
                               "--listen 127.0.0.1 in that case.\n"
                               "With a key, every request must carry it as ?auth=KEY, or it gets 401. Give\n"
                               "the key in a file (--access-key-file) or in the environment variable\n") +
                   keyVariable +
                   ", never on the command line, where other users can\n"
                   "read it. Quorvel sends its API key as auth, or with --accounts signs in\n"
                   "with it and sends its ID token; with --accounts the key is no longer taken\n"
                   "as auth (refused as a token that cannot be read).\n"
                   "With --rules, the key is above the rules, as a hosted database's secret is;\n"
                   "a request without auth is judged by the rules as from a user who is not\n"
                   "signed in (auth null), and one with a signed-in user's ID token as from that\n"
                   "user (auth.uid, auth.provider). Without rules, a server that signs users in\n"
                   "serves them alone. A refused request gets 401\n"
                   "{\"error\" : \"Permission denied\"}, a refused stream the same, and a stream\n"
                   "that a write makes unreadable gets a cancel event and is closed.";
    parts.exampleCommand = "quorvel-db --party";
    parts.example = "Players paste one of the printed\n"
                    "quorvel://ADDR:PORT?key=...&tls=sha256:...&signin=anonymous invites into\n"
                    "Quorvel (the join field, or quorvel --server INVITE), which signs them in with\n"
                    "the key. An invite holds the key: share it only with the players.";
    parts.whenReady = "When ready, quorvel-db prints \"listening on http://ADDR:PORT\" (https under\n"
                      "TLS) on standard output, then under TLS \"certificate sha256 AA:BB:...\", then\n"
                      "with --party one invite per line. SIGINT or SIGTERM stops it cleanly.";
    return parts;
}

// Works in three steps: store each option as it comes, settle the access key, then apply the rules
// between options. The first problem met ends it with exit status 2 and a message; help and the
// manual page end it with status 0.
std::variant<ServerOptions, EarlyExit> parseCommandLine(int argc, const char* const* argv)
{
    Given given;
    given.options.dataFile = defaultDataFile();
    // Copied before any option is applied, so "--port 80 --help" still shows the built-in port as
    // the default. The data file is set first, because its default is worked out from the
    // environment.
    const ServerOptions defaults = given.options;
    auto fail = [&](const std::string& message) {
        return EarlyExit{2, "quorvel-db: " + message + "\nTry 'quorvel-db --help'.\n"};
    };

    // Recognized only as the sole argument. It is not in the table, so the help does not list it,
    // and beside other arguments it is reported as unknown.
    if (argc == 2 && argv[1] == manualPageOption)
        return EarlyExit{0, manualPage()};
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const OptionSpec* option = findOption(argument);
        if (option && option->valueName.empty()) {
            option->apply(given, {});
            // Returns at once, so mistakes later on the line do not hide the help; a mistake
            // before it has already been reported.
            if (given.help)
                return EarlyExit{0, usage(defaults)};
            continue;
        }
        // What is left needs a value, or is unknown. The last argument has none after it, and a
        // word without "--" cannot name an option that takes one.
        if (i + 1 >= argc || !argument.starts_with("--"))
            return fail("unknown option or missing value: " + std::string(argument));
        // The next argument is the value as it stands, even when it begins with dashes. Stepping
        // `i` keeps the loop from reading it as an option.
        const std::string_view value = argv[++i];
        if (!option)
            return fail("unknown option: " + std::string(argument));
        if (!option->apply(given, value))
            return fail("invalid value for " + std::string(argument) + ": " + std::string(value));
    }

    ServerOptions& options = given.options;
    // The file wins: the environment is looked at only when no file was named, and an unreadable
    // file is an error rather than a reason to fall back on the variable.
    if (given.keyFile) {
        options.accessKey = readKeyFile(*given.keyFile);
        if (!options.accessKey)
            return fail("cannot read the access key file " + *given.keyFile);
    } else if (const char* key = std::getenv(keyVariable)) {
        options.accessKey = key;
    }
    // Covers both sources. A variable that is set but empty stops the start instead of counting as
    // no key, which would leave the database open.
    if (options.accessKey && options.accessKey->empty())
        return fail("the access key is empty");
    if (options.rulesFile && options.noRules)
        return fail("--rules and --no-rules exclude one another");
    // With --party, an address given by the user stands; otherwise the loopback default would keep
    // other machines out.
    if (options.party && !given.listenGiven)
        options.listenAddress = "0.0.0.0";
    // Comes before the key check below, which looks at accounts whether asked for or implied by
    // --party.
    options.accounts = options.accounts || options.party;
    // A party makes its key after this; anyone else must give one.
    if (options.accounts && !options.accessKey && !options.party)
        return fail("--accounts needs an access key: it is the sign-up key");
    // Printing invites serves no requests, so it must not fail for want of a rules file.
    if (options.party && !options.printInvites && !options.rulesFile && !options.noRules) {
        std::error_code unknown;
        // The link names the running program's real file, even when it was started through PATH or
        // a symbolic link. Where it cannot be read, argv[0] has to do.
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", unknown);
        const auto rules =
            partyRulesFile(unknown ? std::filesystem::path(argv[0]) : program, QUORVEL_SOURCE_RULES_FILE);
        // Stops rather than starting without rules: a party is open to other machines, so doing
        // without them has to be asked for with --no-rules.
        if (!rules)
            return fail("--party finds no database.rules.json installed with quorvel-db: give --rules FILE or "
                        "--no-rules");
        options.rulesFile = rules->string();
    }

    const TlsFiles& tlsFiles = given.tlsFiles;
    // True when either half was given, so that the next check can catch a certificate without its
    // key or a key without its certificate.
    const bool filesGiven = !tlsFiles.certificate.empty() || !tlsFiles.key.empty();
    if (filesGiven && (tlsFiles.certificate.empty() || tlsFiles.key.empty()))
        return fail("--tls-cert and --tls-key go together");
    // Adds up the choices made on the command line: --tls-self-signed with --no-tls gives 2 and is
    // refused. It has to come before the party default below, which sets tlsSelfSigned by itself
    // and would otherwise count as a choice of the user.
    if (int(filesGiven) + int(options.tlsSelfSigned) + int(given.noTls) > 1)
        return fail("--tls-cert, --tls-self-signed and --no-tls exclude one another");
    // Given files take precedence over the party's self-signed default. Without files, party or
    // --tls-self-signed nothing is set here, and the server speaks plain HTTP.
    if (filesGiven)
        options.tls = tlsFiles;
    else if (options.party && !given.noTls)
        options.tlsSelfSigned = true;
    return options;
}

} // namespace quorvel::db
