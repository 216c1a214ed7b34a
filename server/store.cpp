#include "store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace quorvel::db {
namespace {

// Rows hold leaves only, keyed by pathKey.
Path pathOfRow(std::string_view key)
{
    // "/a/b" loses its slash, yields "a", leaves "/b" and then yields "b". An empty key gives an
    // empty path, the root.
    Path path;
    while (!key.empty()) {
        key.remove_prefix(1);
        const auto slash = key.find('/');
        path.emplace_back(key.substr(0, slash));
        key = slash == std::string_view::npos ? std::string_view{} : key.substr(slash);
    }
    return path;
}

// Owns one prepared statement. Copying is disabled because two owners would finalise it twice.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : m_db(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the caller may change or drop it while
        // the binding stays.
        sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }

    // Runs the statement to completion.
    void run()
    {
        while (step()) {
        }
    }

    // Advances to the next row; false when done.
    bool step()
    {
        const int status = sqlite3_step(m_statement);
        if (status == SQLITE_ROW)
            return true;
        // Resetting on completion and on failure lets the same statement be bound and run again.
        sqlite3_reset(m_statement);
        if (status != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        return false;
    }

    std::string_view text(int column) const
    {
        // The view lasts only until the next step, so callers copy what they need first. Braces
        // evaluate left to right, which takes the text before its byte count.
        return {reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column)),
                static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column))};
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

void execute(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

// Writes one row per leaf, with `key` as a shared buffer cut back after each child.
// {"a":{"b":1,"c":true}} under "/x" gives "/x/a/b" and "/x/a/c". Values are stored as JSON text,
// so a string keeps its quotes and its type.
void insertLeaves(Statement& insert, std::string& key, const Json& value)
{
    if (!value.is_object()) {
        insert.bind(1, key).bind(2, value.dump()).run();
        return;
    }
    for (const auto& [child, childValue] : value.items()) {
        const std::size_t size = key.size();
        key += '/' + child;
        insertLeaves(insert, key, childValue);
        key.resize(size);
    }
}

// The data holds every room, chat and code. SQLite gives the -wal and -shm
// files it creates the mode of the database file, so the file is made
// before SQLite opens it; files left by an older version are narrowed.
void restrictToOwner(const std::string& file)
{
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0 || ::fchmod(descriptor, S_IRUSR | S_IWUSR) != 0) {
        const std::string reason = std::strerror(errno);
        if (descriptor >= 0)
            ::close(descriptor);
        throw std::runtime_error(file + ": " + reason);
    }
    ::close(descriptor);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::string companion = file + suffix;
        if (::chmod(companion.c_str(), S_IRUSR | S_IWUSR) != 0 && errno != ENOENT)
            throw std::runtime_error(companion + ": " + std::strerror(errno));
    }
}

} // namespace

void createDataFolder(const std::string& file)
{
    std::filesystem::path folder;
    for (const auto& part : std::filesystem::path(file).parent_path()) {
        folder /= part;
        if (std::filesystem::create_directory(folder))
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
}

Store::Store(const std::string& file, ValueTree& tree, CommittedHandler onCommitted, FailureHandler onFailure)
    : m_onCommitted(std::move(onCommitted)), m_onFailure(std::move(onFailure))
{
    restrictToOwner(file);
    if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        throw std::runtime_error(file + ": " + message);
    }
    try {
        // Exclusive locking keeps a second server off the same file; FULL
        // synchronisation makes each commit survive a power cut, not only a
        // crash of this process.
        execute(m_db, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                      "CREATE TABLE IF NOT EXISTS leaves(path TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;");
        load(tree);
    } catch (const std::runtime_error& error) {
        sqlite3_close(m_db);
        throw std::runtime_error(file + ": " + error.what());
    }
    m_thread = std::thread([this] { run(); });
}

Store::~Store()
{
    close();
}

void Store::load(ValueTree& tree)
{
    Statement select(m_db, "SELECT path, value FROM leaves");
    while (select.step())
        tree.exchange(pathOfRow(select.text(0)), Json::parse(select.text(1)));
}

void Store::enqueue(std::uint64_t sequence, std::vector<Update> updates)
{
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back({sequence, std::move(updates)});
    }
    m_wake.notify_one();
}

void Store::close()
{
    // A second call, such as the destructor's after an explicit close, finds no thread to join and
    // does nothing.
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_one();
    m_thread.join();
    sqlite3_close(m_db);
    m_db = nullptr;
}

void Store::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_queue.empty() || m_closing; });
        // Reached with an empty queue only when closing, so writes queued before close are still
        // committed.
        if (m_queue.empty())
            return;
        // Taking the whole queue lets the lock go during the commit, and enqueue doesn't wait for
        // the disk.
        const std::deque<Write> writes = std::exchange(m_queue, {});
        lock.unlock();
        try {
            commit(writes);
        } catch (const std::runtime_error& error) {
            m_onFailure(error.what());
            return;
        }
        // One call covers the batch: writes 4, 5 and 6 report 6.
        m_onCommitted(writes.back().sequence);
        lock.lock();
    }
}

void Store::commit(const std::deque<Write>& writes)
{
    Statement removeOne(m_db, "DELETE FROM leaves WHERE path = ?1");
    // For "/a" the range runs from "/a/" up to "/a0", which takes in "/a/b" but not "/ab". The
    // root's empty key gives "/" to "0", so every non-root row goes.
    Statement removeBelow(m_db, "DELETE FROM leaves WHERE path >= ?1 || '/' AND path < ?1 || '0'");
    Statement insert(m_db, "INSERT INTO leaves(path, value) VALUES (?1, ?2)");
    execute(m_db, "BEGIN IMMEDIATE");
    try {
        for (const auto& write : writes) {
            for (const auto& update : write.updates) {
                // A leaf above the location turns into an object (or stays
                // gone): drop it, along with everything at and below.
                std::string key;
                removeOne.bind(1, key).run();
                for (const auto& part : update.path) {
                    key += '/' + part;
                    removeOne.bind(1, key).run();
                }
                removeBelow.bind(1, key).run();
                if (!update.value.is_null())
                    insertLeaves(insert, key, update.value);
            }
        }
        execute(m_db, "COMMIT");
    } catch (...) {
        // Called directly rather than through execute, so a failing rollback can't replace the
        // error being rethrown.
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

} // namespace quorvel::db
