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

// With the defaults each room has 1000 / 100 = 10 watchers, and the fan-out phase sends 200 * 10 =
// 2000 writes, so 20000 events are expected.
struct Settings {
    std::string server = QUORVEL_DB_BINARY;
    int streams = 1000;
    int rooms = 100;
    int rate = 200;
    double seconds = 10;
    int writers = 32;
    bool tls = false;
};

// The server under test, stopped with SIGTERM on destruction.
class ServerProcess {
public:
    // Returns only once the server has announced its port, and under TLS its fingerprint, so
    // clients can connect as soon as the object exists.
    ServerProcess(const std::string& binary, bool tls)
    {
        m_dir = std::filesystem::temp_directory_path() / ("quorvel-db-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
        const std::string data = (m_dir / "bench.sqlite3").string();
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            // Every stream may connect at once: no cap on them, nor on their
            // handshakes.
            execl(binary.c_str(), binary.c_str(), "--port", "0", "--data", data.c_str(), "--max-streams", "100000",
                  "--max-handshakes", "100000", tls ? "--tls-self-signed" : static_cast<char*>(nullptr),
                  static_cast<char*>(nullptr));
            // Reached only when exec failed. _exit skips the exit handlers and buffered output
            // copied from the parent; the pipe then closes and the parent reads an empty line,
            // which it reports as a failed start.
            _exit(127);
        }
        // The parent must give up its own write end: while it stays open, a read would never see
        // end of file if the child died without printing anything.
        close(out[1]);
        // Reads one byte at a time so that nothing after the newline is taken from the pipe, and a
        // second call starts exactly at the next line. At end of file or on an error it returns
        // what it has, possibly nothing.
        const auto readLine = [&out] {
            std::string line;
            char c;
            while (read(out[0], &c, 1) == 1 && c != '\n')
                line += c;
            return line;
        };
        const std::string line = readLine();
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
        // The order matters: the signal, then the wait until the process is gone, and only then
        // the removal, so the server no longer has its data file open when the directory goes.
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        std::filesystem::remove_all(m_dir);
    }

    // Resident and peak resident memory, in MiB.
    std::pair<double, double> memory() const
    {
        // The kernel gives these fields in kB, so 524288 becomes 512 MiB; stod skips the padding
        // and stops at the unit. VmHWM is the highest value since the process began, so a later
        // call includes the peak of earlier phases. An unreadable file leaves both at 0.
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
    context.set_verify_mode(asio::ssl::verify_peer);
    // OpenSSL's own verdict, the unnamed bool, is ignored because a self-signed certificate has no
    // trusted issuer. Certificates above depth 0 pass, which leaves the decision to the server's
    // own certificate at depth 0. The fingerprint is captured by value because the returned
    // context outlives the parameter.
    context.set_verify_callback([fingerprint](bool, asio::ssl::verify_context& verifying) {
        X509_STORE_CTX* store = verifying.native_handle();
        return X509_STORE_CTX_get_error_depth(store) > 0 ||
               quorvel::db::Certificate::sharing(X509_STORE_CTX_get_current_cert(store)).sha256Fingerprint() ==
                   fingerprint;
    });
    return context;
}

// `tls` is dereferenced only for a TlsConnection, so plain callers may pass null. Under TLS the
// TCP connect goes to the lowest layer, and the handshake has to finish before the stream carries
// data. Any failure leaves as an exception.
template <typename Connection>
asio::awaitable<Connection> connect(asio::io_context& loop, asio::ssl::context* tls, const tcp::endpoint& endpoint)
{
    if constexpr (std::is_same_v<Connection, TlsConnection>) {
        TlsConnection connection(loop, *tls);
        co_await beast::get_lowest_layer(connection).async_connect(endpoint, asio::use_awaitable);
        co_await connection.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
        co_return connection;
    } else {
        PlainConnection connection(loop);
        co_await connection.async_connect(endpoint, asio::use_awaitable);
        co_return connection;
    }
}

// `write` is the number carried in the event's body and indexes m_sent and m_acks.
struct Received {
    int write;
    Clock::time_point at;
};

// Streams and writers over one kind of connection.
template <typename Connection>
class Bench {
public:
    Bench(asio::io_context& loop, const Settings& settings, unsigned short port, asio::ssl::context* tls)
        : m_loop(loop), m_settings(settings), m_endpoint(asio::ip::make_address("127.0.0.1"), port), m_tls(tls)
    {}

