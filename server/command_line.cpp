#include "command_line.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace quorvel::db {
namespace {

constexpr const char* keyVariable = "QUORVEL_DB_ACCESS_KEY";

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

std::string usage(const ServerOptions& defaults)
{
    std::ostringstream text;
    text << "Usage: quorvel-db [OPTION]...\n"
            "Serves a Realtime Database compatible REST and streaming API over HTTP or\n"
            "HTTPS, for Quorvel on one machine, a LAN or the internet. Data lives in memory\n"
            "and in an SQLite file; a write is acknowledged only once it is on disk.\n"
            "\n"
            "  --listen ADDR               address to listen on (default "
         << defaults.listenAddress
         << ", this machine only;\n"
            "                              use 0.0.0.0 or a LAN address to serve other machines)\n"
            "  --port N                    TCP port (default "
         << defaults.port
         << "; 0 picks a free port)\n"
            "  --data PATH                 database file, created when missing\n"
            "                              (default "
         << defaults.dataFile
         << ")\n"
            "  --keepalive SECONDS         keep-alive event interval on streams (default "
         << defaults.keepAlive.count() / 1000
         << ")\n"
            "  --access-key-file PATH      file holding the access key (see Access below)\n"
            "  --party                     serve other machines: listen on every address\n"
            "                              (unless --listen), keep an access key beside the\n"
            "                              data file (made on first use, unless a key is\n"
            "                              given), serve HTTPS (--tls-self-signed unless\n"
            "                              --tls-cert or --no-tls) and print one invite per\n"
            "                              address, carrying the certificate's pin\n"
            "\n"
            "Encryption:\n"
            "  --tls-cert FILE             serve HTTPS with this certificate (PEM, any\n"
            "                              intermediate certificates after it)...\n"
            "  --tls-key FILE              ...and its private key (PEM); give both\n"
            "  --tls-self-signed           serve HTTPS with a self-signed certificate for this\n"
            "                              machine's addresses and name, made on first start\n"
            "                              and kept beside the data file (DATA.tls.crt, and\n"
            "                              DATA.tls.key readable by its owner alone): the\n"
            "                              same fingerprint at every start\n"
            "  --no-tls                    plain HTTP for --party: only on a network where\n"
            "                              nobody can read the traffic, key included\n"
            "  Without any of these, quorvel-db speaks plain HTTP, for this machine alone\n"
            "  (the default --listen) and for tests. Over HTTPS it accepts TLS 1.2 and 1.3\n"
            "  only, with forward-secret AES-GCM or ChaCha20 ciphers, and prints the served\n"
            "  certificate's SHA-256 fingerprint; a client trusts a self-signed certificate\n"
            "  by that fingerprint (an invite's tls=sha256:...), checked before it sends\n"
            "  anything.\n"
            "\n"
            "Limits:\n"
            "  --max-body-bytes N          largest request body (default "
         << defaults.maxBodyBytes
         << ")\n"
            "  --max-streams N             most streams open at once (default "
         << defaults.maxStreams
         << ")\n"
            "  --stream-queue-bytes N      events not yet sent to a stream reader, the first\n"
            "                              one included, before it is disconnected (default "
         << defaults.streamQueueBytes
         << ")\n"
            "  --request-timeout SECONDS   time to receive a whole request once it has\n"
            "                              started (default "
         << defaults.requestTimeout.count() / 1000
         << ")\n"
            "  --idle-timeout SECONDS      an idle connection, or a stream whose reader takes\n"
            "                              nothing, is closed after this (default "
         << defaults.idleTimeout.count() / 1000
         << ")\n"
            "  --first-byte-timeout SECONDS\n"
            "                              time from connecting to sending anything, a\n"
            "                              request or a TLS hello (default "
         << defaults.firstByteTimeout.count() / 1000
         << ")\n"
            "  --handshake-timeout SECONDS time to complete a TLS handshake (default "
         << defaults.handshakeTimeout.count() / 1000
         << ")\n"
            "  --max-connections N         connections open at once, streams included; new\n"
            "                              ones beyond are closed (default: what the\n"
            "                              descriptor limit allows, raised to its maximum)\n"
            "  --max-connections-per-address N\n"
            "                              the same from one client address, an IPv6 one by\n"
            "                              its /64 (default "
         << defaults.maxConnectionsPerAddress
         << ")\n"
            "  --max-handshakes N          TLS handshakes under way at once; beyond, the\n"
            "                              oldest not yet heard from is closed (default "
         << defaults.maxHandshakes
         << ")\n"
            "  --max-handshakes-per-address N\n"
            "                              the same from one client address (default "
         << defaults.maxHandshakesPerAddress
         << ")\n"
            "  --max-room-messages N       messages a room's chat keeps; past it, the oldest\n"
            "                              by key are deleted (default "
         << defaults.maxRoomMessages
         << ")\n"
            "  --help                      show this help\n"
            "  Connections shed by these caps are logged: one line when shedding begins,\n"
            "  one with the count once it has stopped.\n"
            "\n"
            "Access:\n"
            "  Without an access key the database is OPEN: anyone who can reach the port\n"
            "  can read and change everything, as on a private emulator. Keep the default\n"
            "  --listen 127.0.0.1 in that case.\n"
            "  With a key, every request must carry it as ?auth=KEY, or it gets 401. Give\n"
            "  the key in a file (--access-key-file) or in the environment variable\n"
            "  "
         << keyVariable
         << ", never on the command line, where other users can\n"
            "  read it. Quorvel sends its API key as auth.\n"
            "\n"
            "Example, a party served from this machine:\n"
            "  quorvel-db --party\n"
            "  Players paste one of the printed quorvel://ADDR:PORT?key=...&tls=sha256:...\n"
            "  invites into Quorvel (the join field, or quorvel --server INVITE). An invite\n"
            "  holds the key: share it only with the players.\n"
            "\n"
            "When ready, quorvel-db prints \"listening on http://ADDR:PORT\" (https under\n"
            "TLS) on standard output, then under TLS \"certificate sha256 AA:BB:...\", then\n"
            "with --party one invite per line. SIGINT or SIGTERM stops it cleanly.\n";
    return text.str();
}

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
    if (!seconds || !(*seconds >= 0.001 && *seconds <= 86400.0 * 365))
        return std::nullopt;
    return std::chrono::milliseconds(static_cast<std::int64_t>(*seconds * 1000));
}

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

} // namespace

