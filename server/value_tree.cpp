/*
 * Converts JSON between the form clients write, the form kept in memory and the form clients read,
 * and holds the kept form as one nested value. normalizeWritten and normalizeChildren call each
 * other down the written value, and what they return is what ValueTree::exchange expects. render
 * and etagOf work from the stored form. Since normalising and pruning both remove empty objects,
 * an absent location and a null one are the same thing throughout.
 */
#include "value_tree.h"

#include "common/database_path.h"

#include <boost/uuid/detail/sha1.hpp>

#include <array>
#include <charconv>

namespace quorvel::db {
namespace {

// Counted in UTF-8 bytes, not characters.
constexpr std::size_t maxStringBytes = 10 * 1024 * 1024;

Json normalizeServerValue(const Json& object, std::int64_t nowMs)
{
    // The size test refuses an object with further keys beside ".sv"; the caller has already made
    // sure that ".sv" is there.
    if (object.size() == 1 && object.at(".sv") == "timestamp")
        return nowMs;
    throw InvalidData("Invalid data; unsupported server value.");
}

// Stores the children of an object or array under their keys.
template <typename Children>
Json normalizeChildren(const Children& children, std::size_t depthLeft, std::int64_t nowMs)
{
    Json stored = Json::object();
    for (const auto& [key, child] : children) {
        if (!dbpath::isValidKey(key))
            throw InvalidData("Invalid data; couldn't parse key \"" + key +
                              "\". Key value can't be empty or contain $ # [ ] / or .");
        // Each key uses up one level: with one level left {"a":1} passes, but {"a":{"b":1}} is
        // refused at "b". A null child still needs a level.
        if (depthLeft == 0)
            throw InvalidData("Invalid data; data is nested more than 31 levels deep.");
        Json value = normalizeWritten(child, depthLeft - 1, nowMs);
        if (!value.is_null())
            stored.emplace(key, std::move(value));
    }
    // An object left empty becomes null, so its parent drops it too: {"a":{"b":null}} ends up as
    // null.
    return stored.empty() ? Json() : stored;
}

// The index an object key stands for when the object reads as an array.
std::optional<std::size_t> arrayIndex(const std::string& key)
{
    // "0" and "10" are indices, "01" is not, so an index has one spelling only. A number too large
    // for size_t fails in from_chars and is read as an ordinary key.
    if (key.empty() || (key.size() > 1 && key[0] == '0'))
        return std::nullopt;
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), index);
    if (error != std::errc() || end != key.data() + key.size())
        return std::nullopt;
    return index;
}

std::string base64(const unsigned char* bytes, std::size_t size)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t left = size - i;
        // Three bytes become four characters, with missing bytes taken as zero and shown as '='.
        // The single byte 0x4D gives "TQ==".
        const unsigned triple = (bytes[i] << 16) | ((left > 1 ? bytes[i + 1] : 0) << 8) | (left > 2 ? bytes[i + 2] : 0);
        out += alphabet[(triple >> 18) & 63];
        out += alphabet[(triple >> 12) & 63];
        out += left > 1 ? alphabet[(triple >> 6) & 63] : '=';
        out += left > 2 ? alphabet[triple & 63] : '=';
    }
    return out;
}

} // namespace

std::string pathKey(const Path& path)
{
    std::string key;
    for (const auto& part : path)
        key += '/' + part;
    return key;
}

std::string joinPath(const Path& path)
{
    return path.empty() ? "/" : pathKey(path);
}

bool isPrefix(const Path& ancestor, const Path& path)
{
    // Whole keys are compared, so {"a"} is no prefix of {"ab"}. The size test must come first,
    // because std::equal reads as many parts of `path` as `ancestor` has.
    return ancestor.size() <= path.size() && std::equal(ancestor.begin(), ancestor.end(), path.begin());
}

