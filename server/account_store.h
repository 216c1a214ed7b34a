#pragma once

#include <optional>
#include <string>
#include <unordered_map>

struct sqlite3;

namespace quorvel::db {

// The anonymous users this server signed in, kept in an SQLite file of their
// own beside the data (quorvel-db.sqlite3 → quorvel-db.accounts.sqlite3),
// readable by its owner alone, so that a user keeps its uid across restarts.
// Each user has one refresh token, stored only as its SHA-256: whoever reads
// the file cannot sign in as anyone. Used from the network loop's thread; a
// new account is on disk before it is handed out.
class AccountStore {
public:
    static std::string fileFor(const std::string& dataFile);

    // Opens or creates `file` and loads every account. Throws
    // std::runtime_error.
    explicit AccountStore(const std::string& file);
    ~AccountStore();
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    // A new user with a new refresh token; throws std::runtime_error when the
    // disk refuses it.
    struct Account {
        std::string uid;
        std::string refreshToken;
    };
    Account create();

    // The user `refreshToken` belongs to; nothing for a token never issued.
    std::optional<std::string> uidOf(const std::string& refreshToken) const;

    std::size_t size() const { return m_uidByTokenHash.size(); }

private:
    sqlite3* m_db = nullptr;
    std::unordered_map<std::string, std::string> m_uidByTokenHash;
};

} // namespace quorvel::db
