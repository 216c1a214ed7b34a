// quorvel-db: a Realtime Database compatible server for one machine or a LAN.
#include <utility> // before Asio: its awaitable header needs it with GCC 12

#include "command_line.h"
#include "database.h"
#include "http_server.h"
#include "log.h"
#include "party.h"
#include "rules/security_rules.h"
#include "sign_in_service.h"
#include "store.h"
#include "tls.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <limits>

namespace {

// Descriptors kept for the server itself: standard streams, the data files,
// the listening socket, the event loop's own.
constexpr rlim_t reservedDescriptors = 64;

// Every connection holds a descriptor: allow as many as the system lets us.
// The limit then in force.
rlim_t raiseDescriptorLimit()
{
    rlimit limit{};
    // A limit that cannot be read counts as unlimited, so the caller derives no cap from it.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return RLIM_INFINITY;
    // A process may raise its soft limit up to the hard one without privileges. If that fails, the
    // old value is put back, so that the result is the limit really in force.
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            limit.rlim_cur = before;
    }
    return limit.rlim_cur;
}

// The connection cap fits the descriptors there are; what it leaves out of
// the other caps is said at start, not found out when connections fail.
void fitConnectionsToDescriptors(quorvel::db::ServerOptions& options)
{
    using namespace quorvel::db;
    const rlim_t descriptors = raiseDescriptorLimit();
    // A limit of 1024 allows 1024 - 64 = 960 connections. At 64 or below the unsigned subtraction
    // would give zero or wrap around, so one connection is allowed instead.
    const std::size_t allowed = descriptors == RLIM_INFINITY        ? std::numeric_limits<std::size_t>::max()
                                : descriptors > reservedDescriptors ? std::size_t(descriptors - reservedDescriptors)
                                                                    : 1;
    const std::string limitText =
        "the descriptor limit (" + std::to_string(descriptors) + ") allows " + std::to_string(allowed) + " connections";
    // An unset cap becomes what the descriptors allow; one set too high keeps its value and is
    // only reported. Either way maxConnections holds a value from here on.
    if (!options.maxConnections)
        options.maxConnections = allowed;
    else if (*options.maxConnections > allowed)
        logError(limitText + ", fewer than --max-connections " + std::to_string(*options.maxConnections));
    // Each stream holds a connection, so the smaller of the two caps bounds the streams as well:
    // with 960 connections, a --max-streams of 2000 is reported as 960.
    const std::size_t connections = std::min(*options.maxConnections, allowed);
    if (options.maxStreams > connections)
        logInfo(limitText + ": at most " + std::to_string(connections) + " streams, not the " +
                std::to_string(options.maxStreams) + " of --max-streams");
}

// The invites of the party, one a line on standard output. The key is the
// point of these lines: the host hands them to the players.
void printInvites(const quorvel::db::ServerOptions& options, std::uint16_t port, const std::string& fingerprint)
{
    using namespace quorvel::db;
    // The access key must be set by now: printKeptInvites() returns early without one, and main()
    // loads or makes one for a party before it serves.
    const PrintedInvites printed = printedInvites(options.listenAddress, port, *options.accessKey, fingerprint,
                                                  options.accounts, machineAddresses());
    for (const std::string& invite : printed.invites)
        std::printf("%s\n", invite.c_str());
    // Standard output to a pipe or file is buffered in blocks; without the flush, a reader would
    // not see the invites while the server keeps running.
    std::fflush(stdout);
    if (printed.thisMachineOnly)
        logInfo("the invite is for players on this machine only: no address but loopback to serve on");
    else if (printed.invites.empty())
        logInfo("no invite: no address to serve other machines on, or a key an invite cannot carry "
                "(visible ASCII only)");
}

// --print-invites: what a party with these options prints, from the key and
// certificate kept beside its data, without serving or making anything.
int printKeptInvites(quorvel::db::ServerOptions options)
{
    using namespace quorvel::db;
    std::string error;
    // A key already in the options goes before the one kept on disk. `options` is a copy, so
    // filling it in here changes nothing for the caller.
    if (!options.accessKey)
        options.accessKey = loadPartyKey(partyKeyFile(options.dataFile), error);
    if (!options.accessKey) {
        logError(error);
        return 1;
    }
    // Port 0 lets the system choose a port when the socket is bound, and nothing is bound here, so
    // there would be no number to print.
    if (options.port == 0) {
        logError("--print-invites needs the port the party listens on, not 0");
        return 2;
    }
    std::string fingerprint;
    if (options.tls || options.tlsSelfSigned) {
        // The TLS context is built only to read the fingerprint from it; a missing or unreadable
        // file ends up in the catch. Without TLS the fingerprint stays empty.
        try {
            auto context = serverContext(options.tls.value_or(selfSignedFiles(options.dataFile)));
            fingerprint = servedFingerprint(context);
        } catch (const std::exception& failure) {
            logError(std::string("cannot read the party's certificate: ") + failure.what());
            return 1;
        }
    }
    printInvites(options, options.port, fingerprint);
    return 0;
}