    // Runs the phase in strict order: open the streams, wait until each has had its first event,
    // start the writers, wait for every acknowledgement, then close. The spawned coroutines report
    // back only through the member counters, which are polled every 10 ms.
    asio::awaitable<void> fanOut()
    {
        for (int i = 0; i < m_settings.streams; ++i)
            asio::co_spawn(m_loop, watch(i % m_settings.rooms), asio::detached);
        asio::steady_timer timer(m_loop);
        // Writing earlier would let a stream take a measured write's event for its first one,
        // which watch() does not record.
        while (m_ready < m_settings.streams) {
            timer.expires_after(std::chrono::milliseconds(10));
            co_await timer.async_wait(asio::use_awaitable);
        }
        const int total = static_cast<int>(m_settings.rate * m_settings.seconds);
        // Both vectors get their full size before a writer starts, since the writers store by
        // index, in whatever order the answers come.
        m_acks.assign(total, {});
        m_sent.assign(total, {});
        // One start time for all writers puts their interleaved schedules on a single clock.
        const auto start = Clock::now();
        for (int w = 0; w < m_settings.writers; ++w)
            asio::co_spawn(m_loop, pacedWriter(w, total, start), asio::detached);
        while (m_acked < total) {
            timer.expires_after(std::chrono::milliseconds(10));
            co_await timer.async_wait(asio::use_awaitable);
        }
        // Let the last events arrive, then close the streams.
        timer.expires_after(std::chrono::milliseconds(500));
        co_await timer.async_wait(asio::use_awaitable);
        // Closing a stream ends its pending read with an error, which watch() takes as the normal
        // end; the flag stops a watcher that is between reads.
        m_fanOutDone = true;
        for (auto& stream : m_streams)
            beast::get_lowest_layer(*stream).close();
    }

    asio::awaitable<void> throughput(int* count)
    {
        const auto end = Clock::now() +
                         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_settings.seconds));
        int remaining = m_settings.writers;
        // The lambda is handed over uncalled, so co_spawn keeps it and its captures alive as long
        // as its coroutine runs. `remaining` lives in this coroutine's frame, which the loop below
        // holds open until the last writer has finished.
        for (int w = 0; w < m_settings.writers; ++w)
            asio::co_spawn(
                m_loop,
                [this, w, end, count, &remaining]() -> asio::awaitable<void> {
                    co_await floodWriter(w, end, count);
                    --remaining;
                },
                asio::detached);
        asio::steady_timer timer(m_loop);
        while (remaining > 0) {
            timer.expires_after(std::chrono::milliseconds(10));
            co_await timer.async_wait(asio::use_awaitable);
        }
    }

    // Delays of every event after its write's acknowledgement (0 when the
    // event came first) or after the write was sent, sorted.
    std::vector<double> latenciesMs(bool fromAck) const
    {
        std::vector<double> result;
        result.reserve(m_received.size());
        for (const auto& event : m_received) {
            // A write sent at 5.0 ms, acknowledged at 7.0 ms and seen at 7.5 ms counts as 0.5 ms
            // from the acknowledgement and 2.5 ms from sending.
            const auto delay = event.at - (fromAck ? m_acks : m_sent)[event.write];
            result.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(delay).count()));
        }
        std::sort(result.begin(), result.end());
        return result;
    }

    // A write reaches each stream of its one room, so the figure is writes times streams per room;
    // the integer division is exact when the streams spread evenly over the rooms.
    int expectedEvents() const { return static_cast<int>(m_acks.size()) * (m_settings.streams / m_settings.rooms); }

