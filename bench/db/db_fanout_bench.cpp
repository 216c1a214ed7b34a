// Measures quorvel-db: fan-out latency from a write's acknowledgement to its
// event at every watcher, sustained durable writes per second, and the
// server's resident memory. Starts its own server on a free port with a
// temporary data file; with --tls, over HTTPS with its self-signed
// certificate, which the clients trust by its fingerprint alone.
#include <utility> // before Asio: its awaitable header needs it with GCC 12

#include "server/certificate.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/x509.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <type_traits>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using PlainConnection = beast::tcp_stream;
using TlsConnection = beast::ssl_stream<beast::tcp_stream>;

namespace {

// Decides whether the constructor below passes --max-streams: up to 10000 streams the server gets
// no such argument, from 10001 on it gets the exact count.
constexpr int defaultMaxStreams = 10000;
// Streams come from many loopback addresses, as many clients' would: each
// address stays below the server's default cap per address.
constexpr int streamsPerAddress = 200;
// Streams being opened at once, overall and from one address, well below
// the server's caps on handshakes under way; a real crowd does not arrive in
// the same millisecond either.
constexpr int openingAtOnce = 64;
constexpr int openingAtOncePerAddress = 8;
// Every step of a connection, from connecting to a reply or a stream's
// first event, must end within this: the bench fails rather than waits.
constexpr std::chrono::seconds stepTimeout{20};

// The defaults put 10 watchers on each room (1000 / 100) and pace 2000 writes (200 a second for 10
// seconds). rooms, rate and writers serve as divisors or loop strides, so they must be above zero.
struct Settings {
    std::string server = QUORVEL_DB_BINARY;
    int streams = 1000;
    int rooms = 100;
    int rate = 200;
    double seconds = 10;
    int writers = 32;
    bool tls = false;
    std::string rules; // the server's --rules FILE; none when empty
};

// The server under test, stopped with SIGTERM on destruction.
class ServerProcess {
public:
    // Blocks until the server has printed its port, and under TLS its fingerprint, so a
    // constructed object is ready for connections. Throws if either line is not as expected.
    ServerProcess(const std::string& binary, bool tls, int streams, const std::string& rules)
    {
        // The bench's own process id in the name keeps two benches running side by side off each
        // other's data file.
        m_dir = std::filesystem::temp_directory_path() / ("quorvel-db-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
        const std::string data = (m_dir / "bench.sqlite3").string();
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        // The server's own limits, but for a stream count beyond its default.
        std::vector<std::string> arguments{binary, "--port", "0", "--data", data};
        if (streams > defaultMaxStreams)
            arguments.insert(arguments.end(), {"--max-streams", std::to_string(streams)});
        if (tls)
            arguments.emplace_back("--tls-self-signed");
        if (!rules.empty())
            arguments.insert(arguments.end(), {"--rules", rules});
        // These pointers lead into the strings of `arguments`, so that vector must be complete by
        // now and stay unchanged until execv. The closing null is how execv finds the end of the
        // list.
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            // A bench killed or timed out takes its server with it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            execv(binary.c_str(), argv.data());
            // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied
            // from the bench, and the pipe then closes without a line, which the parent reports as
            // a server that did not start.
            _exit(127);
        }
        // The parent must drop its copy of the write end: while it is open, a server that died
        // early would give no end of file and the read below would block for good.
        close(out[1]);
        // Reads byte by byte so that nothing past the newline is taken: the second call must still
        // find the fingerprint line in the pipe. At end of file it returns what it has, possibly
        // an empty string.
        const auto readLine = [&out] {
            std::string line;
            char c;
            while (read(out[0], &c, 1) == 1 && c != '\n')
                line += c;
            return line;
        };
        const std::string line = readLine();
        // The port is what follows the last colon, so colons earlier in the address do no harm: a
        // line ending in ":40123" gives 40123. It has to be read back because --port 0 leaves the
        // choice to the system.
        const auto colon = line.rfind(':');
        if (!line.starts_with("listening on ") || colon == std::string::npos)
            throw std::runtime_error("the server did not start: " + binary);
        port = static_cast<unsigned short>(std::stoi(line.substr(colon + 1)));
        if (tls) {
            constexpr std::string_view prefix = "certificate sha256 ";
            const std::string fingerprintLine = readLine();
            if (!fingerprintLine.starts_with(prefix))
                throw std::runtime_error("no certificate fingerprint from the server");
            fingerprint = fingerprintLine.substr(prefix.size());
        }
        close(out[0]);
    }
    ~ServerProcess()
    {
        // The wait comes before the removal, so that the server has finished with its data file
        // when the directory goes.
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        std::filesystem::remove_all(m_dir);
    }

