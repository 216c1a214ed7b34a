#pragma once

#include "core/database/value_stream.h"

#include <QObject>

#include <optional>
#include <utility>

namespace quorvel {

// The change signal of a stream entry (signals cannot live in a template).
class StreamEntrySignals : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    void changed();
};

// One live stream of a family keyed by room id: loading until its first value,
// then its latest value. It stays subscribed for as long as it exists, so a
// later reader sees the last value at once.
template <class T>
class StreamEntry : public StreamEntrySignals {
public:
    explicit StreamEntry(ValueStream<T> stream) : m_stream(std::move(stream))
    {
        m_stream.listen(this, [this](const T& value) {
            m_value = value;
            Q_EMIT changed();
        });
    }

    bool isLoading() const { return !m_value.has_value(); }
    // The latest value; nothing while loading.
    const std::optional<T>& value() const { return m_value; }

private:
    ValueStream<T> m_stream;
    std::optional<T> m_value;
};

} // namespace quorvel