private:
    asio::awaitable<void> watch(int room)
    {
        // Shared with m_streams, so that fanOut() can close the connection while this coroutine is
        // suspended in a read on it.
        auto owned = std::make_shared<Connection>(co_await connect<Connection>(m_loop, m_tls, m_endpoint));
        m_streams.push_back(owned);
        Connection& socket = *owned;
        const std::string request = "GET /rooms/r" + std::to_string(room) +
                                    ".json HTTP/1.1\r\nHost: bench\r\nAccept: text/event-stream\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
        std::string buffer;
        auto dynamic = asio::dynamic_buffer(buffer);
        // The header is left in the buffer: its "\r\n\r\n" contains no "\n\n", so the first read
        // below returns header and first event together and both are consumed at once.
        co_await asio::async_read_until(socket, dynamic, "\r\n\r\n", asio::use_awaitable);
        bool first = true;
        boost::system::error_code error;
        while (!m_fanOutDone) {
            // An event already in the buffer is returned without waiting for the network, so
            // events that arrive in one read get nearly the same time.
            const std::size_t size = co_await asio::async_read_until(socket, dynamic, "\n\n",
                                                                     asio::redirect_error(asio::use_awaitable, error));
            if (error)
                break;
            const auto now = Clock::now();
            // A view into the buffer, valid only until consume() below, which therefore comes
            // last. Bytes of a following event stay in the buffer.
            const std::string_view event(buffer.data(), size);
            // The first event only shows that the stream is subscribed, and counts towards m_ready
            // instead of the latencies.
            if (first) {
                first = false;
                ++m_ready;
            } else if (const auto at = event.find("\"n\":"); at != std::string_view::npos) {
                // Skips the four characters of "n": with its quotes and colon; atoi then stops at
                // the first non-digit, so "n":37} gives 37. Events without that field are dropped.
                m_received.push_back({std::atoi(event.data() + at + 4), now});
            }
            dynamic.consume(size);
        }
    }

    // Handles one request and its answer, so a connection never has two writes under way. The
    // buffer belongs to the caller because a read may take in bytes beyond this response. The
    // string arguments are references and must live until the await completes.
    asio::awaitable<http::response<http::string_body>> put(Connection& stream, beast::flat_buffer& buffer,
                                                           const std::string& target, const std::string& body)
    {
        http::request<http::string_body> request{http::verb::put, target, 11};
        request.set(http::field::host, "bench");
        request.body() = body;
        // Sets Content-Length from the body, so it has to follow the body's assignment.
        request.prepare_payload();
        co_await http::async_write(stream, request, asio::use_awaitable);
        http::response<http::string_body> response;
        co_await http::async_read(stream, buffer, response, asio::use_awaitable);
        co_return response;
    }

    // Sends writes w, w + writers, ... each at its scheduled time.
    asio::awaitable<void> pacedWriter(int w, int total, Clock::time_point start)
    {
        Connection stream = co_await connect<Connection>(m_loop, m_tls, m_endpoint);
        beast::flat_buffer buffer;
        asio::steady_timer timer(m_loop);
        // With 32 writers, writer 3 sends writes 3, 35, 67 and so on; no two writers share an
        // index.
        for (int k = w; k < total; k += m_settings.writers) {
            // The time is absolute: at 200 writes/s, write 400 is due 2 s after the start. A
            // writer delayed by a slow answer finds its next time already past and sends at once,
            // so it catches up with the schedule.
            timer.expires_at(start + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(double(k) / m_settings.rate)));
            co_await timer.async_wait(asio::use_awaitable);
            const std::string target = "/rooms/r" + std::to_string(k % m_settings.rooms) + "/sync.json?print=silent";
            m_sent[k] = Clock::now();
            const auto response = co_await put(stream, buffer, target, "{\"n\":" + std::to_string(k) + "}");
            m_acks[k] = Clock::now();
            ++m_acked;
            if (response.result() != http::status::no_content)
                throw std::runtime_error("write refused: " + std::to_string(response.result_int()));
        }
    }

    // Each connection waits for its answer before the next write, so at most `writers` writes are
    // under way. The deadline is checked before sending; a write begun in time still counts if its
    // answer comes later.
    asio::awaitable<void> floodWriter(int w, Clock::time_point end, int* count)
    {
        Connection stream = co_await connect<Connection>(m_loop, m_tls, m_endpoint);
        beast::flat_buffer buffer;
        for (int i = 0; Clock::now() < end; ++i) {
            // Cycling through 1000 keys per writer bounds the stored data: 32 writers leave at
            // most 32000 records, however long the run.
            const std::string target =
                "/load/w" + std::to_string(w) + "/" + std::to_string(i % 1000) + ".json?print=silent";
            const auto response =
                co_await put(stream, buffer, target, "{\"n\":" + std::to_string(i) + ",\"by\":\"bench\"}");
            if (response.result() == http::status::no_content)
                ++*count;
        }
    }

    // The state below has no locks: every coroutine runs on the one thread that runs this loop.
    // The settings are held by reference and must outlive the bench.
    asio::io_context& m_loop;
    const Settings& m_settings;
    tcp::endpoint m_endpoint;
    asio::ssl::context* m_tls;
    int m_ready = 0;
    int m_acked = 0;
    bool m_fanOutDone = false;
    std::vector<Clock::time_point> m_acks;
    std::vector<Clock::time_point> m_sent;
    std::vector<Received> m_received;
    std::vector<std::shared_ptr<Connection>> m_streams;
};

