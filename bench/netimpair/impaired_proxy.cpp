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
    // Timers used as signals: cancelled when there is something to do.
    asio::steady_timer writerWake;
    asio::steady_timer readerWake;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket client, tcp::socket server, LinkModel& model)
        : m_client(std::move(client)), m_server(std::move(server)), m_model(model), m_up(m_client, m_server),
          m_down(m_server, m_client)
    {}

    void start()
    {
        const auto executor = m_client.get_executor();
        for (Direction* direction : {&m_up, &m_down}) {
            asio::co_spawn(executor, read(shared_from_this(), *direction), asio::detached);
            asio::co_spawn(executor, write(shared_from_this(), *direction), asio::detached);
        }
    }

private:
    // `self` keeps the connection alive while the coroutine runs.
    asio::awaitable<void> read([[maybe_unused]] std::shared_ptr<Connection> self, Direction& direction);
    asio::awaitable<void> write([[maybe_unused]] std::shared_ptr<Connection> self, Direction& direction);
    void push(Direction& direction, std::vector<char> bytes);
    void close();

    tcp::socket m_client;
    tcp::socket m_server;
    LinkModel& m_model;
    Direction m_up;
    Direction m_down;
    bool m_closed = false;
};

asio::awaitable<void> Connection::read([[maybe_unused]] std::shared_ptr<Connection> self, Direction& direction)
{
    std::vector<char> buffer(readSize);
    boost::system::error_code error;
    while (!m_closed) {
        if (direction.queuedBytes >= maxQueuedBytes) {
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

void Connection::push(Direction& direction, std::vector<char> bytes)
{
    const steady_clock::time_point due = std::max(steady_clock::now() + m_model.nextDelay(), direction.lastDue);
    direction.lastDue = due;
    const bool wasEmpty = direction.queue.empty();
    direction.queuedBytes += bytes.size();
    direction.queue.push_back({due, std::move(bytes)});
    if (wasEmpty)
        direction.writerWake.cancel();
}

asio::awaitable<void> Connection::write([[maybe_unused]] std::shared_ptr<Connection> self, Direction& direction)
{
    boost::system::error_code error;
    while (!m_closed) {
        if (direction.queue.empty() || steady_clock::now() < direction.queue.front().due) {
            direction.writerWake.expires_at(direction.queue.empty() ? steady_clock::time_point::max()
                                                                    : direction.queue.front().due);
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

// A reset or a failed write ends both directions at once: nothing more can
// be delivered in order.
void Connection::close()
{
    if (m_closed)
        return;
    m_closed = true;
    boost::system::error_code ignored;
    m_client.close(ignored);
    m_server.close(ignored);
    for (Direction* direction : {&m_up, &m_down}) {
        direction->writerWake.cancel();
        direction->readerWake.cancel();
    }
}

} // namespace

ImpairedProxy::ImpairedProxy(asio::io_context& loop, const tcp::endpoint& listen, tcp::endpoint target,
                             LinkModel& model)
    : m_loop(loop), m_target(std::move(target)), m_model(model), m_acceptor(loop, listen)
{}

void ImpairedProxy::start()
{
    asio::co_spawn(m_loop, accept(), asio::detached);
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
        asio::co_spawn(m_loop, open(std::move(client)), asio::detached);
    }
}

// Connection set-up is not delayed; see bench/sync/README.md.
asio::awaitable<void> ImpairedProxy::open(tcp::socket client)
{
    boost::system::error_code error;
    tcp::socket server(m_loop);
    co_await server.async_connect(m_target, tolerant(error));
    if (error) {
        std::cerr << "quorvel-netimpair: cannot reach the target: " << error.message() << '\n';
        co_return;
    }
    // The delay is the link's, not Nagle's.
    client.set_option(tcp::no_delay(true), error);
    server.set_option(tcp::no_delay(true), error);
    std::make_shared<Connection>(std::move(client), std::move(server), m_model)->start();
}

} // namespace quorvel::netimpair
