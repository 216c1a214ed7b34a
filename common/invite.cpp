/*
 * Reads an invite link into an Invite and writes an Invite back as a link. Reading cuts the text
 * into authority, path and query, checks each piece with the small predicates, and stops at the
 * first Problem. The transport is settled before the port, because the default port depends on it.
 * Writing applies the same host, code, key and pin checks and gives nothing for an invite that
 * breaks them. Pins are held in one normal form, so the two directions agree on them.
 */
#include "common/invite.h"

#include "common/database_path.h"
#include "common/hosted_database.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>

namespace quorvel::invite {

namespace {

// Counts the bytes of the decoded key, so percent escapes in the link may make its text up to
// three times longer. It is separate from the 768-byte limit on database keys in dbpath.
constexpr std::size_t maxKeyBytes = 1024;
constexpr std::string_view pinPrefix = "sha256:";
constexpr std::string_view anonymousSignIn = "anonymous";
// A SHA-256 digest is 32 bytes, two hexadecimal digits each.
constexpr std::size_t pinDigits = 64;
constexpr std::uint16_t httpPort = 80;
constexpr std::uint16_t httpsPort = 443;

std::string lowered(std::string_view text)
{
    std::string lower(text);
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7f can become.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower;
}

bool isDigits(std::string_view text)
{
    // all_of is true for an empty range, so emptiness is refused separately. Callers lean on that:
    // isIpv4 rejects "1..2.3" through it, and portNumber may then read text[0].
    return !text.empty() && std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Four dotted decimal numbers of 0 to 255, without leading zeros (which some
// resolvers read as octal).
bool isIpv4(std::string_view text)
{
    int parts = 0;
    while (true) {
        const auto dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        // Three digits at most also keeps the conversion below from overflowing. "0" passes, "01"
        // does not.
        if (!isDigits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0'))
            return false;
        int value = 0;
        std::from_chars(part.data(), part.data() + part.size(), value);
        // The range check is still needed, since 256 to 999 fit in three digits. Counting here
        // ends "1.2.3.4.5" at its fifth part, while "1.2.3" ends with parts at 3 and fails the
        // check below.
        if (value > 255 || ++parts > 4)
            return false;
        if (dot == std::string_view::npos)
            return parts == 4;
        text.remove_prefix(dot + 1);
    }
}

// Groups of 1 to 4 hexadecimal digits, at most one "::", an IPv4 address in
// place of the last two groups; no zone.
bool isIpv6(std::string_view text)
{
    // The second search starts one character on, not two, so that ":::" counts as two overlapping
    // gaps and is refused.
    const auto gap = text.find("::");
    if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos)
        return false;
    // Counts the groups on one side of the gap, or gives nothing if one is malformed. An empty
    // side is zero groups, which lets "::1" and "1::" through.
    const auto countGroups = [](std::string_view side, bool last) -> std::optional<int> {
        if (side.empty())
            return 0;
        int groups = 0;
        while (true) {
            const auto colon = side.find(':');
            const std::string_view group = side.substr(0, colon);
            if (colon == std::string_view::npos && last && isIpv4(group))
                return groups + 2;
            if (group.empty() || group.size() > 4 ||
                !std::ranges::all_of(group, [](unsigned char c) { return std::isxdigit(c) != 0; }))
                return std::nullopt;
            ++groups;
            if (colon == std::string_view::npos)
                return groups;
            side.remove_prefix(colon + 1);
        }
    };
    if (gap == std::string_view::npos) {
        const auto groups = countGroups(text, true);
        return groups && *groups == 8;
    }
    const auto before = countGroups(text.substr(0, gap), false);
    const auto after = countGroups(text.substr(gap + 2), true);
    // The gap must stand for at least one group, so at most 7 of the 8 may be written out:
    // "1:2:3:4:5:6:7::" passes, with an eighth group it fails.
    return before && after && *before + *after <= 7;
}

// Labels of letters, digits and inner hyphens; all-numeric names must be IPv4.
bool isHostName(std::string_view text)
{
    if (text.empty() || text.size() > 253)
        return false;
    bool numeric = true;
    std::string_view rest = text;
    while (true) {
        const auto dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        // An empty label also rules out a trailing dot, as in "example.com.".
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            !std::ranges::all_of(label, [](unsigned char c) { return std::isalnum(c) != 0 || c == '-'; }))
            return false;
        numeric = numeric && isDigits(label);
        if (dot == std::string_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    // "1.2.3" is all digits and no IPv4 address, so it is refused; "1.2.3.com" has one label with
    // letters and passes.
    return !numeric || isIpv4(text);
}

bool isHost(std::string_view host)
{
    // A host is held without brackets, so a colon can only mean IPv6: a host name or IPv4 address
    // has none.
    return host.find(':') != std::string_view::npos ? isIpv6(host) : isHostName(host);
}

bool isRoomCode(std::string_view code)
{
    // The match is exact in letter case. parse upper-cases what was typed first; format passes the
    // code as it stands.
    return code.size() == roomCodeLength &&
           std::ranges::all_of(code, [](char c) { return roomCodeAlphabet.find(c) != std::string_view::npos; });
}

// Visible ASCII only: what key files and the hosted service's keys hold, and
// nothing that could pass for a separator once decoded.
bool isKey(std::string_view key)
{
    return !key.empty() && key.size() <= maxKeyBytes &&
           std::ranges::all_of(key, [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

std::string_view trimmed(std::string_view text)
{
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<std::uint16_t> portNumber(std::string_view text)
{
    // Refusing a leading zero also refuses port "0". Five digits reach 99999, which fits the
    // unsigned value, so 65536 and up are left to the range check below.
    if (!isDigits(text) || text.size() > 5 || text[0] == '0')
        return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value == 0 || value > 65535)
        return std::nullopt;
    return std::uint16_t(value);
}

// Reads the query into `invite`; the scheme follows from `tls` afterwards.
std::optional<Problem> readQuery(std::string_view query, Invite& invite)
{
    bool seenKey = false;
    bool seenTls = false;
    bool seenSignIn = false;
    bool more = !query.empty();
    while (more) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // A trailing "&" leaves more true with an empty query, so the next round sees an empty
        // pair without "=" and fails. An entirely empty query, as after a lone "?", is accepted.
        more = amp != std::string_view::npos;
        query = more ? query.substr(amp + 1) : std::string_view();
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos)
            return Problem::Parameter;
        const std::string_view name = pair.substr(0, equals);
        // Decoding comes after the cuts at "&" and "=", so an escaped %26 or %3D stays part of the
        // value. Names are compared undecoded.
        const std::optional<std::string> value = dbpath::percentDecode(pair.substr(equals + 1));
        if (name == "key") {
            if (seenKey)
                return Problem::Parameter;
            seenKey = true;
            if (!value || !isKey(*value))
                return Problem::Key;
            invite.key = *value;
        } else if (name == "tls") {
            if (seenTls || !value)
                return Problem::Parameter;
            seenTls = true;
            invite.tls = true;
            // "system" leaves the pin empty: TLS is on, with no particular certificate named.
            if (*value == "system")
                continue;
            const std::optional<std::string> pin =
                value->starts_with(pinPrefix) ? normalizedPin(std::string_view(*value).substr(pinPrefix.size()))
                                              : std::nullopt;
            if (!pin)
                return Problem::Parameter;
            invite.pin = *pin;
        } else if (name == "signin") {
            // One way to sign in for now; another would mean another way for
            // the key to travel, which this version must not guess.
            if (seenSignIn || value != anonymousSignIn)
                return Problem::Parameter;
            seenSignIn = true;
            invite.signIn = true;
        } else {
            return Problem::Parameter;
        }
    }
    // Checked after the loop because the parameters may come in any order: "signin" may stand
    // before "key".
    if (invite.signIn && invite.key.empty())
        return Problem::Key;
    return std::nullopt;
}

} // namespace

// Gives the pin as 64 lower-case digits without colons, or nothing. Its own output passes through
// unchanged, which format uses to recognise a normal pin.
std::optional<std::string> normalizedPin(std::string_view text)
{
    // With colons, they stand between every two digits, as openssl writes them.
    const bool colons = text.find(':') != std::string_view::npos;
    // With colons the length is 64 / 2 * 3 - 1 = 95: 32 pairs of digits and 31 colons between
    // them.
    if (text.size() != (colons ? pinDigits / 2 * 3 - 1 : pinDigits))
        return std::nullopt;
    std::string pin;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Each pair and its colon take three characters, so colons belong at 2, 5, 8 and so on up
        // to 92. A colon elsewhere fails the digit test in the next branch.
        if (colons && i % 3 == 2) {
            if (c != ':')
                return std::nullopt;
        } else if (std::isxdigit(c) == 0) {
            return std::nullopt;
        } else {
            pin += char(std::tolower(c));
        }
    }
    return pin;
}

std::string Invite::authority(bool withPort) const
{
    // The brackets keep the address's own colons apart from the one before the port.
    const bool ipv6 = host.find(':') != std::string::npos;
    std::string text = ipv6 ? '[' + host + ']' : host;
    if (withPort)
        text += ':' + std::to_string(port);
    return text;
}

std::string Invite::databaseUrl() const
{
    // The URL's own default ports (80, 443), not the invite's: an http URL
    // without a port goes to 80, never to quorvel-db's 8914.
    return (tls ? "https://" : "http://") + authority(port != (tls ? httpsPort : httpPort));
}

// When several things are wrong, the first check to fail decides the Problem: prefix, fragment,
// user info, host, room code, query, then port.
std::variant<Invite, Problem> parse(std::string_view text)
{
    text = trimmed(text);
    const std::string prefix = std::string(scheme) + "://";
    if (text.size() > maxTextBytes || text.size() < prefix.size() || lowered(text.substr(0, prefix.size())) != prefix)
        return Problem::NotAnInvite;
    text.remove_prefix(prefix.size());
    if (text.find('#') != std::string_view::npos)
        return Problem::Parameter;

    // The query is cut off before the path is looked for, so a "/" inside a parameter, as in
    // "host?key=a/b", is not taken for the start of the room code.
    const auto queryStart = text.find('?');
    const std::string_view query =
        queryStart == std::string_view::npos ? std::string_view() : text.substr(queryStart + 1);
    text = text.substr(0, queryStart);
    const auto pathStart = text.find('/');
    const std::string_view authority = text.substr(0, pathStart);
    const std::string_view path = pathStart == std::string_view::npos ? std::string_view() : text.substr(pathStart + 1);

    // User info ("name:password@") has no place in an invite.
    if (authority.find('@') != std::string_view::npos)
        return Problem::Host;

    Invite invite;
    std::string_view portText;
    bool hasPort = false;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return Problem::Host;
        invite.host = lowered(authority.substr(1, close - 1));
        if (!isIpv6(invite.host))
            return Problem::Host;
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return Problem::Host;
        // A colon with nothing after it still counts as a port, so "[::1]:" fails as Problem::Port
        // instead of getting the default.
        hasPort = !after.empty();
        portText = hasPort ? after.substr(1) : std::string_view();
    } else {
        // An IPv6 address without brackets is cut at its first colon here, and so fails either as
        // a host or, with colons left over, as a port.
        const auto colon = authority.find(':');
        invite.host = lowered(authority.substr(0, colon));
        if (!isHostName(invite.host))
            return Problem::Host;
        hasPort = colon != std::string_view::npos;
        portText = hasPort ? authority.substr(colon + 1) : std::string_view();
    }

    std::string code;
    std::ranges::transform(path, std::back_inserter(code), [](unsigned char c) { return char(std::toupper(c)); });
    // No path and a lone "/" both leave the code empty, which is allowed: the invite then names a
    // database but no room.
    if (!code.empty() && !isRoomCode(code))
        return Problem::Code;
    invite.code = code;

    if (const std::optional<Problem> problem = readQuery(query, invite))
        return *problem;
    // A hosted database gets TLS without a "tls" parameter. This needs the lower-cased host and
    // the query already read, and must come before the default port is picked.
    invite.tls = invite.tls || isHostedDatabaseHost(invite.host);

    if (hasPort) {
        const std::optional<std::uint16_t> port = portNumber(portText);
        if (!port)
            return Problem::Port;
        invite.port = *port;
    } else {
        invite.port = invite.tls ? tlsDefaultPort : plainDefaultPort;
    }
    return invite;
}

// Gives nothing for an invite that parse would refuse or read back differently, such as a hosted
// database without TLS or a pin that is not in normal form.
std::optional<std::string> format(const Invite& invite)
{
    const bool hosted = isHostedDatabaseHost(invite.host);
    if (!isHost(invite.host) || invite.port == 0 || (!invite.code.empty() && !isRoomCode(invite.code)) ||
        (!invite.key.empty() && !isKey(invite.key)) || (hosted && !invite.tls) ||
        (!invite.pin.empty() && (!invite.tls || normalizedPin(invite.pin) != invite.pin)) ||
        (invite.signIn && invite.key.empty()))
        return std::nullopt;
    // Only https on 443 goes without its port: an invite's own default over
    // http (8914) is not the one a reader of the address would assume.
    std::string text = std::string(scheme) + "://" + invite.authority(!invite.tls || invite.port != tlsDefaultPort);
    if (!invite.code.empty())
        text += '/' + invite.code;
    char separator = '?';
    if (!invite.key.empty()) {
        // Encoding keeps a "&", "#" or "%" in the key from ending the parameter or being decoded
        // as something else.
        text += separator + std::string("key=") + dbpath::percentEncode(invite.key);
        separator = '&';
    }
    // A pin already implies TLS, and so does a hosted domain, so "tls=system" is written only when
    // neither tells parse to turn it on.
    if (!invite.pin.empty())
        text += separator + std::string("tls=") + std::string(pinPrefix) + invite.pin;
    else if (invite.tls && !hosted)
        text += separator + std::string("tls=system");
    // The fixed "&" is right because signing in requires a key, checked above, so "?key=" has
    // already been written.
    if (invite.signIn)
        text += "&signin=" + std::string(anonymousSignIn);
    return text;
}

} // namespace quorvel::invite