std::variant<ServerOptions, EarlyExit> parseCommandLine(int argc, const char* const* argv)
{
    ServerOptions options;
    options.dataFile = defaultDataFile();
    const ServerOptions defaults = options;
    auto fail = [&](const std::string& message) {
        return EarlyExit{2, "quorvel-db: " + message + "\nTry 'quorvel-db --help'.\n"};
    };

    std::optional<std::string> keyFile;
    TlsFiles tlsFiles;
    bool noTls = false;
    bool listenGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--help" || option == "-h")
            return EarlyExit{0, usage(defaults)};
        if (option == "--party") {
            options.party = true;
            continue;
        }
        if (option == "--tls-self-signed" || option == "--no-tls") {
            (option == "--no-tls" ? noTls : options.tlsSelfSigned) = true;
            continue;
        }
        if (i + 1 >= argc || !option.starts_with("--"))
            return fail("unknown option or missing value: " + std::string(option));
        const std::string_view value = argv[++i];
        bool valid = true;
        auto setCount = [&](std::size_t& target) {
            const auto number = parseNumber<std::size_t>(value);
            valid = number && *number > 0;
            if (valid)
                target = *number;
        };
        auto setSeconds = [&](std::chrono::milliseconds& target) {
            const auto duration = parseSeconds(value);
            valid = duration.has_value();
            if (valid)
                target = *duration;
        };
        if (option == "--listen") {
            options.listenAddress = value;
            listenGiven = true;
        } else if (option == "--port") {
            const auto port = parseNumber<std::uint16_t>(value);
            valid = port.has_value();
            options.port = port.value_or(0);
        } else if (option == "--data") {
            options.dataFile = value;
            valid = !value.empty();
        } else if (option == "--keepalive") {
            setSeconds(options.keepAlive);
        } else if (option == "--access-key-file") {
            keyFile = value;
        } else if (option == "--max-body-bytes") {
            setCount(options.maxBodyBytes);
        } else if (option == "--max-streams") {
            setCount(options.maxStreams);
        } else if (option == "--stream-queue-bytes") {
            setCount(options.streamQueueBytes);
        } else if (option == "--request-timeout") {
            setSeconds(options.requestTimeout);
        } else if (option == "--idle-timeout") {
            setSeconds(options.idleTimeout);
        } else if (option == "--handshake-timeout") {
            setSeconds(options.handshakeTimeout);
        } else if (option == "--first-byte-timeout") {
            setSeconds(options.firstByteTimeout);
        } else if (option == "--max-connections") {
            std::size_t count = 0;
            setCount(count);
            options.maxConnections = count;
        } else if (option == "--max-connections-per-address") {
            setCount(options.maxConnectionsPerAddress);
        } else if (option == "--max-handshakes") {
            setCount(options.maxHandshakes);
        } else if (option == "--max-handshakes-per-address") {
            setCount(options.maxHandshakesPerAddress);
        } else if (option == "--max-room-messages") {
            setCount(options.maxRoomMessages);
        } else if (option == "--tls-cert" || option == "--tls-key") {
            (option == "--tls-cert" ? tlsFiles.certificate : tlsFiles.key) = value;
            valid = !value.empty();
        } else {
            return fail("unknown option: " + std::string(option));
        }
        if (!valid)
            return fail("invalid value for " + std::string(option) + ": " + std::string(value));
    }

    if (keyFile) {
        options.accessKey = readKeyFile(*keyFile);
        if (!options.accessKey)
            return fail("cannot read the access key file " + *keyFile);
    } else if (const char* key = std::getenv(keyVariable)) {
        options.accessKey = key;
    }
    if (options.accessKey && options.accessKey->empty())
        return fail("the access key is empty");
    if (options.party && !listenGiven)
        options.listenAddress = "0.0.0.0";

    const bool filesGiven = !tlsFiles.certificate.empty() || !tlsFiles.key.empty();
    if (filesGiven && (tlsFiles.certificate.empty() || tlsFiles.key.empty()))
        return fail("--tls-cert and --tls-key go together");
    if (int(filesGiven) + int(options.tlsSelfSigned) + int(noTls) > 1)
        return fail("--tls-cert, --tls-self-signed and --no-tls exclude one another");
    if (filesGiven)
        options.tls = tlsFiles;
    else if (options.party && !noTls)
        options.tlsSelfSigned = true;
    return options;
}

} // namespace quorvel::db
