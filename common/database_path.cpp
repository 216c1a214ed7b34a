/*
 * Checks database keys, cuts paths into them, and escapes or unescapes text for URLs. Path
 * splitting passes each segment through the key check, which in turn needs the UTF-8 check, so a
 * path is accepted only if every key in it is. The functions share no state and report bad input
 * through their return value.
 */
#include "common/database_path.h"

#include <tuple>

namespace quorvel::dbpath {

namespace {

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view text)
{
    // There is no step here because the body advances by the length of each sequence. As an
    // example, E2 82 AC has payload 2 in its lead byte, then grows to 0x82 and 0x20AC, which is
    // above the three-byte minimum of 0x800.
    for (std::size_t i = 0; i < text.size();) {
        const unsigned lead = static_cast<unsigned char>(text[i]);
        // Sequence length, smallest code point it may carry, payload of its lead byte.
        const auto [length, min, code0] = lead < 0x80                    ? std::tuple(1U, 0U, lead)
                                          : lead >= 0xC2 && lead <= 0xDF ? std::tuple(2U, 0x80U, lead & 0x1FU)
                                          : lead >= 0xE0 && lead <= 0xEF ? std::tuple(3U, 0x800U, lead & 0x0FU)
                                          : lead >= 0xF0 && lead <= 0xF4 ? std::tuple(4U, 0x10000U, lead & 0x07U)
                                                                         : std::tuple(0U, 0U, 0U);
        // Length 0 marks a byte that cannot start a sequence. The second test stops a sequence cut
        // off at the end of the text, before the loop below reads past it.
        if (length == 0 || text.size() - i < length)
            return false;
        unsigned code = code0;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3FU);
        }
        // The lead byte alone cannot settle these cases: E0 80 80 decodes to 0, which is overlong,
        // ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace

bool isValidKey(std::string_view key)
{
    if (key.empty() || key.size() > maxKeyBytes || !isUtf8(key))
        return false;
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        // Compared as an unsigned byte, since a plain char may be negative for the bytes of
        // multi-byte characters and would then fall below 0x20.
        if (byte < 0x20 || byte == 0x7F)
            return false;
        switch (c) {
        case '.':
        case '$':
        case '#':
        case '[':
        case ']':
        case '/':
            return false;
        default:
            break;
        }
    }
    return true;
}

std::optional<std::vector<std::string>> splitPath(std::string_view path)
{
    // Measured before the outer slashes are dropped, so they count towards the limit.
    if (path.size() > maxPathBytes)
        return std::nullopt;
    while (path.starts_with('/'))
        path.remove_prefix(1);
    while (path.ends_with('/'))
        path.remove_suffix(1);

    std::vector<std::string> keys;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto key = path.substr(0, slash);
        // The depth is tested before adding, so 31 keys pass and a 32nd is refused. In "a//b" the
        // second key is empty and fails the key check.
        if (!isValidKey(key) || keys.size() == maxDepth)
            return std::nullopt;
        keys.emplace_back(key);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    return keys;
}

std::string percentEncode(std::string_view key)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(key.size());
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        // Spelled out as ASCII ranges so that the result does not depend on the locale. Other
        // bytes are escaped one by one: "é" is C3 A9 in UTF-8 and becomes "%C3%A9".
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    return out;
}

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::optional<std::string> percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" is refused, "%41" gives "A".
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // The decoded byte goes straight to the output and is not scanned again, so "%2541"
        // becomes "%41". It can be any value, even zero, so callers must check the result
        // themselves.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

} // namespace quorvel::dbpath
