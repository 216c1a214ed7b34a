#pragma once

#include "common/manual_page.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::db {

class SecurityRules;

struct TlsFiles {
    // PEM: the server's certificate, then any intermediate ones.
    std::string certificate;
    std::string key;
};

struct ServerOptions {
    std::string listenAddress = "127.0.0.1";
    std::uint16_t port = 8914;
    std::string dataFile;
    std::chrono::milliseconds keepAlive{std::chrono::seconds(30)};
    std::size_t maxBodyBytes = 16 * 1024 * 1024;
    std::size_t maxStreams = 10000;
    std::size_t streamQueueBytes = 1024 * 1024;
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(30)};
    // From accepting a connection to its first byte (a request, a ClientHello).
    std::chrono::milliseconds firstByteTimeout{std::chrono::seconds(3)};
    std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(10)};
    // None: as many as the descriptor limit allows.
    std::optional<std::size_t> maxConnections;
    std::size_t maxConnectionsPerAddress = 256;
    std::size_t maxHandshakes = 256;
    std::size_t maxHandshakesPerAddress = 32;
    std::size_t maxRoomMessages = 10000;
    std::optional<std::string> accessKey; // none: every request is allowed
    // The security rules every request without the access key must pass;
    // none: all pass. `noRules` says none was asked for (--no-rules), so
    // that no default applies either.
    std::optional<std::string> rulesFile;
    bool noRules = false;
    // Loaded from rulesFile at start-up.
    std::shared_ptr<const SecurityRules> rules;
    // Serves the machine's addresses with a key kept beside the data, signs
    // users in, and prints the invites to it.
    bool party = false;
    // Serves anonymous sign-up and token refresh under the access key, and
    // takes the ID tokens it signs as `auth` (see Credentials).
    bool accounts = false;
    std::chrono::seconds idTokenLifetime{3600};
    std::size_t signUpsPerAddressPerHour = 100;
    std::size_t signUpsPerHour = 1000;
    // HTTPS with these files; none: plain HTTP.
    std::optional<TlsFiles> tls;
    // The files are selfSignedFiles(dataFile), made on first use.
    bool tlsSelfSigned = false;
    // Print the party's invites, as a party with these options would, and
    // exit instead of serving.
    bool printInvites = false;
};

// What to do instead of serving: print `text` (to stdout when `code` is 0,
// stderr otherwise) and exit with `code`.
struct EarlyExit {
    int code;
    std::string text;
};

// What --help says, in its order; the manual page is made of the same parts.
struct HelpGroup {
    std::string heading; // none for the first group
    std::vector<manual::Item> options;
    std::string note;
};

struct Help {
    std::string synopsis;
    // Paragraphs are separated by an empty line; their line breaks are the
    // help's own.
    std::string intro;
    std::vector<HelpGroup> groups;
    std::string access;
    std::string exampleCommand;
    std::string example;
    std::string whenReady;
};

// `defaults` gives the values the help names as defaults.
Help help(const ServerOptions& defaults);

// quorvel-db(1), in man(7) roff.
std::string manualPage();

// Reads the options, the access key file and the QUORVEL_DB_ACCESS_KEY
// environment variable.
std::variant<ServerOptions, EarlyExit> parseCommandLine(int argc, const char* const* argv);

} // namespace quorvel::db
