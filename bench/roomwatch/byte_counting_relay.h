#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <cstdint>

// Forwards every connection made to it to one loopback port and counts what
// crosses: the bytes each way and the requests that are not event streams.
// It can refuse every event stream itself, as a proxy that buffers responses
// does, so that the clients poll.
class ByteCountingRelay : public QObject {
public:
    ByteCountingRelay(quint16 targetPort, bool refuseStreams);

    quint16 port() const { return m_server.serverPort(); }

    std::int64_t bytesToClients() const { return m_bytesToClients; }
    std::int64_t bytesToServer() const { return m_bytesToServer; }
    // GET requests sent without asking for an event stream: one-shot reads.
    int plainReads() const { return m_plainReads; }
    void reset();

private:
    void relay();
    // Counts the plain reads; true when the bytes ask for an event stream.
    bool countRequests(const QByteArray& bytes);

    QTcpServer m_server;
    const quint16 m_targetPort;
    const bool m_refuseStreams;
    std::int64_t m_bytesToClients = 0;
    std::int64_t m_bytesToServer = 0;
    int m_plainReads = 0;
};
