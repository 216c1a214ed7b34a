/*
 * Prepares what a party server needs before players can join: its access key, its rules file and
 * the texts of its invites. The key lives in a file that is made once from random bytes and read
 * back on later starts. Invites come from matching the listening address against addresses the
 * caller passes in, with a loopback invite as the fallback when none match. Nothing is remembered
 * between calls, and a failure comes back as an empty result, with a text saying why where the key
 * is concerned.
 */
#include "party.h"

#include "common/invite.h"

#include <boost/asio/ip/address.hpp>

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>

namespace quorvel::db {

namespace {

// A multiple of 3, which base64Url relies on: it takes three bytes per step with no padding and no
// bounds check. 24 bytes give 192 random bits in 32 characters.
constexpr std::size_t keyBytes = 24;

// URL-safe, so the key reads the same inside an invite.
std::string base64Url(const std::array<unsigned char, keyBytes>& bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes become one 24-bit number, cut from the top into four 6-bit indexes: 1, 2, 3
        // is 0x010203, giving 0, 16, 8, 3, or "AQID".
        const unsigned value = unsigned(bytes[i]) << 16 | unsigned(bytes[i + 1]) << 8 | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            text += alphabet[(value >> shift) & 0x3f];
    }
    return text;
}

std::string trimmedKey(std::string key)
{
    // Undoes the newline loadOrMakePartyKey writes, and the blanks an editor may leave at the end.
    // Leading blanks stay part of the key.
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' '))
        key.pop_back();
    return key;
}

// A server's invite (no room code) to `host`; `pin` is in any form
// invite::normalizedPin reads, empty for plain HTTP.
std::optional<std::string> serverInvite(const std::string& host, std::uint16_t port, const std::string& key,
                                        const std::string& pin, bool signIn)
{
    // An empty pin passes through as an empty string, so that a missing optional means just one
    // thing: a pin was given but cannot be read. No invite is made then, rather than one that
    // lacks its pin.
    const auto normalizedPin = pin.empty() ? std::optional<std::string>("") : invite::normalizedPin(pin);
    if (!normalizedPin)
        return std::nullopt;
    return invite::format({host, port, !pin.empty(), key, "", *normalizedPin, signIn});
}

} // namespace

std::string partyKeyFile(const std::string& dataFile)
{
    // Replaces the last extension only: a.b.sqlite3 gives a.b.key, and a name without one gains
    // it. Data files in one directory that differ only in extension therefore share a key.
    return std::filesystem::path(dataFile).replace_extension(".key").string();
}

std::optional<std::string> loadPartyKey(const std::string& file, std::string& error)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "no party key in " + file + ": a party server keeps one there from its first start";
        return std::nullopt;
    }
    std::string key = trimmedKey(std::string(std::istreambuf_iterator<char>(in), {}));
    // Tested after trimming, so a file of nothing but blanks and newlines counts as empty too.
    if (key.empty()) {
        error = "the access key file " + file + " is empty";
        return std::nullopt;
    }
    return key;
}

std::optional<std::string> loadOrMakePartyKey(const std::string& file, std::string& error)
{
    const auto fail = [&error](std::string why) -> std::optional<std::string> {
        error = std::move(why);
        return std::nullopt;
    };
    // An existing file is kept even if it turns out to hold no key; that is reported as an error.
    // One that exists but cannot be opened goes on to the O_EXCL open below, which fails instead
    // of replacing it.
    if (std::ifstream(file).is_open()) {
        // Whoever else can read it could join every party.
        ::chmod(file.c_str(), S_IRUSR | S_IWUSR);
        return loadPartyKey(file, error);
    }
    std::array<unsigned char, keyBytes> random{};
    std::ifstream source("/dev/urandom", std::ios::binary);
    // A short read fails as well, so a partly filled array, still zero at its end, cannot become a
    // key.
    if (!source.read(reinterpret_cast<char*>(random.data()), random.size()))
        return fail("cannot read /dev/urandom");
    const std::string key = base64Url(random);
    // O_EXCL fails if the file has appeared since the check above, so a key another process just
    // wrote survives. Passing the mode here means the file is at no time readable by others.
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0)
        return fail("cannot create the access key file " + file);
    const std::string line = key + "\n";
    const bool written = ::write(descriptor, line.data(), line.size()) == ssize_t(line.size());
    ::close(descriptor);
    if (!written)
        return fail("cannot write the access key file " + file);
    return key;
}

