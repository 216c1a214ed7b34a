/*
 * Answers the database's REST requests. The URL is first turned into a target (path, filters,
 * print mode and the user spoken for), and requests with a bad form or bad credentials stop there.
 * The rules are then asked, and the method reads the stored tree or builds a list of updates,
 * which is written and waited on until it is durable. Refusals travel as ready responses, while
 * invalid body data is thrown and becomes a 400 in one place. The same target parsing serves plain
 * requests, streams and the early check of a request's head.
 */
#include "request_handler.h"

#include "rules/security_rules.h"

#include "common/database_path.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace quorvel::db {
namespace asio = boost::asio;

namespace {

constexpr std::string_view jsonSuffix = ".json";
constexpr std::string_view filterNames[] = {"orderBy", "startAt", "endAt", "equalTo", "limitToFirst", "limitToLast"};
constexpr int maxJsonNesting = 64;

// The base of each reply built here, so caching is off and cross-origin reads are allowed on
// errors too. Keep-alive follows what the request asked for.
Response baseResponse(const Request& request, http::status status)
{
    Response response{status, request.version()};
    response.set(http::field::cache_control, "no-cache");
    response.set(http::field::access_control_allow_origin, "*");
    response.keep_alive(request.keep_alive());
    return response;
}

Response jsonResponse(const Request& request, http::status status, std::string body)
{
    Response response = baseResponse(request, status);
    response.set(http::field::content_type, "application/json; charset=utf-8");
    response.body() = std::move(body);
    // Must come after the body is set, since it derives Content-Length from it.
    response.prepare_payload();
    return response;
}

Response valueResponse(const Request& request, const std::string& print, const Json& value)
{
    // A 204 without a body. Callers may still add headers such as the ETag to it.
    if (print == "silent") {
        Response response = baseResponse(request, http::status::no_content);
        response.prepare_payload();
        return response;
    }
    return jsonResponse(request, http::status::ok, print == "pretty" ? value.dump(2) : value.dump());
}

bool headerIs(const Request& request, boost::beast::string_view name, boost::beast::string_view value)
{
    // A missing header counts as not matching. The value is compared without regard to case, so
    // "True" works like "true".
    const auto field = request.find(name);
    return field != request.end() && boost::beast::iequals(field->value(), value);
}

std::string_view toStd(boost::beast::string_view text)
{
    // The view borrows the request's own text, so it is valid only while the request is alive and
    // unchanged.
    return {text.data(), text.size()};
}

// The keys of a URL path, each percent-decoded once.
std::optional<Path> decodePath(std::string_view encoded)
{
    std::string decoded;
    while (!encoded.empty()) {
        // Splitting comes before decoding, so a %2F stays inside its key for isValidKey to judge
        // instead of making a new level. An empty segment between two keys, as in a//b, is
        // refused; slashes before the first key are skipped.
        const auto slash = encoded.find('/');
        const auto segment = encoded.substr(0, slash);
        encoded = slash == std::string_view::npos ? std::string_view{} : encoded.substr(slash + 1);
        if (segment.empty() && decoded.empty())
            continue; // leading slash
        const auto key = dbpath::percentDecode(segment);
        // An empty key is allowed only as the trailing slash of "a/b/.json".
        if (!key || (key->empty() ? !encoded.empty() : !dbpath::isValidKey(*key)))
            return std::nullopt;
        decoded += '/' + *key;
    }
    return dbpath::splitPath(decoded);
}

Json parseBody(const std::string& body)
{
    if (body.empty())
        throw InvalidData("Error: No data supplied.");
    // Runs while the text is being parsed, so a body nested too deeply is given up at that point
    // instead of being built in full first.
    Json::parser_callback_t limitNesting = [](int depth, Json::parse_event_t, Json&) {
        if (depth > maxJsonNesting)
            throw InvalidData("Invalid data; data is nested more than 31 levels deep.");
        return true;
    };
    try {
        return Json::parse(body, limitNesting);
    } catch (const Json::exception&) {
        // Syntax errors, and numbers no double can hold (out_of_range).
        throw InvalidData("Invalid data; couldn't parse JSON object, array, or value.");
    }
}

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::size_t depthLeft(const Path& path)
{
    // The path must not be longer than maxDepth, or this unsigned subtraction wraps to a huge
    // allowance. patch checks the joined length before it asks.
    return dbpath::maxDepth - path.size();
}

Response permissionDenied(const Request& request)
{
    return errorResponse(request, http::status::unauthorized, "Permission denied");
}

} // namespace

Response errorResponse(const Request& request, http::status status, std::string_view message)
{
    // The message can contain text from the client, such as a PATCH key; dump quotes and escapes
    // it so that the reply stays valid JSON.
    Response response = jsonResponse(request, status, "{\n  \"error\" : " + Json(message).dump() + "\n}\n");
    return response;
}

