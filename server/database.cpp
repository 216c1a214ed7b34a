/*
 * Keeps a JSON tree in memory, hands writes to a durable store and tells watchers of changes once
 * they are committed. write() changes the tree, builds the event texts at once and parks them in
 * m_pending under the write's sequence number. committed() later delivers them and wakes the
 * coroutines waiting in durable(). The groups, counters and queue are shared without locks, so
 * everything here must stay on the loop's thread.
 */
#include "database.h"

#include "log.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace quorvel::db {
namespace asio = boost::asio;

namespace {

EventText makeEvent(std::string_view name, const Path& relativePath, const Json& data)
{
    return std::make_shared<const std::string>("event: " + std::string(name) +
                                               "\ndata: {\"path\":" + Json(joinPath(relativePath)).dump() +
                                               ",\"data\":" + data.dump() + "}\n\n");
}

Path suffix(const Path& path, std::size_t from)
{
    return {path.begin() + static_cast<std::ptrdiff_t>(from), path.end()};
}

// Gives nullptr for a missing key, a step into a non-object and a stored null alike, so an old
// null counts as absent in sameValue().
const Json* descend(const Json& value, const Path& relativePath)
{
    const Json* node = &value;
    for (const auto& key : relativePath) {
        if (!node->is_object() || !node->contains(key))
            return nullptr;
        node = &(*node)[key];
    }
    return node->is_null() ? nullptr : node;
}

bool sameValue(const Json* a, const Json* b)
{
    return a == b || (a && b && *a == *b);
}

} // namespace

// The store's callbacks only post to the loop, so committed() and failed() run there whichever
// thread reports. They capture `this`: the database must outlive the posted handlers.
Database::Database(asio::io_context& loop, const std::string& file, std::function<void()> onFatal)
    : m_loop(loop), m_onFatal(std::move(onFatal)),
      m_store(
          file, m_tree,
          [this](std::uint64_t sequence) { asio::post(m_loop, [this, sequence] { committed(sequence); }); },
          [this](const std::string& reason) { asio::post(m_loop, [this, reason] { failed(reason); }); })
{}

std::uint64_t Database::write(const Path& base, std::vector<Update> updates, bool isPatch)
{
    // Taken while the tree changes, because collectEvents() compares old with new and the tree
    // keeps only the new.
    std::vector<Json> oldValues;
    oldValues.reserve(updates.size());
    for (const auto& update : updates)
        oldValues.push_back(m_tree.exchange(update.path, update.value));

    PendingWrite& pending = m_pending.emplace_back(PendingWrite{++m_applied, {}, {}});
    collectEvents(pending, base, updates, oldValues, isPatch);
    m_store.enqueue(pending.sequence, std::move(updates));
    return pending.sequence;
}

void Database::collectEvents(PendingWrite& pending, const Path& base, const std::vector<Update>& updates,
                             const std::vector<Json>& oldValues, bool isPatch)
{
    // For each watched location touched: the update that replaces it whole,
    // or the updates below it.
    struct Touched {
        const Group* group;
        std::optional<std::size_t> replacedBy;
        std::vector<std::size_t> below;
    };
    std::map<std::string, Touched> touched;
    for (std::size_t i = 0; i < updates.size(); ++i) {
        const Path& path = updates[i].path;
        if (updates[i].value == oldValues[i])
            continue;
        const std::string key = pathKey(path);
        auto replace = [&](const auto& group) {
            touched.try_emplace(group.first, Touched{&group.second, {}, {}}).first->second.replacedBy = i;
        };
        if (const auto same = m_groups.find(key); same != m_groups.end())
            replace(*same);
        // '0' follows '/' in ASCII, so the range holds just the keys that start with key + '/':
        // for "/a" it takes "/a/b" but neither "/a" nor "/ab".
        for (auto it = m_groups.lower_bound(key + '/'), end = m_groups.lower_bound(key + '0'); it != end; ++it)
            replace(*it);
        std::string aboveKey;
        // The lookup comes before the append, so only groups strictly above the update match: for
        // /a/b these are "" and "/a".
        for (const auto& part : path) {
            if (const auto above = m_groups.find(aboveKey); above != m_groups.end())
                touched.try_emplace(aboveKey, Touched{&above->second, {}, {}}).first->second.below.push_back(i);
            aboveKey += '/' + part;
        }
    }

    for (const auto& [key, touch] : touched) {
        const Path& watched = touch.group->path;
        EventText event;
        if (touch.replacedBy) {
            // For a write to /a and a watcher of /a/b, this looks up b in the old value of /a. If
            // b is the same before and after, the watcher gets no event.
            const std::size_t i = *touch.replacedBy;
            const Json* before = descend(oldValues[i], suffix(watched, updates[i].path.size()));
            const Json* after = m_tree.find(watched);
            if (sameValue(before, after))
                continue;
            event = makeEvent("put", {}, after ? render(*after) : Json());
        } else if (!isPatch) {
            const Update& update = updates[touch.below.front()];
            event = makeEvent("put", suffix(update.path, watched.size()), render(update.value));
        } else {
            // One patch event keeps the update atomic for the watcher too; its
            // keys are paths relative to where the patch applies.
            const Path& at = isPrefix(watched, base) ? base : watched;
            // With base /a and an update of /a/b/c, a watcher of the root gets path /a and key
            // b/c, while a watcher of /a/b gets key c.
            Json data = Json::object();
            for (const std::size_t i : touch.below)
                data[joinPath(suffix(updates[i].path, at.size())).substr(1)] = render(updates[i].value);
            event = makeEvent("patch", suffix(at, watched.size()), data);
        }
        pending.events.emplace_back(key, std::move(event));
    }
}

