#include "presentation/app/single_instance.h"

#include "core/utils/app_logger.h"

#include <QCryptographicHash>
#include <QLocalSocket>

namespace quorvel {

namespace {

// A message is one line; the instance answers it with this one once taken.
constexpr char endOfMessage = '\n';
const QByteArray taken = QByteArrayLiteral("ok\n");

// A live instance answers at once; these only bound a frozen one.
constexpr int connectTimeoutMs = 1000;
constexpr int answerTimeoutMs = 5000;
// A command line is far shorter; anything longer is no start of ours.
constexpr qsizetype longestMessage = 64 * 1024;

} // namespace

QString SingleInstance::socketName(const QString& settingsFile, const QString& databaseOverride)
{
    const QByteArray identity = settingsFile.toUtf8() + '\n' + databaseOverride.toUtf8();
    const QByteArray digest = QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("quorvel-") + QString::fromLatin1(digest.left(24));
}

bool SingleInstance::handOver(const QString& name, const QByteArray& message)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(connectTimeoutMs))
        return false;
    socket.write(message + endOfMessage);
    if (!socket.waitForBytesWritten(answerTimeoutMs))
        return false;
    QByteArray answer;
    while (!answer.endsWith(endOfMessage) && socket.waitForReadyRead(answerTimeoutMs))
        answer += socket.readAll();
    return answer == taken;
}

bool SingleInstance::listen(const QString& name)
{
    // Only this user may hand us anything. With an access option Qt makes the
    // socket aside and moves it into place, which also replaces one left by
    // an instance that crashed.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(name)) {
        AppLogger::warning(u"Instance unique indisponible : " % m_server.errorString());
        return false;
    }
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection())
            serve(socket);
    });
    return true;
}

void SingleInstance::serve(QLocalSocket* socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, pending = QByteArray()]() mutable {
        pending += socket->readAll();
        const qsizetype end = pending.indexOf(endOfMessage);
        if (end < 0) {
            if (pending.size() > longestMessage)
                socket->abort();
            return;
        }
        socket->write(taken);
        socket->disconnectFromServer();
        Q_EMIT received(pending.left(end));
    });
}

} // namespace quorvel