Json normalizeWritten(const Json& value, std::size_t depthLeft, std::int64_t nowMs)
{
    switch (value.type()) {
    case Json::value_t::object:
        // Checked before the children, where ".sv" would be refused as a key for its dot.
        if (value.contains(".sv"))
            return normalizeServerValue(value, nowMs);
        return normalizeChildren(value.items(), depthLeft, nowMs);
    case Json::value_t::array: {
        // Holds references into `value`, which outlives it. [null,"x"] is stored as {"1":"x"}.
        std::vector<std::pair<std::string, const Json&>> indexed;
        indexed.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i)
            indexed.emplace_back(std::to_string(i), value[i]);
        return normalizeChildren(indexed, depthLeft, nowMs);
    }
    case Json::value_t::string:
        if (value.get_ref<const std::string&>().size() > maxStringBytes)
            throw InvalidData("Invalid data; strings are limited to 10 MB.");
        return value;
    default:
        return value;
    }
}

Json render(const Json& stored)
{
    if (!stored.is_object())
        return stored;
    std::size_t maxIndex = 0;
    bool allIndices = true;
    for (const auto& [key, child] : stored.items()) {
        const auto index = arrayIndex(key);
        if (!index) {
            allIndices = false;
            break;
        }
        maxIndex = std::max(maxIndex, *index);
    }
    // Keys "0" and "2" give 2 < 4 and read as an array with one hole; a lone "5" gives 5 < 2 and
    // stays an object. The test also keeps the array to at most twice the number of children.
    if (allIndices && maxIndex < 2 * stored.size()) {
        Json array(maxIndex + 1, nullptr);
        for (const auto& [key, child] : stored.items())
            array[*arrayIndex(key)] = render(child);
        return array;
    }
    Json object = Json::object();
    for (const auto& [key, child] : stored.items())
        object.emplace(key, render(child));
    return object;
}

std::string etagOf(const Json& stored)
{
    if (stored.is_null())
        return "null_etag";
    // Object keys are kept sorted, so equal values give equal text whatever order they were
    // written in.
    const std::string text = render(stored).dump();
    boost::uuids::detail::sha1 sha1;
    sha1.process_bytes(text.data(), text.size());
    boost::uuids::detail::sha1::digest_type digest;
    sha1.get_digest(digest);
    std::array<unsigned char, 20> bytes{};
    // Most significant byte first: the word 0xA9993E36 becomes A9 99 3E 36.
    for (std::size_t word = 0; word < 5; ++word)
        for (std::size_t byte = 0; byte < 4; ++byte)
            bytes[word * 4 + byte] = static_cast<unsigned char>(digest[word] >> (24 - 8 * byte));
    return base64(bytes.data(), bytes.size());
}

// A path that leads through a leaf is absent, not an error. The pointer refers into the tree, so a
// later exchange can invalidate it.
const Json* ValueTree::find(const Path& path) const
{
    const Json* node = &m_root;
    for (const auto& key : path) {
        if (!node->is_object())
            return nullptr;
        const auto child = node->find(key);
        if (child == node->end())
            return nullptr;
        node = &*child;
    }
    return node->is_null() ? nullptr : node;
}

Json ValueTree::exchange(const Path& path, Json value)
{
    if (!value.is_null()) {
        Json* node = &m_root;
        for (const auto& key : path) {
            // A leaf on the way gives way to an object: writing /a/b over a = 5 discards the 5,
            // and the value returned is the old one at /a/b, null.
            if (!node->is_object())
                *node = Json::object();
            node = &(*node)[key];
        }
        Json old = std::move(*node);
        *node = std::move(value);
        return old;
    }

    // chain[i] is the node reached after i keys, so chain[depth - 1] is the parent that holds
    // path[depth - 1]. A missing location returns null before anything has changed.
    std::vector<Json*> chain{&m_root};
    for (const auto& key : path) {
        Json* node = chain.back();
        if (!node->is_object())
            return nullptr;
        const auto child = node->find(key);
        if (child == node->end())
            return nullptr;
        chain.push_back(&*child);
    }
    Json old = std::move(*chain.back());
    // Remove the location, then every parent it leaves empty.
    for (std::size_t depth = path.size(); depth > 0; --depth) {
        // If b holds only c, and a also holds d, deleting /a/b/c erases c, then b, and stops at a.
        chain[depth - 1]->erase(path[depth - 1]);
        if (!chain[depth - 1]->empty())
            return old;
    }
    // Reached when the root itself is deleted or has lost its last child; it turns null rather
    // than staying an empty object.
    m_root = nullptr;
    return old;
}

} // namespace quorvel::db
