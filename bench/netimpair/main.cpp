// quorvel-netimpair: a TCP proxy that delays every chunk it forwards, in each
// direction, by a one-way delay with jitter, plus a retransmission timeout for
// a share of them: a slow and lossy link in user space. See
// bench/sync/README.md for what it models and what it does not. For drills
// it also fails on demand: a blackhole (the link goes dead, connections stay
// open), which holds what is sent meanwhile and lets it cross once the link
// returns, or drops it, so that it crosses at each sender's next
// retransmission after the return; and dropping every open connection at once
// with a reset while new ones are still accepted.
//
// Usage: quorvel-netimpair --target HOST:PORT [--port 0] [--delay 150] [--jitter 50]
//                          [--loss 1] [--retransmission MS] [--seed 1]
//                          [--blackhole-after 0 --blackhole-for MS [--blackhole-drops]]
// Prints "listening on 127.0.0.1:PORT"; "blackhole on" (holding), "blackhole
// on (drop)" and "blackhole off" when one starts and ends (timed by the
// options; SIGUSR1 starts a holding one, SIGRTMIN a dropping one, and either
// ends the one on); "dropped N connections" on SIGUSR2; and on SIGTERM or
// SIGINT how many chunks it forwarded and how many of those waited for a
// retransmission.
#include <utility> // before Asio: its awaitable header needs it with GCC 12

#include "impaired_proxy.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace quorvel::netimpair;
namespace asio = boost::asio;
using boost::asio::ip::tcp;

[[noreturn]] void usage()
{
    std::cerr << "usage: quorvel-netimpair --target HOST:PORT [--port 0] [--delay MS] [--jitter MS] [--loss PERCENT] "
                 "[--retransmission MS] [--seed N] [--blackhole-after MS --blackhole-for MS [--blackhole-drops]]\n"
                 "SIGUSR1 starts a holding blackhole, SIGRTMIN a dropping one, either ends it; SIGUSR2 drops "
                 "every open connection.\n";
    std::exit(2);
}

struct Options {
    tcp::endpoint target;
    unsigned short port = 0;
    LinkOptions link;
    // A timed blackhole, from that long after the start (0 unless given).
    std::optional<std::chrono::milliseconds> blackholeAfter;
    std::optional<std::chrono::milliseconds> blackholeFor;
    ImpairedProxy::Blackhole timedKind = ImpairedProxy::Blackhole::Hold;
};

long long number(const char* text)
{
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || value < 0)
        usage();
    return value;
}

tcp::endpoint endpointOf(std::string_view text)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        usage();
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(std::string(text.substr(0, colon)), error);
    if (error)
        usage();
    return {address, static_cast<unsigned short>(number(std::string(text.substr(colon + 1)).c_str()))};
}

Options parse(int argc, char** argv)
{
    Options options;
    bool hasTarget = false;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument == "--blackhole-drops") {
            options.timedKind = ImpairedProxy::Blackhole::Drop;
            continue;
        }
        if (++index >= argc)
            usage();
        const char* value = argv[index];
        if (argument == "--target") {
            options.target = endpointOf(value);
            hasTarget = true;
        } else if (argument == "--port") {
            options.port = static_cast<unsigned short>(number(value));
        } else if (argument == "--delay") {
            options.link.delay = std::chrono::milliseconds(number(value));
        } else if (argument == "--jitter") {
            options.link.jitter = std::chrono::milliseconds(number(value));
        } else if (argument == "--loss") {
            options.link.lossPercent = std::strtod(value, nullptr);
        } else if (argument == "--retransmission") {
            options.link.retransmission = std::chrono::milliseconds(number(value));
        } else if (argument == "--blackhole-after") {
            options.blackholeAfter = std::chrono::milliseconds(number(value));
        } else if (argument == "--blackhole-for") {
            options.blackholeFor = std::chrono::milliseconds(number(value));
        } else if (argument == "--seed") {
            options.link.seed = static_cast<std::uint64_t>(number(value));
        } else {
            usage();
        }
    }
    if (!hasTarget || options.link.jitter > options.link.delay || options.link.lossPercent < 0 ||
        options.link.lossPercent > 100 || (options.blackholeAfter && !options.blackholeFor) ||
        (options.timedKind == ImpairedProxy::Blackhole::Drop && !options.blackholeFor))
        usage();
    return options;
}

// A line for whoever drives the drill, who may be waiting for it.
void announce(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Every blackhole starts and ends here, whatever asked for it.
void setBlackhole(ImpairedProxy& proxy, ImpairedProxy::Blackhole kind)
{
    using Blackhole = ImpairedProxy::Blackhole;
    if (proxy.blackhole() == kind)
        return;
    proxy.setBlackhole(kind);
    announce(kind == Blackhole::Off    ? "blackhole off"
             : kind == Blackhole::Hold ? "blackhole on"
                                       : "blackhole on (drop)");
}

// Starts a blackhole of that kind, or ends the one on.
void toggleBlackhole(ImpairedProxy& proxy, ImpairedProxy::Blackhole kind)
{
    setBlackhole(proxy, proxy.blackhole() == ImpairedProxy::Blackhole::Off ? kind : ImpairedProxy::Blackhole::Off);
}

asio::awaitable<void> timedBlackhole(ImpairedProxy& proxy, std::chrono::milliseconds after,
                                     std::chrono::milliseconds length, ImpairedProxy::Blackhole kind)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, after);
    co_await timer.async_wait(asio::use_awaitable);
    setBlackhole(proxy, kind);
    timer.expires_after(length);
    co_await timer.async_wait(asio::use_awaitable);
    setBlackhole(proxy, ImpairedProxy::Blackhole::Off);
}

asio::awaitable<void> faultSignals(asio::signal_set& signals, ImpairedProxy& proxy)
{
    for (;;) {
        boost::system::error_code error;
        const int number = co_await signals.async_wait(asio::redirect_error(asio::use_awaitable, error));
        if (error)
            co_return;
        if (number == SIGUSR1)
            toggleBlackhole(proxy, ImpairedProxy::Blackhole::Hold);
        else if (number == SIGRTMIN)
            toggleBlackhole(proxy, ImpairedProxy::Blackhole::Drop);
        else
            announce("dropped " + std::to_string(proxy.dropAll()) + " connections");
    }
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    boost::asio::io_context loop(1);
    LinkModel model(options.link);
    try {
        ImpairedProxy proxy(loop, tcp::endpoint(boost::asio::ip::address_v4::loopback(), options.port), options.target,
                            model);
        proxy.start();
        boost::asio::signal_set signals(loop, SIGINT, SIGTERM);
        signals.async_wait([&](const boost::system::error_code& error, int) {
            if (!error)
                loop.stop();
        });
        // Handled before the address is announced: unhandled, either would end the process.
        asio::signal_set faults(loop, SIGUSR1, SIGUSR2, SIGRTMIN);
        asio::co_spawn(loop, faultSignals(faults, proxy), asio::detached);
        if (options.blackholeFor) {
            asio::co_spawn(loop,
                           timedBlackhole(proxy, options.blackholeAfter.value_or(std::chrono::milliseconds(0)),
                                          *options.blackholeFor, options.timedKind),
                           asio::detached);
        }
        std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(proxy.endpoint().port()));
        std::fflush(stdout);
        loop.run();
    } catch (const std::exception& error) {
        std::cerr << "quorvel-netimpair: " << error.what() << '\n';
        return 1;
    }
    std::printf("forwarded %llu chunks, %llu of them after a retransmission delay\n",
                static_cast<unsigned long long>(model.chunks()),
                static_cast<unsigned long long>(model.retransmitted()));
    return 0;
}