    // Resident and peak resident memory, in MiB.
    std::pair<double, double> memory() const
    {
        // The kernel gives these values in kB, hence the division: "VmRSS: 51200 kB" becomes 50
        // MiB. stod skips the leading blanks and stops at the unit. A value that cannot be read
        // stays 0.
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        double rss = 0;
        double peak = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmRSS:"))
                rss = std::stod(line.substr(6)) / 1024;
            if (line.starts_with("VmHWM:"))
                peak = std::stod(line.substr(6)) / 1024;
        }
        return {rss, peak};
    }

    unsigned short port = 0;
    // The served certificate's SHA-256, AA:BB:..., under TLS.
    std::string fingerprint;

private:
    std::filesystem::path m_dir;
    pid_t m_pid = 0;
};

// A client context that accepts exactly the certificate with `fingerprint`,
// as a pinned client does.
asio::ssl::context pinnedContext(const std::string& fingerprint)
{
    asio::ssl::context context(asio::ssl::context::tls_client);
    // Without verify_peer a client's handshake would go on even after the callback below said no.
    context.set_verify_mode(asio::ssl::verify_peer);
    // OpenSSL's own verdict, the unnamed bool, is ignored, since a self-signed certificate fails
    // the usual chain check. The callback runs per certificate: those above depth 0 pass, and the
    // server's own, at depth 0, decides by its fingerprint. The fingerprint is captured by value
    // because the callback outlives this function.
    context.set_verify_callback([fingerprint](bool, asio::ssl::verify_context& verifying) {
        X509_STORE_CTX* store = verifying.native_handle();
        return X509_STORE_CTX_get_error_depth(store) > 0 ||
               quorvel::db::Certificate::sharing(X509_STORE_CTX_get_current_cert(store)).sha256Fingerprint() ==
                   fingerprint;
    });
    return context;
}

// A connection from `source` (a loopback address) to the server.
template <typename Connection>
asio::awaitable<Connection> connect(asio::io_context& loop, asio::ssl::context* tls, const tcp::endpoint& endpoint,
                                    const asio::ip::address& source)
{
    // The two connection types take different constructor arguments, so the choice is made at
    // compile time; a plain connection never touches `tls`, which is null then.
    auto made = [&] {
        if constexpr (std::is_same_v<Connection, TlsConnection>)
            return TlsConnection(loop, *tls);
        else
            return PlainConnection(loop);
    }();
    beast::tcp_stream& lowest = beast::get_lowest_layer(made);
    // The socket is opened by hand because bind needs an open one, and binding must come before
    // connecting to set the source address. Port 0 lets the system pick the source port.
    lowest.socket().open(tcp::v4());
    lowest.socket().bind({source, 0});
    // One deadline for everything that follows on this connection until it is set anew: the TCP
    // connect and the TLS handshake share these 20 seconds.
    lowest.expires_after(stepTimeout);
    co_await lowest.async_connect(endpoint, asio::use_awaitable);
    if constexpr (std::is_same_v<Connection, TlsConnection>)
        co_await made.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    co_return made;
}

// Why a connection failed, for the bench's last line.
std::string reason(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    }
}

// One event as a watcher saw it. `write` is the number carried in the event's "n", which is also
// the index of that write in m_acks and m_sent.
struct Received {
    int write;
    Clock::time_point at;
};

// Streams and writers over one kind of connection.
template <typename Connection>
class Bench {
public:
    // Keeps references to the loop and the settings and a pointer to the TLS context, so all three
    // must outlive the bench.
    Bench(asio::io_context& loop, const Settings& settings, unsigned short port, asio::ssl::context* tls)
        : m_loop(loop), m_settings(settings), m_endpoint(asio::ip::make_address("127.0.0.1"), port), m_tls(tls)
    {}

