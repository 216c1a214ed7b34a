#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::db {

// The access key of a party, kept beside the data file
// (quorvel-db.sqlite3 → quorvel-db.key).
std::string partyKeyFile(const std::string& dataFile);

// The key in `file`; nothing, with `error` saying why, when there is none.
std::optional<std::string> loadPartyKey(const std::string& file, std::string& error);

// The key in `file`, or a new random one written there, readable by its
// owner alone; nothing, with `error` saying why, when neither works.
std::optional<std::string> loadOrMakePartyKey(const std::string& file, std::string& error);

// The rules a party enforces unless told otherwise: database.rules.json as
// installed with the program (PREFIX/share/quorvel/ for
// PREFIX/bin/quorvel-db), or, for a program run from its build tree,
// `sourceTreeFile`, the one in the sources it was built from; nothing when
// neither exists. The installed file wins: an installed program may be
// rebuilt from sources that changed since.
std::optional<std::filesystem::path> partyRulesFile(const std::filesystem::path& executable,
                                                    const std::filesystem::path& sourceTreeFile);

// This machine's addresses, as the system lists its interfaces.
std::vector<std::string> machineAddresses();

// One invite (without a room code) per address players can reach the server
// on: each non-loopback address of `addresses` the listening address covers
// (IPv4 for 0.0.0.0, both families for ::, else that address alone).
// Link-local IPv6 addresses are left out: they only work with a zone, which
// invites do not carry. With a `pin` (the served certificate's SHA-256, in
// any form invite::normalizedPin reads), the invites are for https and
// trust exactly that certificate. With `signIn`, they tell players to sign
// in with the key rather than send it.
std::vector<std::string> partyInvites(const std::string& listenAddress, std::uint16_t port, const std::string& key,
                                      const std::string& pin, bool signIn, const std::vector<std::string>& addresses);

// What a party prints: the invites of partyInvites or, when there is none
// and the server answers on loopback, the loopback invite, which works for
// players on this machine only.
struct PrintedInvites {
    std::vector<std::string> invites;
    bool thisMachineOnly = false;
};
PrintedInvites printedInvites(const std::string& listenAddress, std::uint16_t port, const std::string& key,
                              const std::string& pin, bool signIn, const std::vector<std::string>& addresses);

} // namespace quorvel::db