std::string urlOf(const boost::asio::ip::tcp::endpoint& endpoint, bool secure)
{
    const std::string address = endpoint.address().to_string();
    const std::string host = endpoint.address().is_v6() ? "[" + address + "]" : address;
    return (secure ? "https://" : "http://") + host + ":" + std::to_string(endpoint.port());
}

} // namespace

// Settles the options first, then builds database, sign-in and server in that order, runs the loop
// until something stops it, and closes the database last. A failure before the loop runs returns
// directly.
int main(int argc, char** argv)
{
    using namespace quorvel::db;

    const auto parsed = parseCommandLine(argc, argv);
    // Text asked for (code 0) goes to standard output, where it can be piped; a usage error goes
    // to standard error.
    if (const auto* early = std::get_if<EarlyExit>(&parsed)) {
        (early->code == 0 ? std::cout : std::cerr) << early->text;
        return early->code;
    }
    ServerOptions options = std::get<ServerOptions>(parsed);
    if (options.printInvites)
        return printKeptInvites(std::move(options));
    // This has to come before the server is built, since HttpServer keeps a reference to these
    // options instead of a copy.
    fitConnectionsToDescriptors(options);

    // The hint of 1 tells Asio that one thread runs the loop. Handlers therefore never overlap,
    // and they can share `exitCode` and `server` without a lock.
    boost::asio::io_context loop(1);
    int exitCode = 0;
    // Declared outside the try block to outlive it, and in this order because destruction runs
    // backwards: the server goes before the sign-in service and database it was given, and all
    // three before the loop.
    std::optional<Database> database;
    std::optional<SignInService> signIn;
    std::optional<HttpServer> server;
    try {
        // The folder comes first, as the party key and the self-signed certificate made below are
        // kept beside the data file.
        createDataFolder(options.dataFile);
        if (options.rulesFile)
            options.rules = std::make_shared<const SecurityRules>(SecurityRules::load(*options.rulesFile));
        // The key must be known before the sign-in service, which copies it into its settings, and
        // before the invites are printed.
        if (options.party && !options.accessKey) {
            std::string error;
            options.accessKey = loadOrMakePartyKey(partyKeyFile(options.dataFile), error);
            if (!options.accessKey) {
                logError(error);
                return 1;
            }
        }
        if (options.tlsSelfSigned) {
            const TlsFiles files = selfSignedFiles(options.dataFile);
            std::string error;
            if (!loadOrMakeSelfSigned(files, machineAddresses(), error)) {
                logError(error);
                return 1;
            }
            options.tls = files;
        }
        // The callback holds `server` by reference because the server is only created further
        // down. Calling it makes loop.run() return, and the process then exits with 1.
        database.emplace(loop, options.dataFile, options.maxRoomMessages, [&] {
            exitCode = 1;
            server->stop();
            loop.stop();
        });
        if (options.accounts)
            signIn.emplace(loop, options.dataFile,
                           SignInService::Settings{*options.accessKey, options.idTokenLifetime,
                                                   options.signUpsPerAddressPerHour, options.signUpsPerHour});
        server.emplace(loop, *database, options, signIn ? &*signIn : nullptr);
    } catch (const std::exception& error) {
        logError(std::string("cannot start: ") + error.what());
        return 1;
    }

    boost::asio::signal_set signals(loop, SIGINT, SIGTERM);
    // An error means that the wait was cancelled, not that a signal came. loop.stop() makes run()
    // return without waiting for handlers still queued.
    signals.async_wait([&](const boost::system::error_code& error, int) {
        if (error)
            return;
        logInfo("stopping");
        server->stop();
        loop.stop();
    });

    server->start();
    // Accounts are tested first because they use the access key too; the other way round, their
    // message would never show.
    logInfo("data in " + options.dataFile +
            (options.accounts    ? ", requests carry the ID tokens of users signed in here"
             : options.accessKey ? ", access key required"
                                 : ", open to every client"));
    logInfo(options.rules ? "security rules enforced: " + *options.rulesFile : "no security rules");
    // An empty fingerprint stands for plain HTTP and also picks the URL's scheme. The endpoint is
    // read from the bound socket, so a requested port 0 shows as the port really in use, here and
    // in the invites.
    const std::string fingerprint = server->certificateFingerprint();
    std::printf("listening on %s\n", urlOf(server->endpoint(), !fingerprint.empty()).c_str());
    if (!fingerprint.empty())
        std::printf("certificate sha256 %s\n", fingerprint.c_str());
    std::fflush(stdout);
    if (options.party)
        printInvites(options, server->endpoint().port(), fingerprint);

    // Blocks until a signal or the database's callback stops the loop; the pending signal wait
    // keeps it from running out of work.
    loop.run();
    // Writes already acknowledged are on disk; this commits the rest.
    database->close();
    return exitCode;
}