    // Opens the streams, waits until each has had its first event, and only then starts the paced
    // writers, so that no watcher misses a write. Its waits are short timer sleeps that also pick
    // up failures of the other coroutines; those run on the same single-threaded loop, so the
    // shared counters need no lock.
    asio::awaitable<void> fanOut()
    {
        for (int k = 0; k < openers(); ++k)
            spawn(openStreams(k), "stream");
        asio::steady_timer timer(m_loop);
        while (m_ready < m_settings.streams) {
            timer.expires_after(std::chrono::milliseconds(10));
            co_await timer.async_wait(asio::use_awaitable);
            throwIfFailed();
        }
        const int total = static_cast<int>(m_settings.rate * m_settings.seconds);
        // Both vectors get their full size before a writer starts, since the writers store by
        // write number and finish out of order.
        m_acks.assign(total, {});
        m_sent.assign(total, {});
        // One start time for all writers: their schedules interleave to the requested rate only if
        // they count from the same moment.
        const auto start = Clock::now();
        for (int w = 0; w < m_settings.writers; ++w)
            spawn(pacedWriter(w, total, start), "writer");
        while (m_acked < total) {
            timer.expires_after(std::chrono::milliseconds(10));
            co_await timer.async_wait(asio::use_awaitable);
            throwIfFailed();
        }
        // Let the last events arrive, then close the streams.
        timer.expires_after(std::chrono::milliseconds(500));
        co_await timer.async_wait(asio::use_awaitable);
        // Closing makes the pending reads fail. The flag must be set when they resume, or watch
        // would report the bench's own closing as the server's.
        m_fanOutDone = true;
        for (auto& stream : m_streams)
            beast::get_lowest_layer(*stream).close();
    }

    // Returns once every writer has counted itself out. The deadline is checked between writes, so
    // a write under way at the end is still completed and counted. `remaining` lives in this
    // coroutine's frame, which stays alive while the writers point to it.
    asio::awaitable<void> throughput(int* count)
    {
        const auto end = Clock::now() +
                         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_settings.seconds));
        int remaining = m_settings.writers;
        for (int w = 0; w < m_settings.writers; ++w)
            spawn(floodWriter(w, end, count, &remaining), "writer");
        asio::steady_timer timer(m_loop);
        while (remaining > 0) {
            timer.expires_after(std::chrono::milliseconds(10));
            co_await timer.async_wait(asio::use_awaitable);
            throwIfFailed();
        }
    }

    // Delays of every event after its write's acknowledgement (0 when the
    // event came first) or after the write was sent, sorted.
    std::vector<double> latenciesMs(bool fromAck) const
    {
        std::vector<double> result;
        result.reserve(m_received.size());
        for (const auto& event : m_received) {
            const auto delay = event.at - (fromAck ? m_acks : m_sent)[event.write];
            // An event can overtake its acknowledgement: one seen at 4.6 ms for a write
            // acknowledged at 5.0 ms gives -0.4 ms, reported as 0.
            result.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(delay).count()));
        }
        // percentile() and the maximum, taken from the back, both rely on this order.
        std::sort(result.begin(), result.end());
        return result;
    }

    // Each write reaches the watchers of one room: 2000 writes with 1000 / 100 = 10 watchers make
    // 20,000 events. The division is between integers, so the figure is exact when the rooms
    // divide the streams evenly.
    int expectedEvents() const { return static_cast<int>(m_acks.size()) * (m_settings.streams / m_settings.rooms); }