RequestHandler::RequestHandler(Database& database, const ServerOptions& options, const IdTokenSigner* tokens)
    : m_database(database), m_options(options), m_credentials(options.accessKey, tokens)
{}

bool RequestHandler::wantsStream(const Request& request)
{
    const auto accept = request.find(http::field::accept);
    // A substring test, so a longer Accept list that names the type among others also asks for a
    // stream.
    return request.method() == http::verb::get && accept != request.end() &&
           accept->value().find("text/event-stream") != std::string_view::npos;
}

std::variant<RequestHandler::Target, Response> RequestHandler::parseTarget(const Request& request) const
{
    const std::string_view target = toStd(request.target());
    const auto question = target.find('?');
    std::string_view location = target.substr(0, question);
    // The suffix is looked for before the question mark, so a .json inside the query does not
    // count.
    if (!location.starts_with('/') || !location.ends_with(jsonSuffix))
        return errorResponse(request, http::status::bad_request,
                             "Append .json to your request URI to use the REST API.");
    location.remove_suffix(jsonSuffix.size());

    Target parsed;
    // Optional, so that resolve can tell an absent auth parameter from an empty one.
    std::optional<std::string> auth;
    std::map<std::string, std::string> filters;
    std::string_view query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
    // Pairs are split before their values are decoded, so a %26 stays within its value. When a
    // name is repeated the last one wins, and unknown names are ignored, though a value that
    // cannot be decoded still fails the request.
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const auto equals = pair.find('=');
        const auto name = pair.substr(0, equals);
        // Only the first = separates, so a value may contain more of them. A name without one has
        // an empty value.
        const auto value =
            dbpath::percentDecode(equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1));
        if (!value)
            return errorResponse(request, http::status::bad_request, "Invalid query string.");
        if (name == "auth")
            auth = *value;
        else if (name == "print")
            parsed.print = *value;
        else if (std::find(std::begin(filterNames), std::end(filterNames), name) != std::end(filterNames))
            filters[std::string(name)] = *value;
    }
    // Settled before the print mode, path and filters are examined, so a request with refused
    // credentials gets a 401 and no word on those.
    const auto who = m_credentials.resolve(auth, std::chrono::system_clock::now());
    if (const auto* refused = std::get_if<std::string_view>(&who))
        return errorResponse(request, http::status::unauthorized, *refused);
    parsed.auth = std::get<RequestAuth>(who);
    // Without rules, a server that signs users in serves them alone; with
    // rules, they decide what a request without a user may do.
    if (m_credentials.signsIn() && !parsed.auth.uid && !m_options.rules)
        return errorResponse(request, http::status::unauthorized, "Permission denied");
    if (!parsed.print.empty() && parsed.print != "silent" && parsed.print != "pretty")
        return errorResponse(request, http::status::bad_request, "print must be 'pretty' or 'silent'.");

    auto path = decodePath(location);
    if (!path)
        return errorResponse(request, http::status::bad_request, "Invalid path: Invalid token in path");
    parsed.path = std::move(*path);
    // Needs the decoded path, which the reply to an unindexed order names.
    auto keyQuery = parseKeyQuery(filters, parsed.path);
    if (const auto* error = std::get_if<std::string>(&keyQuery))
        return errorResponse(request, http::status::bad_request, *error);
    parsed.query = std::move(std::get<std::optional<KeyQuery>>(keyQuery));
    return parsed;
}

std::optional<Response> RequestHandler::refuseHead(const Request& head) const
{
    // Uses only the request line and headers, so a caller can turn a request away before its body
    // has arrived. The parsed target is dropped: handle parses again, and the rules are not asked
    // until then.
    auto target = parseTarget(head);
    if (auto* error = std::get_if<Response>(&target))
        return std::move(*error);
    return std::nullopt;
}

std::variant<RequestHandler::StreamTarget, Response> RequestHandler::streamTarget(const Request& request) const
{
    auto target = parseTarget(request);
    if (auto* error = std::get_if<Response>(&target))
        return std::move(*error);
    Target& parsed = std::get<Target>(target);
    // The rules are asked once, when the stream is opened. The user is handed on with the watch,
    // including the time at which the credentials expire.
    if (!mayRead(parsed))
        return permissionDenied(request);
    // The parts are moved out last, because mayRead needs the target whole.
    return StreamTarget{Watch{std::move(parsed.path), std::move(parsed.query)}, std::move(parsed.auth)};
}

bool RequestHandler::mayRead(const Target& target) const
{
    // A query reads its location: it is allowed or refused as a whole.
    return !m_options.rules || m_options.rules->canRead(target.path, target.auth, nowMs(), m_database.tree());
}

