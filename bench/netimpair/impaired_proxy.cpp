#include "impaired_proxy.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <deque>
#include <iostream>
#include <memory>
#include <vector>

namespace quorvel::netimpair {
namespace asio = boost::asio;
using asio::ip::tcp;
using std::chrono::steady_clock;

namespace {

constexpr std::size_t readSize = 64 * 1024;
// Bytes in flight per direction before the proxy stops reading, as a
// receiver's window would: a fast sender cannot grow the queue without bound.
constexpr std::size_t maxQueuedBytes = 4 * 1024 * 1024;

const auto tolerant = [](boost::system::error_code& error) { return asio::redirect_error(asio::use_awaitable, error); };

struct Chunk {
    // When it was read, that is when its sender first sent it.
    steady_clock::time_point sent;
    steady_clock::time_point due;
    // Empty: the sender closed its side; the shutdown travels like data.
    std::vector<char> bytes;
};

// One direction of a connection. Chunks leave in the order they came: TCP
// delivers in order, so a chunk that waits for its retransmission holds back
// every chunk behind it, as it would in a receiver's buffer.
struct Direction {
    Direction(tcp::socket& source, tcp::socket& sink)
        : from(source), to(sink), writerWake(source.get_executor()), readerWake(source.get_executor())
    {}

    tcp::socket& from;
    tcp::socket& to;
    std::deque<Chunk> queue;
    std::size_t queuedBytes = 0;
    steady_clock::time_point lastDue;
    // After a dropping blackhole: nothing leaves before the sender of the
    // oldest chunk lost sends it again.
    steady_clock::time_point resumeAt;
    // Timers used as signals: cancelled when there is something to do.
    asio::steady_timer writerWake;
    asio::steady_timer readerWake;
};

} // namespace

class ImpairedProxy::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(ImpairedProxy& proxy, tcp::socket client)
        : m_proxy(proxy), m_client(std::move(client)), m_server(m_client.get_executor()), m_up(m_client, m_server),
          m_down(m_server, m_client)
    {}

    void start() { asio::co_spawn(m_client.get_executor(), open(shared_from_this()), asio::detached); }
    bool closed() const { return m_closed; }
    // Makes every waiting coroutine look again, at the link or at the queue.
    void wake();
    // The link is back after a dropping blackhole: what it lost crosses at
    // each sender's next retransmission.
    void resumeAfterDrop();
    void reset();

private:
    // `self` keeps the connection alive while the coroutine runs.
    asio::awaitable<void> open([[maybe_unused]] std::shared_ptr<Connection> self);
    asio::awaitable<void> read([[maybe_unused]] std::shared_ptr<Connection> self, Direction& direction);
    asio::awaitable<void> write([[maybe_unused]] std::shared_ptr<Connection> self, Direction& direction);
    void push(Direction& direction, std::vector<char> bytes);
    void close();

    ImpairedProxy& m_proxy;
    tcp::socket m_client;
    tcp::socket m_server;
    Direction m_up;
    Direction m_down;
    const steady_clock::time_point m_opened = steady_clock::now();
    bool m_closed = false;
};

// Connection set-up is not delayed; see bench/sync/README.md. But a dead link
// carries no handshake either: the target hears of the client once the link
// is back. Until the pumps start, the upstream writer's timer is free.
asio::awaitable<void> ImpairedProxy::Connection::open([[maybe_unused]] std::shared_ptr<Connection> self)
{
    boost::system::error_code error;
    bool synLost = false;
    while (m_proxy.m_blackhole != Blackhole::Off && !m_closed) {
        synLost = synLost || m_proxy.m_blackhole == Blackhole::Drop;
        m_up.writerWake.expires_at(steady_clock::time_point::max());
        co_await m_up.writerWake.async_wait(tolerant(error));
    }
    // A lost handshake is tried again after 1 s, then 2 s, 4 s… (Linux's
    // TCP_TIMEOUT_INIT).
    if (synLost) {
        const steady_clock::time_point synAt =
            firstRetransmissionFrom(m_opened, steady_clock::now(), std::chrono::seconds(1));
        // Woken early (the link changed again): the handshake still waits.
        while (!m_closed && steady_clock::now() < synAt) {
            m_up.writerWake.expires_at(synAt);
            co_await m_up.writerWake.async_wait(tolerant(error));
        }
    }
    if (m_closed)
        co_return;
    co_await m_server.async_connect(m_proxy.m_target, tolerant(error));
    if (m_closed)
        co_return;
    if (error) {
        std::cerr << "quorvel-netimpair: cannot reach the target: " << error.message() << '\n';
        close();
        co_return;
    }
    // The delay is the link's, not Nagle's.
    m_client.set_option(tcp::no_delay(true), error);
    m_server.set_option(tcp::no_delay(true), error);
    const auto executor = m_client.get_executor();
    for (Direction* direction : {&m_up, &m_down}) {
        asio::co_spawn(executor, read(shared_from_this(), *direction), asio::detached);
        asio::co_spawn(executor, write(shared_from_this(), *direction), asio::detached);
    }
}

asio::awaitable<void> ImpairedProxy::Connection::read([[maybe_unused]] std::shared_ptr<Connection> self,
                                                      Direction& direction)
{
    std::vector<char> buffer(readSize);
    boost::system::error_code error;
    while (!m_closed) {
        // During a holding blackhole the proxy stops reading rather than
        // holding what comes: the bytes wait in the kernel's buffers and, once
        // those fill, the sender's writes block, as they do when nothing is
        // acknowledged. They take the link's delay once it is back. During a
        // dropping one it reads on: its queue is then the sender's unsent and
        // unacknowledged bytes, each chunk with the time it was first sent.
        if (m_proxy.m_blackhole == Blackhole::Hold || direction.queuedBytes >= maxQueuedBytes) {
            direction.readerWake.expires_at(steady_clock::time_point::max());
            co_await direction.readerWake.async_wait(tolerant(error));
            continue;
        }
        const std::size_t read = co_await direction.from.async_read_some(asio::buffer(buffer), tolerant(error));
        if (m_closed)
            break;
        if (error == asio::error::eof) {
            push(direction, {});
            break;
        }
        if (error) {
            close();
            break;
        }
        push(direction, std::vector<char>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read)));
    }
}