private:
    // Runs `task`; a failure ends the bench with what failed and why.
    void spawn(asio::awaitable<void> task, std::string what)
    {
        // Keeps the first failure, as later ones are often its consequences. Nothing is thrown
        // here: the coroutine that waits sees m_failure at its next throwIfFailed, within about 10
        // ms.
        asio::co_spawn(m_loop, std::move(task), [this, what = std::move(what)](std::exception_ptr failure) {
            if (failure && m_failure.empty())
                m_failure = "a " + what + " failed: " + reason(failure);
        });
    }

    void throwIfFailed() const
    {
        if (!m_failure.empty())
            throw std::runtime_error(m_failure + " (" + std::to_string(m_ready) + " of " +
                                     std::to_string(m_settings.streams) + " streams open; see the server's log)");
    }

    // Rounded up, so that no address exceeds its share: 1000 streams need 5 addresses, 1001 need
    // 6.
    int addresses() const { return (m_settings.streams + streamsPerAddress - 1) / streamsPerAddress; }

    // The smallest of three limits. 1000 streams from 5 addresses give min(64, 40, 1000) = 40
    // openers, 2000 streams from 10 addresses reach the full 64, and 5 streams need just 5.
    int openers() const { return std::min({openingAtOnce, openingAtOncePerAddress * addresses(), m_settings.streams}); }

    // Round robin, so that the streams being opened at once come from
    // different addresses too.
    asio::ip::address sourceOf(int stream) const
    {
        return asio::ip::make_address_v4(asio::ip::make_address_v4("127.0.0.2").to_uint() +
                                         unsigned(stream % addresses()));
    }

    // Opens streams k, k + openers(), ... one after the other, each read on
    // from then on by its own coroutine.
    asio::awaitable<void> openStreams(int k)
    {
        // With 40 openers, the one with k = 3 opens streams 3, 43, 83 and so on. Taking the next
        // only after the previous one's first event is what bounds the handshakes under way.
        for (int i = k; i < m_settings.streams; i += openers()) {
            // Shared, because the watching coroutine reads from the connection while m_streams
            // keeps it for fanOut to close.
            auto stream =
                std::make_shared<Connection>(co_await connect<Connection>(m_loop, m_tls, m_endpoint, sourceOf(i)));
            m_streams.push_back(stream);
            const std::string request = "GET /rooms/r" + std::to_string(i % m_settings.rooms) +
                                        ".json HTTP/1.1\r\nHost: bench\r\nAccept: text/event-stream\r\n\r\n";
            co_await asio::async_write(*stream, asio::buffer(request), asio::use_awaitable);
            // A read may bring in more than it was asked for, such as the start of the next event.
            // The string is therefore handed on to watch with whatever is left in it.
            auto buffer = std::make_shared<std::string>();
            auto dynamic = asio::dynamic_buffer(*buffer);
            const std::size_t head = co_await asio::async_read_until(*stream, dynamic, "\r\n\r\n", asio::use_awaitable);
            if (!buffer->starts_with("HTTP/1.1 200"))
                throw std::runtime_error("refused: " + buffer->substr(0, buffer->find('\r')));
            dynamic.consume(head);
            // The stream's first event comes from subscribing, not from a write of the bench, so
            // it is dropped unmeasured. Its arrival shows that the subscription stands, which is
            // why m_ready is raised only after it.
            const std::size_t first = co_await asio::async_read_until(*stream, dynamic, "\n\n", asio::use_awaitable);
            dynamic.consume(first);
            ++m_ready;
            spawn(watch(std::move(stream), std::move(buffer)), "stream");
        }
    }

    // Events are read without a time limit: a room's next one comes when
    // the bench writes to it.
    asio::awaitable<void> watch(std::shared_ptr<Connection> stream, std::shared_ptr<std::string> buffer)
    {
        // Lifts the deadline set in connect(), which has covered the request and the first event
        // too; left in place it would cut off a quiet stream.
        beast::get_lowest_layer(*stream).expires_never();
        auto dynamic = asio::dynamic_buffer(*buffer);
        boost::system::error_code error;
        while (!m_fanOutDone) {
            // Errors land in `error` instead of being thrown, so that the end of a stream can be
            // judged by m_fanOutDone: a failure before it is set, the normal way out after.
            const std::size_t size = co_await asio::async_read_until(*stream, dynamic, "\n\n",
                                                                     asio::redirect_error(asio::use_awaitable, error));
            if (error && !m_fanOutDone)
                throw std::runtime_error("the server closed a stream: " + error.message());
            if (error)
                break;
            // Taken before the event is parsed, so that the bench's own work on it stays out of
            // the latency.
            const auto now = Clock::now();
            const std::string_view event(buffer->data(), size);
            // The pattern is four characters long, so for {"n":17} atoi starts at the 17 and stops
            // at the brace. Events without an "n" are passed over.
            if (const auto at = event.find("\"n\":"); at != std::string_view::npos)
                m_received.push_back({std::atoi(event.data() + at + 4), now});
            // Removes just this event; bytes after it belong to the next one. The view above is no
            // longer valid from here on.
            dynamic.consume(size);
        }
    }

    // One request and its reply on a connection that stays open. The caller passes the same buffer
    // each time, since it may hold bytes read beyond a reply.
    asio::awaitable<http::response<http::string_body>> put(Connection& stream, beast::flat_buffer& buffer,
                                                           const std::string& target, const std::string& body)
    {
        http::request<http::string_body> request{http::verb::put, target, 11};
        request.set(http::field::host, "bench");
        request.body() = body;
        request.prepare_payload();
        // Renewed for each write, so the limit applies to one request with its reply and not to
        // the life of the connection.
        beast::get_lowest_layer(stream).expires_after(stepTimeout);
        co_await http::async_write(stream, request, asio::use_awaitable);
        http::response<http::string_body> response;
        co_await http::async_read(stream, buffer, response, asio::use_awaitable);
        co_return response;
    }

    // Sends writes w, w + writers, ... each at its scheduled time.
    asio::awaitable<void> pacedWriter(int w, int total, Clock::time_point start)
    {
        Connection stream = co_await connect<Connection>(m_loop, m_tls, m_endpoint, m_writersSource);
        beast::flat_buffer buffer;
        asio::steady_timer timer(m_loop);
        for (int k = w; k < total; k += m_settings.writers) {
            // Due times count from the common start, not from the previous reply, so a slow reply
            // does not push back the writes after it. At 200 writes a second, write 50 is due at
            // 250 ms; a time already past fires at once.
            timer.expires_at(start + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(double(k) / m_settings.rate)));
            co_await timer.async_wait(asio::use_awaitable);
            // Rooms take turns, so write 205 of 100 rooms goes to r5. print=silent asks for a
            // reply without a body, which is why 204 is the status expected below.
            const std::string target = "/rooms/r" + std::to_string(k % m_settings.rooms) + "/sync.json?print=silent";
            // The actual sending time, not the scheduled one: a writer running late does not add
            // its delay to the send-to-event latency.
            m_sent[k] = Clock::now();
            const auto response = co_await put(stream, buffer, target, "{\"n\":" + std::to_string(k) + "}");
            m_acks[k] = Clock::now();
            ++m_acked;
            if (response.result() != http::status::no_content)
                throw std::runtime_error("write refused: " + std::to_string(response.result_int()));
        }
    }

    // Counts its durable writes in `count`, and itself out of `remaining`.
    asio::awaitable<void> floodWriter(int w, Clock::time_point end, int* count, int* remaining)
    {
        Connection stream = co_await connect<Connection>(m_loop, m_tls, m_endpoint, m_writersSource);
        beast::flat_buffer buffer;
        // Reusing 1000 keys bounds the data: 32 writers leave at most 32,000 entries, however long
        // the run. The paths lie outside /rooms, where the streams watch.
        for (int i = 0; Clock::now() < end; ++i) {
            const std::string target =
                "/load/w" + std::to_string(w) + "/" + std::to_string(i % 1000) + ".json?print=silent";
            const auto response =
                co_await put(stream, buffer, target, "{\"n\":" + std::to_string(i) + ",\"by\":\"bench\"}");
            // Other replies are left out of the count and the writer goes on, whereas pacedWriter
            // ends the bench on them.
            if (response.result() == http::status::no_content)
                ++*count;
        }
        // A writer that throws does not get here; throughput then ends through throwIfFailed
        // instead of by this count.
        --*remaining;
    }

    asio::io_context& m_loop;
    const Settings& m_settings;
    tcp::endpoint m_endpoint;
    asio::ssl::context* m_tls;
    // Writers come from the address streams do not use.
    const asio::ip::address m_writersSource = asio::ip::make_address("127.0.0.1");
    // Empty as long as nothing has failed; throwIfFailed tests just that.
    std::string m_failure;
    int m_ready = 0;
    int m_acked = 0;
    bool m_fanOutDone = false;
    std::vector<Clock::time_point> m_acks;
    std::vector<Clock::time_point> m_sent;
    std::vector<Received> m_received;
    std::vector<std::shared_ptr<Connection>> m_streams;
};

