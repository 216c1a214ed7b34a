#pragma once

#include "value_tree.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace quorvel::db {

// Creates the folders of `file`'s path that are missing, each readable by its
// owner alone: beside the data go the access key and the TLS key. Throws
// std::filesystem::filesystem_error.
void createDataFolder(const std::string& file);

// Keeps the tree durable in an SQLite file (WAL). Writes are committed by a
// thread of their own, several per transaction when they queue up, so the
// network loop never waits for the disk.
class Store {
public:
    // Called on the writer thread once every write up to `sequence` is on disk.
    using CommittedHandler = std::function<void(std::uint64_t sequence)>;
    // Called on the writer thread when the disk refuses a write; nothing is
    // committed after that.
    using FailureHandler = std::function<void(const std::string& reason)>;

    // Opens or creates `file` (readable by its owner alone, as are its -wal
    // and -shm files, older ones included), takes an exclusive lock on it and
    // loads every stored value into `tree`. Throws std::runtime_error.
    Store(const std::string& file, ValueTree& tree, CommittedHandler onCommitted, FailureHandler onFailure);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    void enqueue(std::uint64_t sequence, std::vector<Update> updates);

    // Commits what is queued, then closes the file.
    void close();

private:
    struct Write {
        std::uint64_t sequence;
        std::vector<Update> updates;
    };

    void load(ValueTree& tree);
    void run();
    void commit(const std::deque<Write>& writes);

    sqlite3* m_db = nullptr;
    CommittedHandler m_onCommitted;
    FailureHandler m_onFailure;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Write> m_queue;
    bool m_closing = false;
    std::thread m_thread;
};

} // namespace quorvel::db
