// quorvel-netimpair: a TCP proxy that delays every chunk it forwards, in each
// direction, by a one-way delay with jitter, plus a retransmission timeout for
// a share of them: a slow and lossy link in user space. See
// bench/sync/README.md for what it models and what it does not.
//
// Usage: quorvel-netimpair --target HOST:PORT [--port 0] [--delay 150] [--jitter 50]
//                          [--loss 1] [--retransmission MS] [--seed 1]
// Prints "listening on 127.0.0.1:PORT", and on SIGTERM or SIGINT how many
// chunks it forwarded and how many of those waited for a retransmission.
#include <utility> // before Asio: its awaitable header needs it with GCC 12

#include "impaired_proxy.h"

#include <boost/asio/signal_set.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

namespace {

using namespace quorvel::netimpair;
using boost::asio::ip::tcp;

[[noreturn]] void usage()
{
    std::cerr << "usage: quorvel-netimpair --target HOST:PORT [--port 0] [--delay MS] [--jitter MS] [--loss PERCENT] "
                 "[--retransmission MS] [--seed N]\n";
    std::exit(2);
}

struct Options {
    tcp::endpoint target;
    unsigned short port = 0;
    LinkOptions link;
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
        } else if (argument == "--seed") {
            options.link.seed = static_cast<std::uint64_t>(number(value));
        } else {
            usage();
        }
    }
    if (!hasTarget || options.link.jitter > options.link.delay || options.link.lossPercent < 0 ||
        options.link.lossPercent > 100)
        usage();
    return options;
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
