#pragma once

#include "message_bound.h"
#include "query.h"
#include "store.h"
#include "value_tree.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <deque>
#include <functional>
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

// Decides which watchers a write takes their read permission from.
class ReadGuard {
public:
    virtual ~ReadGuard() = default;
    // Called once a write is in the tree, with the locations it replaced.
    // What it returns (if anything) runs when the write commits, before the
    // write's events leave: the watchers it drops hear nothing of the write.
    virtual std::function<void()> afterWrite(const std::vector<Path>& written) = 0;
};

// What a stream watches: a location's whole value, or the window of its
// children that a query selects.
struct Watch {
    Path path;
    std::optional<KeyQuery> query;
};

// The tree, its durable store and its watchers, all used from the network
// loop's thread. A write changes the tree at once, so later requests see it;
// its reply and its events wait until the store has committed it, and
// events leave in commit order.
class Database {
public:
    // Opens the store (see Store). `onFatal` runs on the loop when the disk
    // refuses a write: nothing more can be acknowledged. Each room keeps its
    // newest `maxRoomMessages` messages (see MessageBound).
    Database(boost::asio::io_context& loop, const std::string& file, std::size_t maxRoomMessages,
             std::function<void()> onFatal);

    const Json* find(const Path& path) const { return m_tree.find(path); }
    const ValueTree& tree() const { return m_tree; }

    // Consulted after every write from now on; none: nobody loses a stream.
    void setReadGuard(ReadGuard* guard) { m_readGuard = guard; }

    // Applies the updates (disjoint locations) and returns the write's
    // sequence number. `base` is where the request was addressed; a patch
    // reaches watchers as one `patch` event where it can.
    std::uint64_t write(const Path& base, std::vector<Update> updates, bool isPatch);

    // Completes once write `sequence` is on disk; false when it never will be.
    boost::asio::awaitable<bool> durable(std::uint64_t sequence);

    // Registers `subscriber` for changes at, below and above the watched
    // location and returns the first event: a put of the whole current value,
    // or of the query's window. Later events go to `Subscriber::deliver`
    // until `unsubscribe`; a query's watchers hear of its window only, and
    // of a child leaving it as of a deletion. Watchers of the same thing share
    // the first event's text until the location changes.
    EventText subscribe(const Watch& watch, Subscriber& subscriber);
    void unsubscribe(const Watch& watch, Subscriber& subscriber);

    // Commits what is queued and closes the file.
    void close() { m_store.close(); }

private:
    struct Member {
        Subscriber* subscriber;
        std::uint64_t since; // writes up to this one were in its first event
    };
    // The watchers of one location that see the same thing.
    struct View {
        std::optional<KeyQuery> query; // none: the whole value
        std::vector<Member> members;
        Json window;     // the query's window, as its watchers know it
        EventText first; // cached; reset when the location changes
    };
    struct Group {
        Path path;
        std::map<std::string, View> views; // by KeyQuery::canonical(), "" for the whole value
    };
    struct PendingEvent {
        std::string group;
        std::string view;
        EventText event;
    };
    struct PendingWrite {
        std::uint64_t sequence;
        std::vector<PendingEvent> events;
        std::vector<std::shared_ptr<boost::asio::steady_timer>> waiters;
        std::function<void()> revoke; // from the read guard
    };
    // A watched location a write reaches: the update that replaces it whole,
    // or the updates below it.
    struct Touched {
        Group* group;
        std::optional<std::size_t> replacedBy;
        std::vector<std::size_t> below;
    };

    std::uint64_t apply(const Path& base, std::vector<Update> updates, bool isPatch);
    void collectEvents(PendingWrite& pending, const Path& base, const std::vector<Update>& updates,
                       const std::vector<Json>& oldValues, bool isPatch);
    EventText valueEvent(const Touched& touch, const Path& base, const std::vector<Update>& updates,
                         const std::vector<Json>& oldValues, bool isPatch) const;
    EventText windowEvent(View& view, const Path& path) const;
    void committed(std::uint64_t sequence);
    void failed(const std::string& reason);

    boost::asio::io_context& m_loop;
    std::function<void()> m_onFatal;
    ValueTree m_tree;
    Store m_store;
    MessageBound m_messageBound;
    ReadGuard* m_readGuard = nullptr;
    std::map<std::string, Group> m_groups; // keyed like storage rows, "" for the root
    std::deque<PendingWrite> m_pending;
    std::uint64_t m_applied = 0;
    std::uint64_t m_committed = 0;
    bool m_failed = false;
};

} // namespace quorvel::db
