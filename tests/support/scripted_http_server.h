#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

// One HTTP request as the server read it.
struct RecordedRequest {
    QByteArray method;
    // The path and query exactly as sent.
    QByteArray target;
    // Header names in lower case.
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
    // The connection, for responders that keep it open (event streams).
    QPointer<QTcpSocket> socket;

    QByteArray path() const { return target.left(target.indexOf('?')); }
};

// A tiny HTTP/1.1 responder on loopback with a port chosen by the system, for
// the protocol cases a real server does not produce on demand: slow or
// missing answers, refused streams, events split or joined across reads.
// Requests are answered by the responders routed to their path, in order,
// the last one answering every further request. Over TLS, it counts the
// handshakes begun, so a test can tell a client that connected and sent
// nothing from one that never came.
class ScriptedHttpServer {
public:
    using Responder = std::function<void(QTcpSocket& socket, const RecordedRequest& request)>;

    ScriptedHttpServer() : m_server(std::make_unique<QTcpServer>()) { listen(); }

    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    // Serves https with this certificate.
    ScriptedHttpServer(const QSslCertificate& certificate, const QSslKey& key)
    {
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate);
        configuration.setPrivateKey(key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(configuration);
        QObject::connect(server.get(), &QSslServer::startedEncryptionHandshake, server.get(),
                         [this] { ++m_handshakes; });
        m_server = std::move(server);
        m_tls = true;
        listen();
    }

    QString baseUrl() const
    {
        return (m_tls ? QStringLiteral("https://127.0.0.1:%1") : QStringLiteral("http://127.0.0.1:%1"))
            .arg(m_server->serverPort());
    }
    // TLS handshakes begun, finished or not.
    int handshakeCount() const { return m_handshakes; }

    void route(const QByteArray& path, QList<Responder> responders) { m_routes[path] = std::move(responders); }
    // Answers every request whose path has no route of its own (404 without it).
    void routeOthers(Responder responder) { m_others = std::move(responder); }

    const QList<RecordedRequest>& requests() const { return m_requests; }
    QList<RecordedRequest> requests(const QByteArray& path) const
    {
        QList<RecordedRequest> matching;
        for (const auto& request : m_requests) {
            if (request.path() == path)
                matching.append(request);
        }
        return matching;
    }
    qsizetype requestCount() const { return m_requests.size(); }

    // A complete response; the connection closes after it.
    static Responder reply(int status, QByteArray body = {}, QList<QByteArray> headerLines = {})
    {
        return [=](QTcpSocket& socket, const RecordedRequest&) {
            QByteArray head = "HTTP/1.1 " + QByteArray::number(status) +
                              " Scripted\r\nContent-Length: " + QByteArray::number(body.size()) +
                              "\r\nConnection: close\r\n";
            for (const auto& line : headerLines)
                head += line + "\r\n";
            socket.write(head + "\r\n" + body);
            socket.disconnectFromHost();
        };
    }

    // A database reply: JSON body in UTF-8.
    static Responder json(int status, QByteArray body, QList<QByteArray> headerLines = {})
    {
        headerLines.prepend("Content-Type: application/json; charset=utf-8");
        return reply(status, std::move(body), std::move(headerLines));
    }

    // Accepts the request and never answers.
    static Responder silent()
    {
        return [](QTcpSocket&, const RecordedRequest&) {};
    }

    // The head of an event stream without length, as the database sends it;
    // the body is written by the test through the request's socket and ends
    // when the connection closes.
    static Responder eventStream()
    {
        return [](QTcpSocket& socket, const RecordedRequest&) {
            socket.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\n"
                         "Cache-Control: no-cache\r\nConnection: close\r\n\r\n");
        };
    }

    // Answers event stream requests with `stream` and plain reads with `read`.
    static Responder streamOrRead(Responder stream, Responder read)
    {
        return [=](QTcpSocket& socket, const RecordedRequest& request) {
            (isStreamRequest(request) ? stream : read)(socket, request);
        };
    }

    static bool isStreamRequest(const RecordedRequest& request)
    {
        return request.headers.value("accept") == "text/event-stream";
    }

    // Answers with `responder` once `delay` has passed.
    static Responder after(std::chrono::milliseconds delay, Responder responder)
    {
        return [=](QTcpSocket& socket, const RecordedRequest& request) {
            QTimer::singleShot(delay, &socket, [=, &socket] { responder(socket, request); });
        };
    }

private:
    void listen()
    {
        m_server->listen(QHostAddress::LocalHost, 0);
        // A TLS connection is pending only once its handshake is done.
        QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(), [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection())
                accept(socket);
        });
    }

    void accept(QTcpSocket* socket)
    {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto received = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
            *received += socket->readAll();
            if (socket->property("answered").toBool())
                return;
            if (auto request = parse(*received)) {
                socket->setProperty("answered", true);
                request->socket = socket;
                m_requests.append(*request);
                respond(*socket, *request);
            }
        });
    }

    void respond(QTcpSocket& socket, const RecordedRequest& request)
    {
        const auto route = m_routes.find(request.path());
        if (route == m_routes.end() || route->isEmpty()) {
            (m_others ? m_others : reply(404, "null"))(socket, request);
            return;
        }
        const Responder responder = route->size() > 1 ? route->takeFirst() : route->first();
        responder(socket, request);
    }

    // A whole request (head and Content-Length body), or nothing yet.
    static std::optional<RecordedRequest> parse(const QByteArray& received)
    {
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return std::nullopt;
        const QList<QByteArray> lines = received.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        RecordedRequest request;
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (received.size() < headEnd + 4 + length)
            return std::nullopt;
        request.body = received.mid(headEnd + 4, length);
        return request;
    }

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    int m_handshakes = 0;
    QHash<QByteArray, QList<Responder>> m_routes;
    Responder m_others;
    QList<RecordedRequest> m_requests;
};