void ImpairedProxy::Connection::push(Direction& direction, std::vector<char> bytes)
{
    const steady_clock::time_point now = steady_clock::now();
    const steady_clock::time_point due = std::max(now + m_proxy.m_model.nextDelay(), direction.lastDue);
    direction.lastDue = due;
    const bool wasEmpty = direction.queue.empty();
    direction.queuedBytes += bytes.size();
    direction.queue.push_back({now, due, std::move(bytes)});
    if (wasEmpty)
        direction.writerWake.cancel();
}

asio::awaitable<void> ImpairedProxy::Connection::write([[maybe_unused]] std::shared_ptr<Connection> self,
                                                       Direction& direction)
{
    boost::system::error_code error;
    while (!m_closed) {
        // What was in flight when the link died, and the one read that was
        // already under way, waits for the link too, shutdowns included.
        const bool held = m_proxy.m_blackhole != Blackhole::Off || direction.queue.empty();
        const steady_clock::time_point leaves =
            held ? steady_clock::time_point::max() : std::max(direction.queue.front().due, direction.resumeAt);
        if (steady_clock::now() < leaves) {
            direction.writerWake.expires_at(leaves);
            co_await direction.writerWake.async_wait(tolerant(error));
            continue;
        }
        const Chunk chunk = std::move(direction.queue.front());
        direction.queue.pop_front();
        direction.queuedBytes -= chunk.bytes.size();
        direction.readerWake.cancel();
        if (chunk.bytes.empty()) {
            direction.to.shutdown(tcp::socket::shutdown_send, error);
            break;
        }
        co_await asio::async_write(direction.to, asio::buffer(chunk.bytes), tolerant(error));
        if (error) {
            close();
            break;
        }
    }
}

void ImpairedProxy::Connection::resumeAfterDrop()
{
    const steady_clock::time_point now = steady_clock::now();
    for (Direction* direction : {&m_up, &m_down}) {
        // The oldest chunk not delivered was lost, whether sent before the
        // blackhole began or during it; those behind it wait in order.
        if (!direction->queue.empty()) {
            direction->resumeAt =
                firstRetransmissionFrom(direction->queue.front().sent, now, m_proxy.m_model.retransmissionDelay()) +
                m_proxy.m_model.nextDelay();
        }
    }
    wake();
}

void ImpairedProxy::Connection::wake()
{
    for (Direction* direction : {&m_up, &m_down}) {
        direction->writerWake.cancel();
        direction->readerWake.cancel();
    }
}

// Lingering for no time makes closing send a reset instead of a FIN.
void ImpairedProxy::Connection::reset()
{
    boost::system::error_code ignored;
    m_client.set_option(tcp::socket::linger(true, 0), ignored);
    m_server.set_option(tcp::socket::linger(true, 0), ignored);
    close();
}

// A reset or a failed write ends both directions at once: nothing more can
// be delivered in order.
void ImpairedProxy::Connection::close()
{
    if (m_closed)
        return;
    m_closed = true;
    boost::system::error_code ignored;
    m_client.close(ignored);
    m_server.close(ignored);
    wake();
}

ImpairedProxy::ImpairedProxy(asio::io_context& loop, const tcp::endpoint& listen, tcp::endpoint target,
                             LinkModel& model)
    : m_loop(loop), m_target(std::move(target)), m_model(model), m_acceptor(loop, listen)
{}

void ImpairedProxy::start()
{
    asio::co_spawn(m_loop, accept(), asio::detached);
}

void ImpairedProxy::setBlackhole(Blackhole kind)
{
    const Blackhole ended = m_blackhole;
    m_blackhole = kind;
    if (kind != Blackhole::Off)
        return;
    for (const std::shared_ptr<Connection>& connection : openConnections()) {
        if (ended == Blackhole::Drop)
            connection->resumeAfterDrop();
        else
            connection->wake();
    }
}

std::size_t ImpairedProxy::dropAll()
{
    const std::vector<std::shared_ptr<Connection>> open = openConnections();
    for (const std::shared_ptr<Connection>& connection : open)
        connection->reset();
    return open.size();
}

std::vector<std::shared_ptr<ImpairedProxy::Connection>> ImpairedProxy::openConnections()
{
    std::vector<std::shared_ptr<Connection>> open;
    for (const std::weak_ptr<Connection>& weak : m_connections) {
        if (std::shared_ptr<Connection> connection = weak.lock(); connection && !connection->closed())
            open.push_back(std::move(connection));
    }
    return open;
}

asio::awaitable<void> ImpairedProxy::accept()
{
    for (;;) {
        boost::system::error_code error;
        tcp::socket client = co_await m_acceptor.async_accept(tolerant(error));
        if (error == asio::error::operation_aborted || !m_acceptor.is_open())
            co_return;
        if (error) {
            std::cerr << "quorvel-netimpair: accept failed: " << error.message() << '\n';
            continue;
        }
        std::erase_if(m_connections, [](const std::weak_ptr<Connection>& weak) { return weak.expired(); });
        const auto connection = std::make_shared<Connection>(*this, std::move(client));
        m_connections.push_back(connection);
        connection->start();
    }
}

} // namespace quorvel::netimpair
