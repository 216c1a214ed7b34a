#pragma once

#include "core/database/connection_health.h"
#include "core/database/event_stream.h"
#include "core/database/watched_value.h"
#include "core/utils/json.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace quorvel {

class DatabaseWatch;
class FirebaseRestService;

// A listener's hold on a watch; connect to its valueReceived signal. Copies
// share the watch, which ends when the last copy goes.
using WatchSubscription = std::shared_ptr<DatabaseWatch>;

// A live view of one database location. It follows the database's event
// stream and, when the stream cannot be opened, breaks, falls silent or is
// ended by the server, polls the location instead while it tries the stream
// again, less and less often, until one opens. It follows the server's health
// too: when a request to the server gets no answer, its stream is opened anew
// at once (a dead connection would only deliver at TCP's next retransmission,
// minutes later), and at the first answer after that, a watch without a
// stream opens one at once, whose first event re-reads the whole location. Held through
// WatchSubscription handles: when the last handle is released the watch ends
// for good.
//
// A watch may keep only some children of its location, the ones its listeners
// read: changes elsewhere (a long chat beside a room's few members) then cost
// it nothing, and its polls read only those children. Or it may follow a
// query's window of the location's children (a chat's latest messages): its
// stream and its polls ask for the window only.
//
// Deliveries are merged: while one waits for the event loop, later changes
// join it, and the listeners get the value as it is when it goes out.
class DatabaseWatch : public QObject {
    Q_OBJECT

public:
    enum class State {
        // A stream is being opened, and nothing has been polled.
        Connecting,
        // The stream answered; its events are applied.
        Streaming,
        // No stream: the location is polled, and a stream tried again now
        // and then.
        Polling,
        // The last handle was released, or the path is one the database
        // forbids: nothing more is read or delivered.
        Ended,
    };

    // Starts watching `path` through `service` at once; values produced
    // before anyone listens are lost.
    static WatchSubscription open(FirebaseRestService& service, QString path, std::chrono::microseconds interval,
                                  std::vector<std::string> children, std::optional<DatabaseQuery> query);
    ~DatabaseWatch() override;

Q_SIGNALS:
    // The current value of the location (its kept children only, when the
    // watch keeps some; the query's window, when it follows one), or null
    // when it holds nothing or a poll was refused. Emitted from the event
    // loop after a change, once for all the changes made meanwhile.
    void valueReceived(const quorvel::JsonSnapshot& value);

private:
    DatabaseWatch(FirebaseRestService& service, QString path, std::chrono::microseconds interval,
                  std::vector<std::string> children, std::optional<DatabaseQuery> query);

    void _startSse();
    // Opens the stream once `auth` is had; a failure to get it fails the stream.
    void _openStreamWhenSignedIn(QCoro::Task<QString> auth);
    void _openStream(const QString& auth);
    void _onStreamHeaders();
    void _onStreamData();
    void _onStreamFinished();
    // Closes the stream and, unless the watch has ended, polls until the
    // next try. `unanswered`: the server gave no answer at all (a failed
    // connection, a time-out, a silence), which its health is told.
    void _failStream(const QString& error, bool unanswered = false);
    // The database no longer takes the stream's ID token: opens it again at
    // once with a renewed one.
    void _renewCredential();
    // Closes the stream; the state is the caller's to set.
    void _closeStream();
    void _scheduleRetry();
    // A request to the server went unanswered: the stream is most likely dead.
    void _onOutageStarted();
    // The server answers again: a stream now, rather than at the next retry.
    void _onOutageEnded();

    // `quiet` during an outage, which the health tells.
    void _startPolling(bool quiet);
    void _poll();

    // The locations one poll reads: the kept children, or the location.
    std::vector<QString> _polledPaths() const;
    void _deliver();
    void _end();

    FirebaseRestService& m_service;
    const QString m_path;
    const std::chrono::microseconds m_interval;
    const std::vector<std::string> m_children;
    const std::optional<DatabaseQuery> m_query;
    State m_state = State::Connecting;

    // The event stream's own client and response, while a stream is tried or
    // in use (while polling too, when it is tried again).
    QNetworkAccessManager* m_network = nullptr;
    QNetworkReply* m_reply = nullptr;
    // The `auth` the stream was opened with.
    QString m_streamAuth;
    // The token the database refused, from the renewal that replaced it until
    // the stream delivers a value: one renewal per refusal, never a loop of
    // them.
    QString m_rejectedAuth;
    // The stream is opened again because of an outage, whose log line
    // counts it: its opening is not told again.
    bool m_reconnectTold = false;
    QTimer m_connectTimer;
    // Re-armed by every byte received: a connection can stay open while
    // nothing arrives (a sleeping laptop, a network change).
    QTimer m_silenceTimer;
    // How long the open stream may stay silent, from its server's keep-alive.
    std::chrono::milliseconds m_silenceLimit{};
    QElapsedTimer m_streamingSince;
    EventStreamBuffer m_buffer;
    WatchedValue m_value;
    // A delivery waits for the event loop; changes meanwhile join it.
    bool m_deliveryPending = false;

    // The ETag each polled location last had: an unchanged one is answered
    // without its value.
    std::vector<QByteArray> m_pollETags;
    // Re-armed after each poll, so polls never overlap.
    QTimer m_pollTimer;
    QTimer m_retryTimer;
    std::chrono::milliseconds m_retryDelay;
};

} // namespace quorvel