bool RequestHandler::mayWrite(const Target& target, const std::vector<Update>& updates, std::int64_t now) const
{
    // The rules see the tree as it is before the write, along with the updates. `now` comes from
    // the caller so that put and patch judge a write at the same instant they normalized its
    // values with.
    return !m_options.rules || m_options.rules->canWrite(updates, target.auth, now, m_database.tree());
}

asio::awaitable<Response> RequestHandler::handle(const Request& request)
{
    // The request is held by reference across suspensions, so the caller must keep it alive until
    // the reply is there.
    auto parsed = parseTarget(request);
    if (auto* error = std::get_if<Response>(&parsed))
        co_return std::move(*error);
    const Target& target = std::get<Target>(parsed);

    // The methods are awaited inside the try, so that InvalidData thrown within put or patch
    // arrives at the catch below. Other exceptions go on to the caller.
    try {
        switch (request.method()) {
        case http::verb::get:
            co_return read(request, target);
        case http::verb::put:
            co_return co_await put(request, target);
        case http::verb::patch:
            co_return co_await patch(request, target);
        case http::verb::delete_:
            co_return co_await remove(request, target);
        default:
            co_return errorResponse(request, http::status::method_not_allowed,
                                    "Method not supported: use GET, PUT, PATCH or DELETE.");
        }
    } catch (const InvalidData& error) {
        co_return errorResponse(request, http::status::bad_request, error.what());
    }
}

Response RequestHandler::read(const Request& request, const Target& target) const
{
    if (request.find(http::field::if_match) != request.end())
        return errorResponse(request, http::status::bad_request, "if-match is not supported for GET requests.");
    if (!mayRead(target))
        return permissionDenied(request);
    // Null when the location holds nothing. The pointer refers to the database's own value, so no
    // suspension may be added while it is in use: a write could change what it points to.
    const Json* stored = m_database.find(target.path);
    // A query reads its window only, and its tag is the window's.
    Json selected;
    // From here on a window stands in for the stored value, and an empty one is treated like a
    // location without data. `selected` is declared outside this block because `stored` may point
    // to it until the reply is built.
    if (target.query) {
        selected = window(stored, *target.query);
        stored = selected.is_null() ? nullptr : &selected;
    }
    // A reader that names the location's current ETag gets no value again.
    if (const auto ifNoneMatch = request.find(http::field::if_none_match); ifNoneMatch != request.end()) {
        // A missing value has the tag of null, so even absence can be confirmed with a 304. The
        // header must equal the tag exactly; a list of tags gets the full reply.
        const std::string current = etagOf(stored ? *stored : Json());
        if (ifNoneMatch->value() == current) {
            Response response = baseResponse(request, http::status::not_modified);
            response.set(http::field::etag, current);
            response.prepare_payload();
            return response;
        }
    }
    const Json value = stored ? render(*stored) : Json();
    Response response = valueResponse(request, target.print, value);
    // The tag is computed from the stored form, not the text sent, so it is the same whatever
    // print mode is used.
    if (headerIs(request, "X-Firebase-ETag", "true"))
        response.set(http::field::etag, etagOf(stored ? *stored : Json()));
    return response;
}

std::optional<Response> RequestHandler::checkPrecondition(const Request& request, const Path& path) const
{
    // An empty result means the write may go ahead, which includes requests that set no condition.
    const auto ifMatch = request.find(http::field::if_match);
    if (ifMatch == request.end())
        return std::nullopt;
    // As a missing value is tagged like null, a client can write only where nothing exists yet by
    // naming that tag.
    const Json* stored = m_database.find(path);
    const std::string current = etagOf(stored ? *stored : Json());
    if (ifMatch->value() == current)
        return std::nullopt;
    // Carries the current value and its tag, so a client can redo its change and try again without
    // another read.
    Response response =
        jsonResponse(request, http::status::precondition_failed, (stored ? render(*stored) : Json()).dump());
    response.set(http::field::etag, current);
    return response;
}

asio::awaitable<bool> RequestHandler::apply(const Path& base, std::vector<Update> updates, bool isPatch)
{
    // write is called before the wait on durable begins, so nothing suspends between the caller's
    // checks and the write. Awaiting something ahead of it would let another request change the
    // value a precondition has just matched.
    co_return co_await m_database.durable(m_database.write(base, std::move(updates), isPatch));
}

