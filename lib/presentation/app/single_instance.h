#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>

namespace quorvel {

// One window per user and database: a later start hands what its command
// line asks for to the window already open, over a local socket, and ends.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // The socket's name, one per settings file (so per user, and per test
    // that keeps its settings apart) and per database named from outside
    // those settings (--database-url or QUORVEL_DATABASE_URL, empty when
    // neither): runs against different servers never meet.
    static QString socketName(const QString& settingsFile, const QString& databaseOverride);

    // Gives `message` to the instance listening on `name`; true once it has
    // taken it, false when none listens or it did not answer in time.
    static bool handOver(const QString& name, const QByteArray& message);

    using QObject::QObject;

    // Becomes the instance on `name`, in place of one that crashed; false
    // when it cannot listen.
    bool listen(const QString& name);

Q_SIGNALS:
    // A later start's message, whole.
    void received(const QByteArray& message);

private:
    void serve(QLocalSocket* socket);

    QLocalServer m_server;
};

} // namespace quorvel
