#pragma once

#include "store.h"
#include "value_tree.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <deque>
#include <map>
#include <memory>

namespace quorvel::db {

using EventText = std::shared_ptr<const std::string>;

// Receives the events of a watched location, already in wire format.
class Subscriber {
public:
    virtual ~Subscriber() = default;
    virtual void deliver(const EventText& event) = 0;
};

// The tree, its durable store and its watchers, all used from the network
// loop's thread. A write changes the tree at once, so later requests see it;
// its reply and its events wait until the store has committed it, and
// events leave in commit order.
class Database {
public:
    // Opens the store (see Store). `onFatal` runs on the loop when the disk
    // refuses a write: nothing more can be acknowledged.
    Database(boost::asio::io_context& loop, const std::string& file, std::function<void()> onFatal);

    const Json* find(const Path& path) const { return m_tree.find(path); }

    // Applies the updates (disjoint locations) and returns the write's
    // sequence number. `base` is where the request was addressed; a patch
    // reaches watchers as one `patch` event where it can.
    std::uint64_t write(const Path& base, std::vector<Update> updates, bool isPatch);

    // Completes once write `sequence` is on disk; false when it never will be.
    boost::asio::awaitable<bool> durable(std::uint64_t sequence);

    // Registers `subscriber` for changes at, below and above `path` and
    // returns the first event: a put of the whole current value. Later
    // events go to `Subscriber::deliver` until `unsubscribe`.
    EventText subscribe(const Path& path, Subscriber& subscriber);
    void unsubscribe(const Path& path, Subscriber& subscriber);

    // Commits what is queued and closes the file.
    void close() { m_store.close(); }

private:
    struct Member {
        Subscriber* subscriber;
        std::uint64_t since; // writes up to this one were in its first event
    };
    struct Group {
        Path path;
        std::vector<Member> members;
    };
    struct PendingWrite {
        std::uint64_t sequence;
        std::vector<std::pair<std::string, EventText>> events; // by group key
        std::vector<std::shared_ptr<boost::asio::steady_timer>> waiters;
    };

    void collectEvents(PendingWrite& pending, const Path& base, const std::vector<Update>& updates,
                       const std::vector<Json>& oldValues, bool isPatch);
    void committed(std::uint64_t sequence);
    void failed(const std::string& reason);

    boost::asio::io_context& m_loop;
    std::function<void()> m_onFatal;
    ValueTree m_tree;
    Store m_store;
    std::map<std::string, Group> m_groups; // keyed like storage rows, "" for the root
    std::deque<PendingWrite> m_pending;
    std::uint64_t m_applied = 0;
    std::uint64_t m_committed = 0;
    bool m_failed = false;
};

} // namespace quorvel::db
