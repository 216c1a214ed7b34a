/*
 * Writes a key-ordered window as request parameters, and cuts a value already received down to
 * that same window.
 */
#include "core/database/database_query.h"

#include "common/key_order.h"

#include <QStringBuilder>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvel {

QByteArray DatabaseQuery::parameters() const
{
    return QByteArrayLiteral("orderBy=%22%24key%22&limitToLast=") % QByteArray::number(qulonglong(limitToLast));
}

void DatabaseQuery::keepWindow(Json& value) const
{
    // The size check also keeps the unsigned subtraction below from wrapping.
    if (!value.is_object() || value.size() <= limitToLast)
        return;
    std::vector<std::string> keys;
    keys.reserve(value.size());
    for (const auto& [key, child] : value.items())
        keys.push_back(key);
    // The first keys in order are the ones outside the window.
    const auto outside = keys.begin() + std::ptrdiff_t(keys.size() - limitToLast);
    // Only the key at `outside` has to land in its sorted place: with five children and a limit of
    // 2 that is index 3, the smallest key kept.
    std::nth_element(keys.begin(), outside, keys.end(),
                     [](const std::string& a, const std::string& b) { return keyOrder::less(a, b); });
    Json window = Json::object();
    for (auto& [key, child] : value.items()) {
        if (!keyOrder::less(key, *outside))
            window[key] = std::move(child);
    }
    value = std::move(window);
}

} // namespace quorvel