double percentile(const std::vector<double>& sorted, double p)
{
    // Takes the value at position p * size: of 200 values, the 99th percentile is index 198. The
    // cap keeps p = 1 inside the vector, and no values give 0. The input must be sorted ascending.
    return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))];
}

void usage()
{
    std::cout << "Usage: quorvel-db-bench [--server PATH] [--streams N] [--rooms M] [--rate WRITES_PER_S]\n"
                 "                        [--seconds S] [--writers W] [--tls] [--rules FILE]\n"
                 "Fan-out: N streams over M rooms, writes at the given rate, round robin over rooms;\n"
                 "then W connections write as fast as they can for S seconds. With --tls, every\n"
                 "connection is HTTPS, to the server's self-signed certificate, checked by its\n"
                 "fingerprint. The server runs with its default limits (--max-streams N beyond\n"
                 "10000); streams come from 127.0.0.2 and up, at most 200 an address, and are\n"
                 "opened 64 at a time, 8 an address. A stream that cannot open, or closes early,\n"
                 "ends the bench with a message and exit code 1. With --rules, the server enforces\n"
                 "FILE (bench/db/rules-*.json allow what the bench does).\n";
}

// Runs both phases in order on one loop in the calling thread, then prints the figures. `tls` may
// be null for plain connections.
template <typename Connection>
void run(const Settings& settings, ServerProcess& server, asio::ssl::context* tls)
{
    asio::io_context loop(1);
    Bench<Connection> bench(loop, settings, server.port, tls);
    std::pair<double, double> fanOutMemory;
    int durableWrites = 0;
    std::exception_ptr failure;
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
            co_await bench.fanOut();
            fanOutMemory = server.memory();
            co_await bench.throughput(&durableWrites);
        },
        [&](std::exception_ptr error) {
            // Kept and rethrown after the loop has ended, so that it reaches main's handler, which
            // prints it, and no figures are printed for a failed run.
            failure = error;
            // Streams still read, and would keep the loop running.
            loop.stop();
        });
    loop.run();
    if (failure)
        std::rethrow_exception(failure);
    const auto [fanOutRss, fanOutPeak] = fanOutMemory;
    const auto latencies = bench.latenciesMs(true);
    const auto sendLatencies = bench.latenciesMs(false);
    const auto [rss, peak] = server.memory();

    std::printf("fan-out: %d streams over %d rooms%s, %d writes/s for %.0f s\n", settings.streams, settings.rooms,
                settings.tls ? " over TLS" : "", settings.rate, settings.seconds);
    if (!settings.rules.empty())
        std::printf("  server rules: %s\n", settings.rules.c_str());
    std::printf("  events received %zu of %d\n", latencies.size(), bench.expectedEvents());
    std::printf("  ack-to-event latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(latencies, 0.5),
                percentile(latencies, 0.99), latencies.empty() ? 0 : latencies.back());
    std::printf("  send-to-event latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(sendLatencies, 0.5),
                percentile(sendLatencies, 0.99), sendLatencies.empty() ? 0 : sendLatencies.back());
    std::printf("  server RSS with the streams open %.1f MiB (peak %.1f MiB)\n", fanOutRss, fanOutPeak);
    // Divided by the requested length of the phase, not by a measured one.
    std::printf("durable writes: %d connections for %.0f s: %.0f writes/s\n", settings.writers, settings.seconds,
                durableWrites / settings.seconds);
    std::printf("  server RSS %.1f MiB (peak %.1f MiB)\n", rss, peak);
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--tls") {
            settings.tls = true;
            continue;
        }
        // Past --tls, which stands alone, and --help, each option needs a value, so one at the end
        // of the line brings up the usage text and exit code 2.
        if (option == "--help" || i + 1 >= argc) {
            usage();
            return option == "--help" ? 0 : 2;
        }
        const std::string value = argv[++i];
        if (option == "--server")
            settings.server = value;
        else if (option == "--streams")
            settings.streams = std::stoi(value);
        else if (option == "--rooms")
            settings.rooms = std::stoi(value);
        else if (option == "--rate")
            settings.rate = std::stoi(value);
        else if (option == "--seconds")
            settings.seconds = std::stod(value);
        else if (option == "--writers")
            settings.writers = std::stoi(value);
        else if (option == "--rules")
            settings.rules = value;
        else {
            usage();
            return 2;
        }
    }
    // Each stream takes a file descriptor here and another in the server, so the soft limit is
    // raised to the hard one. This must come before the server starts, as the child inherits the
    // limit at fork.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    try {
        // Lives inside the try block, so that an exception from the run also passes through its
        // destructor, which stops the server and removes its data.
        ServerProcess server(settings.server, settings.tls, settings.streams, settings.rules);
        if (settings.tls) {
            // Built only now because the fingerprint is known once the server has started. The
            // context stays in scope for the whole run, as the connections are created from it.
            asio::ssl::context tls = pinnedContext(server.fingerprint);
            run<TlsConnection>(settings, server, &tls);
        } else {
            run<PlainConnection>(settings, server, nullptr);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quorvel-db-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
