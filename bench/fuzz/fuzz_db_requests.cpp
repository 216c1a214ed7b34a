// quorvel-db's request handling without the network: up to four requests per
// input, separated by a line "---", each written as
//
//   METHOD TARGET
//   Header-Name: value
//   ...
//   <blank line>
//   body
//
// handled in turn on one database (access key "k", three messages kept in a
// room's chat) that is emptied after each input. A request asking for an
// event stream subscribes a watcher for the rest of the input; every event it
// receives must be one well-formed block whose data is JSON.
#include "request_handler.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <unistd.h>

using namespace quorvel::db;
namespace asio = boost::asio;

namespace {

// The newlines on both sides are part of the separator, so "---" splits requests only when it
// stands alone on a line.
constexpr std::string_view separator = "\n---\n";
constexpr int maxRequests = 4;

// Checks each event inside the call that delivers it, so a malformed one aborts while the request
// that caused it is still on the stack or in the loop.
class CheckingSubscriber : public Subscriber {
public:
    void deliver(const EventText& event) override { check(*event); }

    static void check(std::string_view event)
    {
        constexpr std::string_view dataField = "\ndata: ";
        const auto data = event.find(dataField);
        // The first blank line must be the one that ends the block. For "event: put\ndata:
        // {}\n\n", 21 characters, the data field is found at 10 and the blank line at 19, which is
        // 21 - 2; the JSON text is then the 2 characters from 17.
        if (!event.starts_with("event: ") || !event.ends_with("\n\n") || data == std::string_view::npos ||
            event.find("\n\n") != event.size() - 2)
            std::abort();
        const auto text = event.substr(data + dataField.size(), event.size() - 2 - data - dataField.size());
        if (!Json::accept(text))
            std::abort();
    }
};

struct Fixture;
// Declared ahead because the exit handler registered in the constructor calls it.
Fixture& fixture();

struct Fixture {
    asio::io_context loop;
    std::filesystem::path directory;
    std::unique_ptr<Database> database;
    ServerOptions options;
    std::unique_ptr<RequestHandler> handler;

    Fixture()
    {
        // Writes wait for the disk; memory-backed when the machine has it.
        const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                               : std::filesystem::temp_directory_path();
        // The process id keeps fuzzers running side by side out of each other's directory;
        // whatever an earlier process with the same id left is removed next.
        directory = base / ("quorvel-fuzz-db-" + std::to_string(::getpid()));
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
        // A run that ends at its time or run limit leaves through exit().
        std::atexit([] { std::filesystem::remove_all(fixture().directory); });
        // A chat bound that four requests can reach.
        options.maxRoomMessages = 3;
        database = std::make_unique<Database>(loop, (directory / "data.sqlite").string(), options.maxRoomMessages,
                                              [] { std::abort(); });
        options.accessKey = "k";
        handler = std::make_unique<RequestHandler>(*database, options);
    }
};

Fixture& fixture()
{
    // Never deleted: the exit handler registered during construction would run after a static
    // object's destructor, and it still reads the directory path.
    static Fixture* instance = new Fixture;
    return *instance;
}

boost::beast::string_view beast(std::string_view text)
{
    return {text.data(), text.size()};
}

// Gives nothing when the request line has no space, the method is unknown, or a header line lacks
// ": " or a name. Without a blank line the whole text is the head and the body is empty.
std::optional<Request> parseRequest(std::string_view text)
{
    const auto headEnd = text.find("\n\n");
    std::string_view head = text.substr(0, headEnd);
    const std::string_view body = headEnd == std::string_view::npos ? std::string_view{} : text.substr(headEnd + 2);

    // Takes one line off the front of `head`, which becomes empty after the last one and so ends
    // the header loop.
    auto nextLine = [&head] {
        const auto end = head.find('\n');
        const std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 1);
        return line;
    };
    const std::string_view requestLine = nextLine();
    const auto space = requestLine.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    Request request;
    const http::verb method = http::string_to_verb(beast(requestLine.substr(0, space)));
    if (method == http::verb::unknown)
        return std::nullopt;
    request.method(method);
    // The target is everything after the first space, so it may itself contain spaces.
    request.target(beast(requestLine.substr(space + 1)));
    request.version(11);
    while (!head.empty()) {
        const std::string_view line = nextLine();
        const auto colon = line.find(": ");
        if (colon == std::string_view::npos || colon == 0)
            return std::nullopt;
        // A repeated header name replaces the earlier value.
        request.set(beast(line.substr(0, colon)), beast(line.substr(colon + 2)));
    }
    // No length header is added: the request has a Content-Length only if the input wrote one.
    request.body() = std::string(body);
    return request;
}

// Drives the loop on this thread until the handler's coroutine finishes. An exception from it is
// rethrown out of run_one() and is not caught here.
Response run(Fixture& f, const Request& request)
{
    std::optional<Response> response;
    asio::co_spawn(f.loop, f.handler->handle(request), [&response](std::exception_ptr error, Response reply) {
        if (error)
            std::rethrow_exception(error);
        response = std::move(reply);
    });
    // A loop that ran out of work stays stopped, and run_one() would then return at once without
    // running anything, leaving the wait below spinning.
    f.loop.restart();
    while (!response)
        f.loop.run_one();
    return std::move(*response);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fixture& f = fixture();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Held by pointer so that each subscriber keeps its address when the vector grows; the
    // database is given a reference to it.
    std::vector<std::pair<Watch, std::unique_ptr<CheckingSubscriber>>> watchers;

    for (int i = 0; i < maxRequests && !input.empty(); ++i) {
        const auto end = input.find(separator);
        const std::string_view text = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view{} : input.substr(end + separator.size());
        const std::optional<Request> request = parseRequest(text);
        if (!request)
            continue;
        if (RequestHandler::wantsStream(*request)) {
            auto target = f.handler->streamTarget(*request);
            if (auto* stream = std::get_if<RequestHandler::StreamTarget>(&target)) {
                auto& watcher = watchers.emplace_back(stream->watch, std::make_unique<CheckingSubscriber>());
                // The text that subscribing returns must pass the same check as delivered events.
                CheckingSubscriber::check(*f.database->subscribe(watcher.first, *watcher.second));
            }
            continue;
        }
        const Response response = run(f, *request);
        // Other error statuses are acceptable answers to arbitrary input.
        if (response.result() == http::status::internal_server_error)
            std::abort();
    }

    // The database outlives this call but the watchers do not, so each is unsubscribed before they
    // are destroyed.
    for (auto& [watch, watcher] : watchers)
        f.database->unsubscribe(watch, *watcher);
    // Deletes from the root, so the next input does not start with this one's data.
    Request clear{http::verb::delete_, "/.json?auth=k", 11};
    if (run(f, clear).result() != http::status::ok)
        std::abort();
    return 0;
}
