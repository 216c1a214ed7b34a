/*
 * Pairs each connection accepted on a loopback port with one to the target port, and copies bytes
 * both ways while counting them. The outgoing socket is a child of the client socket and the
 * handlers are bound to the client, so both go when the client is deleted. Client bytes are
 * scanned for GET requests before being passed on; when streams are refused, a chunk asking for
 * one is answered here and never forwarded.
 */
#include "byte_counting_relay.h"

#include <QTcpSocket>

ByteCountingRelay::ByteCountingRelay(quint16 targetPort, bool refuseStreams)
    : m_targetPort(targetPort), m_refuseStreams(refuseStreams)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ByteCountingRelay::relay);
    // No port is given, so the system picks a free one, which port() then reports.
    m_server.listen(QHostAddress::LocalHost);
}

void ByteCountingRelay::reset()
{
    m_bytesToClients = 0;
    m_bytesToServer = 0;
    m_plainReads = 0;
}

void ByteCountingRelay::relay()
{
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
        auto* server = new QTcpSocket(client);
        server->connectToHost(QHostAddress::LocalHost, m_targetPort);
        // What the client sends before the server side is up waits in the
        // client socket's buffer.
        const auto toServer = [this, client, server] {
            if (server->state() != QAbstractSocket::ConnectedState)
                return;
            const QByteArray bytes = client->readAll();
            m_bytesToServer += bytes.size();
            if (countRequests(bytes) && m_refuseStreams) {
                static const QByteArray refusal =
                    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                m_bytesToClients += refusal.size();
                client->write(refusal);
                client->disconnectFromHost();
                return;
            }
            server->write(bytes);
        };
        // Bytes that came before the connection was up have already had their readyRead, so
        // connected must run the same handler to send them.
        connect(server, &QTcpSocket::connected, client, toServer);
        connect(client, &QTcpSocket::readyRead, client, toServer);
        connect(server, &QTcpSocket::readyRead, client, [this, client, server] {
            const QByteArray bytes = server->readAll();
            m_bytesToClients += bytes.size();
            client->write(bytes);
        });
        connect(client, &QTcpSocket::disconnected, client, [server] { server->disconnectFromHost(); });
        connect(server, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }
}

bool ByteCountingRelay::countRequests(const QByteArray& bytes)
{
    bool stream = false;
    // A request's head arrives in one piece on loopback; the client's
    // requests carry no body that could hold these words.
    for (qsizetype at = bytes.indexOf("GET /"); at >= 0; at = bytes.indexOf("GET /", at + 1)) {
        // Without an end of head in this chunk, the length of -1 takes everything that is left.
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n", at);
        const QByteArray head = bytes.mid(at, headEnd < 0 ? -1 : headEnd - at);
        if (head.contains("text/event-stream"))
            stream = true;
        else
            ++m_plainReads;
    }
    return stream;
}
