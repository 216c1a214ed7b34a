/*
 * Keeps accounts twice: in an SQLite table that outlives the process, and in a map from token hash
 * to uid that answers lookups. The constructor fills the map from the table, create() adds to
 * both, and uidOf() reads the map alone. Tokens go through the same sha256() when stored and when
 * looked up, so the hashes match. A row must be stored before its map entry is added, or a uid
 * could be known now and lost at the next start.
 */
#include "account_store.h"

#include "id_token.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <stdexcept>

namespace quorvel::db {

namespace {

// As long as the hosted service's user ids, from the same alphabet.
constexpr std::size_t uidLength = 28;
// 48 is a multiple of three, so base64url turns the bytes into exactly 64 characters without
// padding.
constexpr std::size_t refreshTokenBytes = 48;
constexpr std::string_view uidAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string randomBytes(std::size_t count)
{
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(count)) != 1)
        throw std::runtime_error("no random bytes for a new account");
    return bytes;
}

std::string randomUid()
{
    // 248 is 4 × 62, so each letter has four byte values: 0, 62, 124 and 186 all give 'A'. A batch
    // with rejected bytes leaves the uid short and the outer loop draws another; what is left of
    // that batch is dropped.
    std::string uid;
    // 62 letters: bytes at or above 248 are drawn again, so that each letter
    // is as likely as any other.
    while (uid.size() < uidLength) {
        for (const char byte : randomBytes(uidLength)) {
            const auto value = static_cast<unsigned char>(byte);
            if (value < 248 && uid.size() < uidLength)
                uid += uidAlphabet[value % uidAlphabet.size()];
        }
    }
    return uid;
}

// Returns the 32 raw digest bytes, not hexadecimal. They can contain zero bytes, so users of the
// result must pass its length along.
std::string sha256(const std::string& text)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

// Lets the three non-error codes through: OK from prepare and exec, ROW and DONE from step. The
// message is that of the connection's latest failure, so call this before using `db` for anything
// else.
void check(sqlite3* db, int status)
{
    if (status != SQLITE_OK && status != SQLITE_DONE && status != SQLITE_ROW)
        throw std::runtime_error(std::string("accounts: ") + sqlite3_errmsg(db));
}

void execute(sqlite3* db, const char* sql)
{
    check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

} // namespace

// Only the last extension is replaced: "a.b.sqlite3" becomes "a.b.accounts.sqlite3".
std::string AccountStore::fileFor(const std::string& dataFile)
{
    return std::filesystem::path(dataFile).replace_extension(".accounts.sqlite3").string();
}

AccountStore::AccountStore(const std::string& file)
{
    // Made private before SQLite writes anything to it; its journal takes
    // the same mode.
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0)
        throw std::runtime_error("cannot open the accounts file " + file);
    ::fchmod(descriptor, S_IRUSR | S_IWUSR);
    ::close(descriptor);
    // No create flag is needed: the file exists by now, and SQLite takes an empty one as an empty
    // database.
    if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // Copied before the close, since the message belongs to the handle. A failed open can
        // still leave a handle that has to be closed.
        const std::string reason = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        throw std::runtime_error("cannot open the accounts file " + file + ": " + reason);
    }
    try {
        // In WAL mode, FULL syncs the log at each commit, so an INSERT that has returned is on
        // disk.
        execute(m_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                      "CREATE TABLE IF NOT EXISTS accounts (uid TEXT PRIMARY KEY, refresh_hash BLOB NOT NULL UNIQUE,"
                      " created INTEGER NOT NULL)");
        sqlite3_stmt* rows = nullptr;
        check(m_db, sqlite3_prepare_v2(m_db, "SELECT uid, refresh_hash FROM accounts", -1, &rows, nullptr));
        while (sqlite3_step(rows) == SQLITE_ROW) {
            // Column pointers last only until the next step, hence the copies.
            const auto* uid = reinterpret_cast<const char*>(sqlite3_column_text(rows, 0));
            const auto* hash = static_cast<const char*>(sqlite3_column_blob(rows, 1));
            m_uidByTokenHash.emplace(std::string(hash, std::size_t(sqlite3_column_bytes(rows, 1))),
                                     std::string(uid, std::size_t(sqlite3_column_bytes(rows, 0))));
        }
        sqlite3_finalize(rows);
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the handle is closed here.
        sqlite3_close(m_db);
        throw;
    }
}

AccountStore::~AccountStore()
{
    sqlite3_close(m_db);
}

AccountStore::Account AccountStore::create()
{
    Account account{randomUid(), base64UrlEncode(randomBytes(refreshTokenBytes))};
    // From here on only the hash is kept; the token itself leaves in the returned Account and
    // cannot be recovered later.
    const std::string hash = sha256(account.refreshToken);
    sqlite3_stmt* insert = nullptr;
    check(m_db,
          sqlite3_prepare_v2(m_db, "INSERT INTO accounts VALUES (?, ?, strftime('%s', 'now'))", -1, &insert, nullptr));
    sqlite3_bind_text(insert, 1, account.uid.data(), int(account.uid.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, hash.data(), int(hash.size()), SQLITE_TRANSIENT);
    const int status = sqlite3_step(insert);
    // Finalized before the status is checked, so that the statement is released when check()
    // throws.
    sqlite3_finalize(insert);
    check(m_db, status);
    m_uidByTokenHash.emplace(hash, account.uid);
    return account;
}

std::optional<std::string> AccountStore::uidOf(const std::string& refreshToken) const
{
    const auto found = m_uidByTokenHash.find(sha256(refreshToken));
    if (found == m_uidByTokenHash.end())
        return std::nullopt;
    return found->second;
}

} // namespace quorvel::db
