#pragma once

#include "core/database/database_watch.h"
#include "core/utils/json.h"

#include <QObject>

#include <functional>
#include <memory>
#include <utility>

namespace quorvel {

// A watch whose raw values are turned into T before listeners see them.
// Holding the stream keeps the watch alive; when the last copy goes, the watch
// ends for good.
template <class T>
class ValueStream {
public:
    // Given the location's value, or null when it holds nothing.
    using Mapper = std::function<T(const Json*)>;

    ValueStream(WatchSubscription watch, Mapper map) : m_watch(std::move(watch)), m_map(std::move(map)) {}

    // Calls `listener` with each mapped value, on the event loop, for as long
    // as `context` lives and the connection is not broken.
    QMetaObject::Connection listen(const QObject* context, std::function<void(const T&)> listener) const
    {
        return QObject::connect(
            m_watch.get(), &DatabaseWatch::valueReceived, context,
            [map = m_map, listener = std::move(listener)](const JsonSnapshot& value) { listener(map(value.get())); });
    }

private:
    WatchSubscription m_watch;
    Mapper m_map;
};

} // namespace quorvel
