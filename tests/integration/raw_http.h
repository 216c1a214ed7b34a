#pragma once

#include "db_server.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

// HTTP over a plain or TLS socket, so tests control every byte of the request
// (targets are sent exactly as written, nothing is re-encoded) and see every
// byte of the reply. Blocking calls, each bounded by a deadline.
namespace rawhttp {

using Headers = QList<QPair<QByteArray, QByteArray>>;
constexpr int timeoutMs = 10000;

// A server on loopback: plain HTTP, or TLS when `pin` is given (the SHA-256
// of the one certificate trusted, 64 lower-case hexadecimal digits).
// Connections come from `source` when given, another loopback address
// (127.0.0.2 and up), as from another client.
struct Endpoint {
    Endpoint(quint16 port, QByteArray pin = {}) : port(port), pin(std::move(pin)) {}

    Endpoint from(const QString& address) const
    {
        Endpoint other = *this;
        other.source = QHostAddress(address);
        return other;
    }

    quint16 port;
    QByteArray pin;
    QHostAddress source;
};

inline Endpoint endpointOf(const DbServer& server)
{
    return {server.port(), server.pin()};
}

// A connected socket, a QSslSocket past its handshake with a pinned
// endpoint; null when it cannot connect, or the server shows another
// certificate.
inline std::unique_ptr<QTcpSocket> connect(const Endpoint& endpoint, int receiveBufferBytes = 0)
{
    std::unique_ptr<QTcpSocket> socket;
    if (endpoint.pin.isEmpty())
        socket = std::make_unique<QTcpSocket>();
    else
        socket = std::make_unique<QSslSocket>();
    if (receiveBufferBytes > 0)
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBufferBytes);
    if (!endpoint.source.isNull() && !socket->bind(endpoint.source))
        return nullptr;
    auto* tls = qobject_cast<QSslSocket*>(socket.get());
    if (!tls) {
        socket->connectToHost(QStringLiteral("127.0.0.1"), endpoint.port);
        return socket->waitForConnected(timeoutMs) ? std::move(socket) : nullptr;
    }
    const auto pinned = [tls, pin = endpoint.pin] {
        return tls->peerCertificate().digest(QCryptographicHash::Sha256).toHex() == pin;
    };
    // No authority vouches for a self-signed certificate: the pin does.
    QObject::connect(tls, &QSslSocket::sslErrors, tls, [tls, pinned] {
        if (pinned())
            tls->ignoreSslErrors();
    });
    tls->connectToHostEncrypted(QStringLiteral("127.0.0.1"), endpoint.port);
    return tls->waitForEncrypted(timeoutMs) && pinned() ? std::move(socket) : nullptr;
}

// Compact JSON with sorted keys: equal texts mean equal values, and QCOMPARE
// shows them on failure.
inline QByteArray dump(const nlohmann::json& value)
{
    return QByteArray::fromStdString(value.dump());
}

struct Reply {
    int status = 0; // 0 when the server never answered
    Headers headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
    nlohmann::json json() const { return nlohmann::json::parse(body.toStdString(), nullptr, false); }
};

inline QByteArray requestText(const QByteArray& method, const QByteArray& target, const QByteArray& body,
                              const Headers& headers, bool keepAlive)
{
    QByteArray text = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers)
        text += name + ": " + value + "\r\n";
    if (!keepAlive)
        text += "Connection: close\r\n";
    if (!body.isEmpty() || method == "PUT" || method == "PATCH")
        text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// Splits the head of a reply; false until the whole head has arrived.
inline bool parseHead(QByteArray& buffer, Reply& reply)
{
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    reply.status = lines.value(0).split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        reply.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    buffer.remove(0, end + 4);
    return true;
}

// Writes `text` as it is on a connection of its own and reads the reply
// until the server closes the connection.
inline Reply exchange(const Endpoint& endpoint, const QByteArray& text)
{
    const auto socket = connect(endpoint);
    if (!socket)
        return {};
    socket->write(text);
    const QDeadlineTimer deadline(timeoutMs);
    while (socket->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
        socket->waitForReadyRead(int(deadline.remainingTime()));
    QByteArray buffer = socket->readAll();
    Reply reply;
    if (!parseHead(buffer, reply))
        return {};
    reply.body = buffer;
    return reply;
}

// Sends one request on a connection of its own and reads the whole reply.
inline Reply send(const Endpoint& endpoint, const QByteArray& method, const QByteArray& target,
                  const QByteArray& body = {}, const Headers& headers = {})
{
    return exchange(endpoint, requestText(method, target, body, headers, false));
}

inline Reply get(const Endpoint& endpoint, const QByteArray& target)
{
    return send(endpoint, "GET", target);
}

struct Event {
    QByteArray name;
    QByteArray data;
};

// An open event stream, read event by event.
class Stream {
public:
    Stream(const Endpoint& endpoint, const QByteArray& target, int receiveBufferBytes = 0)
        : m_socket(connect(endpoint, receiveBufferBytes))
    {
        if (m_socket)
            m_socket->write(requestText("GET", target, {}, {{"Accept", "text/event-stream"}}, true));
    }

    // The reply head; waits for it.
    const Reply& head()
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!m_headRead && fill(deadline))
            m_headRead = parseHead(m_buffer, m_head);
        return m_head;
    }

    // The next event, or nothing when none comes within `timeoutMs` or the
    // stream closes. Only "\n\n" ends an event: the server writes LF only.
    std::optional<Event> next(int waitMs = timeoutMs)
    {
        head();
        const QDeadlineTimer deadline(waitMs);
        int end = m_buffer.indexOf("\n\n");
        while (end < 0 && fill(deadline))
            end = m_buffer.indexOf("\n\n");
        if (end < 0)
            return std::nullopt;
        const QByteArray text = m_buffer.left(end);
        m_buffer.remove(0, end + 2);
        Event event;
        for (const QByteArray& line : text.split('\n')) {
            if (line.startsWith("event: "))
                event.name = line.mid(7);
            else if (line.startsWith("data: "))
                event.data = line.mid(6);
        }
        m_raw += text + "\n\n";
        return event;
    }

    // Waits for the server to close the stream, reading what it still sends.
    bool waitClosed(int waitMs = timeoutMs)
    {
        const QDeadlineTimer deadline(waitMs);
        while (fill(deadline)) {
        }
        return !m_socket || m_socket->state() != QAbstractSocket::ConnectedState;
    }

    void close()
    {
        if (m_socket)
            m_socket->abort();
    }

    qint64 bytesReceived() const { return m_received; }
    // Every event returned so far, exactly as received.
    const QByteArray& raw() const { return m_raw; }

private:
    bool fill(const QDeadlineTimer& deadline)
    {
        if (!m_socket ||
            (m_socket->bytesAvailable() == 0 && (m_socket->state() != QAbstractSocket::ConnectedState ||
                                                 !m_socket->waitForReadyRead(int(deadline.remainingTime())))))
            return false;
        const QByteArray chunk = m_socket->readAll();
        m_received += chunk.size();
        m_buffer += chunk;
        return true;
    }

    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_buffer;
    QByteArray m_raw;
    Reply m_head;
    bool m_headRead = false;
    qint64 m_received = 0;
};

} // namespace rawhttp