std::optional<std::filesystem::path> partyRulesFile(const std::filesystem::path& executable,
                                                    const std::filesystem::path& sourceTreeFile)
{
    std::error_code error;
    // Two steps up from the program, then down: PREFIX/bin/quorvel-db leads to
    // PREFIX/share/quorvel/database.rules.json.
    const auto installed = executable.parent_path().parent_path() / "share" / "quorvel" / "database.rules.json";
    // The order is the precedence. With the error code passed in, a candidate that cannot be
    // examined is skipped instead of throwing.
    for (const auto& candidate : {installed, sourceTreeFile})
        if (std::filesystem::is_regular_file(candidate, error))
            return candidate;
    return std::nullopt;
}

std::vector<std::string> machineAddresses()
{
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    // A failed listing looks the same to the caller as a machine without addresses.
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Some interfaces are listed with a null address, which must be ruled out before its
        // family is read below.
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP))
            continue;
        std::array<char, INET6_ADDRSTRLEN> text{};
        const int family = entry->ifa_addr->sa_family;
        // An entry of another family, such as a link-layer one, yields null here and is left out.
        const void* raw =
            family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr)
            : family == AF_INET6
                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr)
                : nullptr;
        if (raw && ::inet_ntop(family, raw, text.data(), text.size()))
            addresses.emplace_back(text.data());
    }
    ::freeifaddrs(list);
    return addresses;
}

std::vector<std::string> partyInvites(const std::string& listenAddress, std::uint16_t port, const std::string& key,
                                      const std::string& pin, bool signIn, const std::vector<std::string>& addresses)
{
    boost::system::error_code error;
    const auto listening = boost::asio::ip::make_address(listenAddress, error);
    // The listening address must be numeric: a host name does not parse, and gives no invites.
    if (error)
        return {};
    std::vector<std::string> invites;
    for (const std::string& text : addresses) {
        const auto address = boost::asio::ip::make_address(text, error);
        if (error || address.is_loopback() || (address.is_v6() && address.to_v6().is_link_local()))
            continue;
        // The comparison is between parsed addresses, not texts, so two spellings of one IPv6
        // address still match.
        const bool covered = listening.is_unspecified() ? (address.is_v4() || listening.is_v6()) : address == listening;
        if (!covered)
            continue;
        // An address may be listed more than once; its first invite keeps its place. An unreadable
        // pin makes each attempt fail, so the list stays empty.
        if (const auto formatted = serverInvite(address.to_string(), port, key, pin, signIn))
            if (std::find(invites.begin(), invites.end(), *formatted) == invites.end())
                invites.push_back(*formatted);
    }
    return invites;
}

PrintedInvites printedInvites(const std::string& listenAddress, std::uint16_t port, const std::string& key,
                              const std::string& pin, bool signIn, const std::vector<std::string>& addresses)
{
    if (auto invites = partyInvites(listenAddress, port, key, pin, signIn, addresses); !invites.empty())
        return {std::move(invites), false};
    boost::system::error_code error;
    const auto listening = boost::asio::ip::make_address(listenAddress, error);
    // A server bound to one particular outside address does not answer on loopback, so a loopback
    // invite would lead nowhere.
    if (error || !(listening.is_loopback() || listening.is_unspecified()))
        return {};
    // Listening on every address covers loopback too, in the family listened on.
    const std::string loopback = listening.is_loopback() ? listening.to_string()
                                 : listening.is_v6()     ? std::string("::1")
                                                         : std::string("127.0.0.1");
    const auto formatted = serverInvite(loopback, port, key, pin, signIn);
    // Reached with a pin that cannot be read, which has already emptied the list from
    // partyInvites.
    if (!formatted)
        return {};
    return {{*formatted}, true};
}

} // namespace quorvel::db