asio::awaitable<Response> RequestHandler::put(const Request& request, const Target& target)
{
    const std::int64_t now = nowMs();
    std::vector<Update> updates;
    // Normalized before the rules are asked, so they judge the value that would be stored rather
    // than the raw body.
    updates.push_back({target.path, normalizeWritten(parseBody(request.body()), depthLeft(target.path), now)});
    // Refused before the precondition is checked: its failure shows the value.
    if (!mayWrite(target, updates, now))
        co_return permissionDenied(request);
    if (auto failed = checkPrecondition(request, target.path))
        co_return std::move(*failed);
    // Tag and echo are made now because the updates are moved away below. They describe what this
    // request wrote, even if another write lands during the wait.
    const std::string etag = etagOf(updates.front().value);
    const Json echo = render(updates.front().value);
    // False from apply means that the data was not saved, so the client must not be told that it
    // was.
    if (!co_await apply(target.path, std::move(updates), false))
        co_return errorResponse(request, http::status::service_unavailable, "The database cannot save data.");
    Response response = valueResponse(request, target.print, echo);
    if (headerIs(request, "X-Firebase-ETag", "true"))
        response.set(http::field::etag, etag);
    co_return response;
}

asio::awaitable<Response> RequestHandler::patch(const Request& request, const Target& target)
{
    if (request.find(http::field::if_match) != request.end() || headerIs(request, "X-Firebase-ETag", "true"))
        co_return errorResponse(request, http::status::bad_request, "ETags are not supported for PATCH requests.");
    const Json body = parseBody(request.body());
    // Thrown, not returned: handle turns it into the 400 reply.
    if (!body.is_object())
        throw InvalidData("Invalid data; a PATCH body must be a JSON object.");

    // One instant for all children and for the rules, so the parts of one PATCH cannot disagree
    // about the time.
    const std::int64_t now = nowMs();
    std::vector<Update> updates;
    Json echo = Json::object();
    for (const auto& [key, child] : body.items()) {
        // A key may itself be a path: at rooms/a, the body {"x/y": 1, "z": 2} writes rooms/a/x/y
        // and rooms/a/z. The joined length is checked here so that depthLeft below cannot wrap.
        auto relative = dbpath::splitPath(key);
        if (!relative || relative->empty() || target.path.size() + relative->size() > dbpath::maxDepth)
            throw InvalidData("Invalid data; couldn't parse key \"" + key +
                              "\". Key value can't be empty or contain $ # [ ] / or .");
        Path path = target.path;
        path.insert(path.end(), relative->begin(), relative->end());
        Json value = normalizeWritten(child, depthLeft(path), now);
        // Filed under the key as the client wrote it, so "x/y" comes back as one key and not as
        // nested objects.
        echo[key] = render(value);
        updates.push_back({std::move(path), std::move(value)});
    }
    // Each location must be written once: an update inside another one
    // would make the outcome depend on order.
    std::vector<const Path*> sorted;
    // Pointers are taken only once the list is complete, since growing it would move the elements.
    // Sorting them leaves the updates in their own order.
    for (const auto& update : updates)
        sorted.push_back(&update.path);
    // In this order an ancestor stands directly before its descendants, as in a, a/b, a/c, b, so
    // comparing neighbours is enough to find any overlap.
    std::sort(sorted.begin(), sorted.end(), [](const Path* a, const Path* b) { return *a < *b; });
    for (std::size_t i = 1; i < sorted.size(); ++i)
        if (isPrefix(*sorted[i - 1], *sorted[i]))
            throw InvalidData("Invalid data; " + joinPath(*sorted[i - 1]) + " is an ancestor of " +
                              joinPath(*sorted[i]) + " in the same update.");
    // One answer covers all the updates, so a PATCH is never applied in part because some of its
    // locations are forbidden.
    if (!mayWrite(target, updates, now))
        co_return permissionDenied(request);

    if (!co_await apply(target.path, std::move(updates), true))
        co_return errorResponse(request, http::status::service_unavailable, "The database cannot save data.");
    co_return valueResponse(request, target.print, echo);
}

asio::awaitable<Response> RequestHandler::remove(const Request& request, const Target& target)
{
    std::vector<Update> updates;
    // A deletion is an update to null, so it passes through the same rules and the same write as a
    // PUT. A body sent with the request is not looked at.
    updates.push_back({target.path, Json()});
    if (!mayWrite(target, updates, nowMs()))
        co_return permissionDenied(request);
    // After the rules, as in put, because a failed condition shows the stored value.
    if (auto failed = checkPrecondition(request, target.path))
        co_return std::move(*failed);
    if (!co_await apply(target.path, std::move(updates), false))
        co_return errorResponse(request, http::status::service_unavailable, "The database cannot save data.");
    // print=silent does not apply to DELETE, as on the hosted service.
    Response response = valueResponse(request, "", Json());
    // The tag of null, which is what the location holds after the deletion.
    if (headerIs(request, "X-Firebase-ETag", "true"))
        response.set(http::field::etag, etagOf(Json()));
    co_return response;
}

} // namespace quorvel::db