// Takes the value at index p * size, rounded down: of five values, p = 0.5 gives 2.5 and so index
// 2, the middle one. The clamp keeps p = 1 inside the vector, and an empty one gives 0.
double percentile(const std::vector<double>& sorted, double p)
{
    return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))];
}

void usage()
{
    std::cout << "Usage: quorvel-db-bench [--server PATH] [--streams N] [--rooms M] [--rate WRITES_PER_S]\n"
                 "                        [--seconds S] [--writers W] [--tls]\n"
                 "Fan-out: N streams over M rooms, writes at the given rate, round robin over rooms;\n"
                 "then W connections write as fast as they can for S seconds. With --tls, every\n"
                 "connection is HTTPS, to the server's self-signed certificate, checked by its\n"
                 "fingerprint.\n";
}

template <typename Connection>
void run(const Settings& settings, ServerProcess& server, asio::ssl::context* tls)
{
    // Declared before the bench so that it is destroyed after it: the bench's sockets need their
    // loop until they are gone.
    asio::io_context loop(1);
    Bench<Connection> bench(loop, settings, server.port, tls);
    std::pair<double, double> fanOutMemory;
    int durableWrites = 0;
    std::exception_ptr failure;
    // The server's memory is sampled between the phases, before the flood of writes can raise it.
    // The lambda may refer to locals because loop.run() below returns only when no work is left.
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
            co_await bench.fanOut();
            fanOutMemory = server.memory();
            co_await bench.throughput(&durableWrites);
        },
        [&](std::exception_ptr error) { failure = error; });
    loop.run();
    if (failure)
        std::rethrow_exception(failure);
    const auto [fanOutRss, fanOutPeak] = fanOutMemory;
    const auto latencies = bench.latenciesMs(true);
    const auto sendLatencies = bench.latenciesMs(false);
    const auto [rss, peak] = server.memory();

    std::printf("fan-out: %d streams over %d rooms%s, %d writes/s for %.0f s\n", settings.streams, settings.rooms,
                settings.tls ? " over TLS" : "", settings.rate, settings.seconds);
    std::printf("  events received %zu of %d\n", latencies.size(), bench.expectedEvents());
    std::printf("  ack-to-event latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(latencies, 0.5),
                percentile(latencies, 0.99), latencies.empty() ? 0 : latencies.back());
    std::printf("  send-to-event latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(sendLatencies, 0.5),
                percentile(sendLatencies, 0.99), sendLatencies.empty() ? 0 : sendLatencies.back());
    std::printf("  server RSS with the streams open %.1f MiB (peak %.1f MiB)\n", fanOutRss, fanOutPeak);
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
        // Handled before the check for a missing value, since it is the one measuring option that
        // takes none and may stand last.
        if (option == "--tls") {
            settings.tls = true;
            continue;
        }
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
        else {
            usage();
            return 2;
        }
    }
    // Each stream takes a file descriptor here and another in the server, so the soft limit is
    // raised to the hard one. This has to precede the server's start, because the child inherits
    // the limit at fork.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    ServerProcess server(settings.server, settings.tls);
    if (settings.tls) {
        asio::ssl::context tls = pinnedContext(server.fingerprint);
        run<TlsConnection>(settings, server, &tls);
    } else {
        run<PlainConnection>(settings, server, nullptr);
    }
    return 0;
}