asio::awaitable<bool> Database::durable(std::uint64_t sequence)
{
    // `sequence` must come from write(): one above m_committed then still has its entry in
    // m_pending, which is sorted by sequence.
    if (sequence > m_committed && !m_failed) {
        const auto pending =
            std::lower_bound(m_pending.begin(), m_pending.end(), sequence,
                             [](const PendingWrite& write, std::uint64_t s) { return write.sequence < s; });
        // The timer never expires by itself; committed() or failed() cancels it to wake this
        // coroutine, and the error it yields is just that signal.
        auto timer = std::make_shared<asio::steady_timer>(m_loop, asio::steady_timer::time_point::max());
        pending->waiters.push_back(timer);
        boost::system::error_code cancelled;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    }
    co_return !m_failed;
}

EventText Database::subscribe(const Path& path, Subscriber& subscriber)
{
    Group& group = m_groups.try_emplace(pathKey(path), Group{path, {}}).first->second;
    // Writes applied but not yet committed are already in the value read below. With m_applied at
    // 7, this member skips the events of writes up to 7 and starts at 8.
    group.members.push_back({&subscriber, m_applied});
    const Json* value = m_tree.find(path);
    return makeEvent("put", {}, value ? render(*value) : Json());
}

void Database::unsubscribe(const Path& path, Subscriber& subscriber)
{
    const auto group = m_groups.find(pathKey(path));
    if (group == m_groups.end())
        return;
    std::erase_if(group->second.members, [&](const Member& member) { return member.subscriber == &subscriber; });
    if (group->second.members.empty())
        m_groups.erase(group);
}

void Database::committed(std::uint64_t sequence)
{
    m_committed = sequence;
    // One call can release several writes: committed(9) handles 7, 8 and 9 in that order if they
    // are pending.
    while (!m_pending.empty() && m_pending.front().sequence <= sequence) {
        PendingWrite write = std::move(m_pending.front());
        m_pending.pop_front();
        for (const auto& [key, event] : write.events) {
            // The group may have gone, or been made anew, since the event was built; the check on
            // `since` keeps a newcomer from getting a change its first event already had.
            const auto group = m_groups.find(key);
            if (group == m_groups.end())
                continue;
            // Copied: a delivery may close its stream and leave the group.
            const std::vector<Member> members = group->second.members;
            for (const Member& member : members)
                if (member.since < write.sequence)
                    member.subscriber->deliver(event);
        }
        for (const auto& waiter : write.waiters)
            waiter->cancel();
    }
}

void Database::failed(const std::string& reason)
{
    logError("cannot save data, stopping: " + reason);
    // Set before the waiters are woken, as durable() reads it on resuming; later calls return
    // false without waiting.
    m_failed = true;
    for (const auto& write : m_pending)
        for (const auto& waiter : write.waiters)
            waiter->cancel();
    m_onFatal();
}

} // namespace quorvel::db
