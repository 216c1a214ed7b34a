/*
 * Converts playlists from JSON and looks entries up by index. An entry's index is not among its
 * own JSON members: it comes from the array position or object key that holds the entry, so toJson
 * leaves it out. Both shapes end as one list in ascending index order, possibly with gaps, and
 * nextEntry relies on that order.
 */
#include "data/models/playlist_model.h"

#include "data/models/json_fields.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace quorvel {

using namespace json_fields;

PlaylistEntryModel PlaylistEntryModel::fromJson(int index, const Json& json)
{
    const Json& o = object(json);
    return {
        .index = index,
        .videoHash = text(o, "videoHash"),
        .duration = durationInMs(o, "durationMs"),
        .sizeBytes = integer(o, "sizeBytes", 0),
        .title = text(o, "title"),
        .addedById = text(o, "addedById"),
        .addedByName = text(o, "addedByName"),
    };
}

// Time below a millisecond is cut: 1,500,900 microseconds are written as 1500 and read back as
// 1,500,000.
Json PlaylistEntryModel::toJson() const
{
    return {
        {"videoHash", utf8(videoHash)},
        {"durationMs", std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()},
        {"sizeBytes", sizeBytes},
        {"title", utf8(title)},
        {"addedById", utf8(addedById)},
        {"addedByName", utf8(addedByName)},
    };
}

namespace {

// Parsing stops at the first character that is no digit, hence the check that it reached the end:
// "7" gives 7, while "", "7x", "07" and a number too large for an int give nothing.
std::optional<int> indexOfKey(const std::string& key)
{
    int index = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), index);
    if (error != std::errc() || end != key.data() + key.size() || index < 0 || (key.size() > 1 && key.front() == '0'))
        return std::nullopt;
    return index;
}

QList<PlaylistEntryModel> entriesOf(const Json& json)
{
    QList<PlaylistEntryModel> entries;
    if (json.is_null())
        return entries;
    if (json.is_array()) {
        // A null is a gap and later entries keep their positions: [null, a, b] gives indices 1 and
        // 2.
        for (size_t i = 0; i < json.size(); ++i) {
            if (!json[i].is_null())
                entries.append(PlaylistEntryModel::fromJson(int(i), json[i]));
        }
        return entries;
    }
    for (const auto& [key, value] : object(json).items()) {
        const std::optional<int> index = indexOfKey(key);
        if (!index)
            throw RecordFormatError("\"entries\": the key " + key + " is no index");
        if (!value.is_null())
            entries.append(PlaylistEntryModel::fromJson(*index, value));
    }
    // Members arrive in written order, so "10" may precede "2"; comparing the numbers puts 2
    // first.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    return entries;
}

} // namespace

PlaylistModel PlaylistModel::fromJson(const Json& json)
{
    const Json& o = object(json);
    PlaylistModel playlist;
    if (const Json* entries = memberOrNull(o, "entries"))
        playlist.entries = entriesOf(*entries);
    playlist.current = int(integer(o, "current", 0));
    // An absent or null member leaves the field as constructed, so the -1 fallback is not reached.
    if (memberOrNull(o, "autoNextCancelled"))
        playlist.autoNextCancelled = int(integer(o, "autoNextCancelled", -1));
    return playlist;
}

// Compares the stored index, not the list position, since gaps make them differ.
const PlaylistEntryModel* PlaylistModel::entryAt(int index) const
{
    const auto found =
        std::find_if(entries.cbegin(), entries.cend(), [index](const auto& entry) { return entry.index == index; });
    return found == entries.cend() ? nullptr : &*found;
}

// With indices 0, 2 and 5, a current of 2 or 3 both give 5; from 5 on there is none. The pointer
// lasts only until `entries` changes.
const PlaylistEntryModel* PlaylistModel::nextEntry() const
{
    const auto found =
        std::find_if(entries.cbegin(), entries.cend(), [this](const auto& entry) { return entry.index > current; });
    return found == entries.cend() ? nullptr : &*found;
}

} // namespace quorvel
