/*
 * Reads a request's filter parameters into a range of keys and cuts that range out of a stored
 * object. Parsing yields a query, no query, or the error text for the reply, so selection works on
 * filters already checked against each other. Selection puts the children in key order, narrows
 * them by the bounds, which are both inclusive, and then applies the limit. Nothing here keeps
 * state or changes the stored value.
 */
#include "query.h"

#include "common/key_order.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace quorvel::db {
namespace {

std::optional<std::size_t> parseLimit(const std::string& text)
{
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "12a", "+5", "-1" and the empty text are refused, as are 0
    // and numbers too large for size_t.
    if (error != std::errc() || end != text.data() + text.size() || value == 0)
        return std::nullopt;
    return value;
}

} // namespace

std::string KeyQuery::canonical() const
{
    // Keys are dumped with their quotes, so the key "-" differs from the bare - of an absent part,
    // and a comma inside a key cannot pass for a separator. startAt "a" with limitToLast 5 gives
    // "a",-,-,5.
    auto text = [](const auto& part) { return part ? Json(*part).dump() : std::string("-"); };
    return text(startAt) + ',' + text(endAt) + ',' + text(limitToFirst) + ',' + text(limitToLast);
}

std::variant<std::optional<KeyQuery>, std::string> parseKeyQuery(const std::map<std::string, std::string>& filters,
                                                                 const Path& location)
{
    if (filters.empty())
        return std::optional<KeyQuery>();
    const auto orderBy = filters.find("orderBy");
    if (orderBy == filters.end())
        return std::string("orderBy must be defined when other query parameters are defined");
    // With exceptions off, bad JSON gives a discarded value, which is not a string. An unquoted
    // $key is therefore refused just below.
    const Json order = Json::parse(orderBy->second, nullptr, false);
    if (!order.is_string())
        return std::string("orderBy must be a valid JSON encoded path");
    const std::string& index = order.get_ref<const std::string&>();
    // Only keys are indexed here: any other order is what the hosted
    // database answers for a child without ".indexOn".
    if (index != "$key") {
        const std::string name = index == "$value" ? ".value" : index == "$priority" ? ".priority" : index;
        return "Index not defined, add \".indexOn\": \"" + name + "\", for path \"" + joinPath(location) +
               "\", to the rules";
    }

    KeyQuery query;
    for (const auto& [name, value] : filters) {
        if (name == "limitToFirst" || name == "limitToLast") {
            const auto limit = parseLimit(value);
            if (!limit)
                return name + " must be a positive integer";
            (name == "limitToFirst" ? query.limitToFirst : query.limitToLast) = limit;
        } else if (name == "startAt" || name == "endAt" || name == "equalTo") {
            const Json key = Json::parse(value, nullptr, false);
            if (!key.is_string())
                return std::string("Provided key index type is invalid, must be string");
            // equalTo passes both this test and the next, becoming a range whose two ends are the
            // same key.
            if (name != "endAt")
                query.startAt = key;
            if (name != "startAt")
                query.endAt = key;
        }
    }
    if (query.limitToFirst && query.limitToLast)
        return std::string("limitToFirst and limitToLast cannot both be defined");
    // Tested on the names given, because in the query equalTo and the bounds have already
    // overwritten each other.
    if (filters.contains("equalTo") && (filters.contains("startAt") || filters.contains("endAt")))
        return std::string("equalTo cannot be combined with startAt or endAt");
    return std::optional<KeyQuery>(std::move(query));
}

Json window(const Json* stored, const KeyQuery& query)
{
    if (!stored || !stored->is_object())
        return Json();
    // Objects keep their keys in byte order, which is the order of the keys
    // that are not integers; the integers go first, by value.
    std::vector<Json::const_iterator> ordered;
    // Byte order would put "10" before "9", so the integers are set apart and sorted by value:
    // "10", "9", "a" becomes 9, 10, a.
    std::vector<Json::const_iterator> integers;
    for (auto child = stored->cbegin(); child != stored->cend(); ++child)
        (keyOrder::integerKey(child.key()) ? integers : ordered).push_back(child);
    const auto byKey = [](const Json::const_iterator& a, const Json::const_iterator& b) {
        return keyOrder::less(a.key(), b.key());
    };
    std::sort(integers.begin(), integers.end(), byKey);
    ordered.insert(ordered.begin(), integers.begin(), integers.end());

    auto first = ordered.begin();
    auto last = ordered.end();
    // Binary search, valid because `ordered` is sorted by the same keyOrder::less. The key itself
    // need not exist: the range starts at the first one not below it.
    if (query.startAt)
        first = std::partition_point(first, last,
                                     [&](const auto& child) { return keyOrder::less(child.key(), *query.startAt); });
    // Searching from `first` on makes an endAt below startAt give an empty range, not a reversed
    // one.
    if (query.endAt)
        last = std::partition_point(first, last,
                                    [&](const auto& child) { return !keyOrder::less(*query.endAt, child.key()); });
    // Limits count what the bounds left: startAt "b" with limitToFirst 2 on a, b, c, d selects b
    // and c.
    if (query.limitToFirst && std::size_t(last - first) > *query.limitToFirst)
        last = first + std::ptrdiff_t(*query.limitToFirst);
    if (query.limitToLast && std::size_t(last - first) > *query.limitToLast)
        first = last - std::ptrdiff_t(*query.limitToLast);

    // The new object sorts its keys by bytes again, so the key order above decides which children
    // are chosen, not how they are listed.
    Json selected = Json::object();
    for (auto child = first; child != last; ++child)
        selected[(*child).key()] = (*child).value();
    return selected.empty() ? Json() : selected;
}

} // namespace quorvel::db
