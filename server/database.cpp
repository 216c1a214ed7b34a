/*
 * Applies each write to the in-memory tree at once, queues it for the store, and holds its events
 * back until the store reports it committed. `write` goes through `apply`, which files a
 * PendingWrite with the events that `collectEvents` prepared; `committed` later delivers them and
 * wakes the coroutines waiting in `durable`. Watchers are grouped by path, and within a group by
 * query, so that those who see the same thing share one event text. There is no lock: the store's
 * callbacks are posted to the loop, and the other calls must not overlap with them.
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

// Builds one server-sent event, ended by its blank line. The JSON is dumped without line breaks,
// so it fits the single `data:` line.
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

// Gives null both for a missing path and for a stored null, so callers treat the two alike. The
// result points into `value` and lives no longer than it.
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

// What a query's watchers need to go from window `before` to `after`: each
// child that entered or changed, and a deletion for each one that left.
EventText windowChange(const Json& before, const Json& after)
{
    // A null event means there is nothing to send.
    if (before == after)
        return nullptr;
    if (after.is_null())
        return makeEvent("put", {}, Json());
    Json changes = Json::object();
    if (before.is_object())
        for (const auto& [key, child] : before.items())
            if (!after.contains(key))
                changes[key] = nullptr;
    for (const auto& [key, child] : after.items()) {
        const auto old = before.is_object() ? before.find(key) : before.end();
        if (old == before.end() || *old != child)
            changes[key] = render(child);
    }
    // A single change is sent as a put on that child, several as one patch. From {a:1, b:2} to
    // {b:2, c:3} the changes are {a:null, c:3}, a patch; from {b:2} to {b:2, c:3} it is a put of 3
    // at c.
    if (changes.size() == 1)
        return makeEvent("put", {changes.begin().key()}, changes.begin().value());
    return makeEvent("patch", {}, changes);
}

} // namespace

Database::Database(asio::io_context& loop, const std::string& file, std::size_t maxRoomMessages,
                   std::function<void()> onFatal)
    : m_loop(loop), m_onFatal(std::move(onFatal)),
      m_store(
          file, m_tree,
          [this](std::uint64_t sequence) { asio::post(m_loop, [this, sequence] { committed(sequence); }); },
          [this](const std::string& reason) { asio::post(m_loop, [this, reason] { failed(reason); }); }),
      m_messageBound(maxRoomMessages)
{}

std::uint64_t Database::write(const Path& base, std::vector<Update> updates, bool isPatch)
{
    std::vector<Path> written;
    written.reserve(updates.size());
    for (const auto& update : updates)
        written.push_back(update.path);
    // `updates` is moved away here, which is why the paths were copied first. The caller gets this
    // write's sequence, not the higher ones of the trims, so waiting on it does not wait for them.
    const std::uint64_t sequence = apply(base, std::move(updates), isPatch);
    // The oldest messages go in writes of their own right after, as if
    // deleted by a patch of their chat: watchers see the chat as stored.
    for (auto& trim : m_messageBound.trims(m_tree, written))
        apply(trim.chat, std::move(trim.removals), true);
    return sequence;
}

std::uint64_t Database::apply(const Path& base, std::vector<Update> updates, bool isPatch)
{
    std::vector<Json> oldValues;
    oldValues.reserve(updates.size());
    // Each exchange stores the new value and hands back the old one, kept at the same index as its
    // update for the comparisons in `collectEvents`.
    for (const auto& update : updates)
        oldValues.push_back(m_tree.exchange(update.path, update.value));

    // Sequences only grow, so `m_pending` stays sorted, as the binary search in `durable` and the
    // loop in `committed` require.
    PendingWrite& pending = m_pending.emplace_back(PendingWrite{++m_applied, {}, {}, {}});
    if (m_readGuard) {
        std::vector<Path> written;
        written.reserve(updates.size());
        for (const auto& update : updates)
            written.push_back(update.path);
        pending.revoke = m_readGuard->afterWrite(written);
    }
    // Must come after the tree has changed, since events are read from it, and before `updates` is
    // moved into the store's queue.
    collectEvents(pending, base, updates, oldValues, isPatch);
    m_store.enqueue(pending.sequence, std::move(updates));
    return pending.sequence;
}

void Database::collectEvents(PendingWrite& pending, const Path& base, const std::vector<Update>& updates,
                             const std::vector<Json>& oldValues, bool isPatch)
{
    std::map<std::string, Touched> touched;
    for (std::size_t i = 0; i < updates.size(); ++i) {
        const Path& path = updates[i].path;
        // An update that changes nothing touches no group.
        if (updates[i].value == oldValues[i])
            continue;
        const std::string key = pathKey(path);
        auto replace = [&](auto& group) {
            touched.try_emplace(group.first, Touched{&group.second, {}, {}}).first->second.replacedBy = i;
        };
        if (const auto same = m_groups.find(key); same != m_groups.end())
            replace(*same);
        // '0' is the character right after '/', so this range holds exactly the keys below the
        // path: for "/a" it takes in "/a/b" but not "/ab".
        for (auto it = m_groups.lower_bound(key + '/'), end = m_groups.lower_bound(key + '0'); it != end; ++it)
            replace(*it);
        // Walks from the root down to the parent. The lookup comes before the append, so for /a/b
        // it tries the root and /a, but not /a/b itself.
        std::string aboveKey;
        for (const auto& part : path) {
            if (const auto above = m_groups.find(aboveKey); above != m_groups.end())
                touched.try_emplace(aboveKey, Touched{&above->second, {}, {}}).first->second.below.push_back(i);
            aboveKey += '/' + part;
        }
    }

    for (const auto& [key, touch] : touched) {
        // Computed once for all the views that watch the whole value.
        std::optional<EventText> valueChange;
        for (auto& [viewKey, view] : touch.group->views) {
            // The cached snapshot no longer matches the tree; the next subscriber builds a new
            // one.
            view.first = nullptr;
            EventText event;
            if (view.query) {
                event = windowEvent(view, touch.group->path);
            } else {
                if (!valueChange)
                    valueChange = valueEvent(touch, base, updates, oldValues, isPatch);
                event = *valueChange;
            }
            // Group and view are stored by key, not by pointer, because both may be gone by the
            // time the write is committed.
            if (event)
                pending.events.push_back({key, viewKey, std::move(event)});
        }
    }
}

EventText Database::valueEvent(const Touched& touch, const Path& base, const std::vector<Update>& updates,
                               const std::vector<Json>& oldValues, bool isPatch) const
{
    const Path& watched = touch.group->path;
    // The write hit the watched path or one above it. For a write at /a and a watcher at /a/b, the
    // old value is looked up at b inside what /a held, and no event results if b stayed the same.
    if (touch.replacedBy) {
        const std::size_t i = *touch.replacedBy;
        const Json* before = descend(oldValues[i], suffix(watched, updates[i].path.size()));
        const Json* after = m_tree.find(watched);
        if (sameValue(before, after))
            return nullptr;
        return makeEvent("put", {}, after ? render(*after) : Json());
    }
    // Only the first update is used, so a write that is not a patch is taken to have one. A put at
    // /a/b/c reaches a watcher of /a with the path /b/c.
    if (!isPatch) {
        const Update& update = updates[touch.below.front()];
        return makeEvent("put", suffix(update.path, watched.size()), render(update.value));
    }
    // One patch event keeps the update atomic for the watcher too; its keys
    // are paths relative to where the patch applies.
    const Path& at = isPrefix(watched, base) ? base : watched;
    // For a patch of c and d at /a/b, a watcher of /a gets the path /b with keys c and d. The
    // `substr(1)` removes the leading slash from each key.
    Json data = Json::object();
    for (const std::size_t i : touch.below)
        data[joinPath(suffix(updates[i].path, at.size())).substr(1)] = render(updates[i].value);
    return makeEvent("patch", suffix(at, watched.size()), data);
}

EventText Database::windowEvent(View& view, const Path& path) const
{
    // The new window replaces the stored one even though the write is not committed yet, so that
    // the next write is compared with the state this one left.
    Json now = window(m_tree.find(path), *view.query);
    EventText event = windowChange(view.window, now);
    view.window = std::move(now);
    return event;
}

asio::awaitable<bool> Database::durable(std::uint64_t sequence)
{
    if (sequence > m_committed && !m_failed) {
        // A sequence above `m_committed` is still in `m_pending`, provided it came from `write`,
        // so the search finds its entry.
        const auto pending =
            std::lower_bound(m_pending.begin(), m_pending.end(), sequence,
                             [](const PendingWrite& write, std::uint64_t s) { return write.sequence < s; });
        // The timer never expires by itself; it serves as a signal that `committed` or `failed`
        // gives by cancelling it. The cancellation arrives as an error code, so the coroutine
        // resumes without an exception.
        auto timer = std::make_shared<asio::steady_timer>(m_loop, asio::steady_timer::time_point::max());
        pending->waiters.push_back(timer);
        boost::system::error_code cancelled;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    }
    co_return !m_failed;
}

EventText Database::subscribe(const Watch& watch, Subscriber& subscriber)
{
    Group& group = m_groups.try_emplace(pathKey(watch.path), Group{watch.path, {}}).first->second;
    const auto [entry, added] =
        group.views.try_emplace(watch.query ? watch.query->canonical() : std::string(), View{watch.query, {}, {}, {}});
    View& view = entry->second;
    const Json* value = m_tree.find(watch.path);
    // Only a new view needs its window computed; `collectEvents` keeps an existing one up to date.
    if (added && view.query)
        view.window = window(value, *view.query);
    // The snapshot already holds writes that are applied but not committed. With 7 applied and 5
    // committed, `since` is 7, so `committed` skips this member for 6 and 7 and starts with 8.
    view.members.push_back({&subscriber, m_applied});
    // One text for every watcher that starts from the same state, however
    // large: a snapshot is never copied per stream.
    if (!view.first)
        view.first = makeEvent("put", {}, view.query ? render(view.window) : value ? render(*value) : Json());
    return view.first;
}

void Database::unsubscribe(const Watch& watch, Subscriber& subscriber)
{
    const auto group = m_groups.find(pathKey(watch.path));
    if (group == m_groups.end())
        return;
    auto& views = group->second.views;
    const auto view = views.find(watch.query ? watch.query->canonical() : std::string());
    if (view == views.end())
        return;
    std::erase_if(view->second.members, [&](const Member& member) { return member.subscriber == &subscriber; });
    // Views and groups without members are removed, so later writes compute no events for them.
    if (view->second.members.empty())
        views.erase(view);
    if (views.empty())
        m_groups.erase(group);
}

void Database::committed(std::uint64_t sequence)
{
    m_committed = sequence;
    while (!m_pending.empty() && m_pending.front().sequence <= sequence) {
        // Taken off the queue before any callback runs, so a callback that adds or looks up
        // pending writes does not disturb this one.
        PendingWrite write = std::move(m_pending.front());
        m_pending.pop_front();
        // Runs before delivery, so that what it revokes is settled before this write's events go
        // out.
        if (write.revoke)
            write.revoke();
        for (const auto& pending : write.events) {
            const auto group = m_groups.find(pending.group);
            if (group == m_groups.end())
                continue;
            const auto view = group->second.views.find(pending.view);
            if (view == group->second.views.end())
                continue;
            // Copied: a delivery may close its stream and leave the view.
            const std::vector<Member> members = view->second.members;
            for (const Member& member : members)
                if (member.since < write.sequence)
                    member.subscriber->deliver(pending.event);
        }
        for (const auto& waiter : write.waiters)
            waiter->cancel();
    }
}

void Database::failed(const std::string& reason)
{
    logError("cannot save data, stopping: " + reason);
    // Set before the waiters are woken, since `durable` reads it on resuming and then returns
    // false. The pending events are not delivered.
    m_failed = true;
    for (const auto& write : m_pending)
        for (const auto& waiter : write.waiters)
            waiter->cancel();
    m_onFatal();
}

} // namespace quorvel::db
