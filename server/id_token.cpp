/*
 * Builds and checks tokens of three dot-separated parts, namely a fixed header, a JSON payload and
 * an HMAC-SHA256, each in base64url. sign() takes the MAC over the first two parts as encoded
 * text, and verify() recomputes it over that same text as received, before it decodes the header
 * or parses the payload. Both sides share the header constant and the signer's secret, so a change
 * to either turns tokens already handed out into Invalid ones.
 */
#include "id_token.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

namespace quorvel::db {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Compared byte for byte: a token of any other header (another algorithm,
// "none" above all) is not one of ours.
constexpr std::string_view header = R"({"alg":"HS256","typ":"JWT"})";

// The cast cuts toward zero: an expiry at 10.9 s is written as 10, so a token can end up to a
// second earlier than the claims given to sign().
std::int64_t secondsOf(std::chrono::system_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::chrono::system_clock::time_point timeOf(std::int64_t seconds)
{
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

} // namespace

std::string base64UrlEncode(std::string_view bytes)
{
    std::string text;
    // The exact length without padding: 1 byte gives (4 + 2) / 3 = 2 characters, 2 bytes give 3,
    // and 3 bytes give 4.
    text.reserve((bytes.size() * 4 + 2) / 3);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        // Up to three bytes fill 24 bits from the top, with zeros for missing ones; `count` bytes
        // need count + 1 digits. The single byte "M" (0x4D) becomes 0x4D0000, whose first two
        // digits are 19 and 16, hence "TQ".
        unsigned value = 0;
        for (std::size_t j = 0; j < 3; ++j)
            value = value << 8 | (j < count ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        for (std::size_t j = 0; j <= count; ++j)
            text += alphabet[(value >> (18 - 6 * j)) & 0x3f];
    }
    return text;
}

std::optional<std::string> base64UrlDecode(std::string_view text)
{
    // A length of 1 modulo 4 holds no whole byte.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string bytes;
    // Only the low `bits` bits of `value` are still pending. Older ones stay above them and fall
    // off the top as it shifts, which is well defined for an unsigned. "TQ" gives 19 * 64 + 16 =
    // 1232 with 12 bits: 1232 >> 4 is 77, "M", and the 4 bits left are zero.
    unsigned value = 0;
    int bits = 0;
    for (const char c : text) {
        const auto digit = alphabet.find(c);
        // Padding with "=" and white space are refused here too, as they are not in the alphabet.
        if (digit == std::string_view::npos)
            return std::nullopt;
        value = value << 6 | unsigned(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += char((value >> bits) & 0xff);
        }
    }
    // The leftover bits must be zero, so that each token has one spelling.
    if ((value & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return bytes;
}

IdTokenSigner::IdTokenSigner(std::string secret) : m_secret(std::move(secret)) {}

std::string IdTokenSigner::mac(std::string_view signedPart) const
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    // The MAC is raw bytes that may include zeros, so the string is built from `length` (32 for
    // SHA-256) and not up to a terminator.
    HMAC(EVP_sha256(), m_secret.data(), int(m_secret.size()), reinterpret_cast<const unsigned char*>(signedPart.data()),
         signedPart.size(), digest.data(), &length);
    return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::string IdTokenSigner::sign(const IdTokenClaims& claims) const
{
    // Only "sub" is read back by verify(); "user_id" repeats it. dump() throws if the uid or
    // provider is not valid UTF-8.
    const nlohmann::ordered_json payload = {
        {"sub", claims.uid},
        {"user_id", claims.uid},
        {"provider", claims.provider},
        {"iat", secondsOf(claims.issuedAt)},
        {"exp", secondsOf(claims.expiresAt)},
    };
    const std::string signedPart = base64UrlEncode(header) + '.' + base64UrlEncode(payload.dump());
    return signedPart + '.' + base64UrlEncode(mac(signedPart));
}

std::variant<IdTokenClaims, IdTokenRefusal> IdTokenSigner::verify(std::string_view token,
                                                                  std::chrono::system_clock::time_point now) const
{
    const auto lastDot = token.rfind('.');
    if (lastDot == std::string_view::npos)
        return IdTokenRefusal::Invalid;
    const std::string_view signedPart = token.substr(0, lastDot);
    // With more than two dots, the extra one lands in the payload part, where base64UrlDecode()
    // refuses it.
    const auto firstDot = signedPart.find('.');
    const auto signature = base64UrlDecode(token.substr(lastDot + 1));
    const std::string expected = mac(signedPart);
    // The sizes must match before CRYPTO_memcmp, which reads expected.size() bytes from both
    // sides. Its running time does not tell how many bytes agreed.
    if (firstDot == std::string_view::npos || !signature || signature->size() != expected.size() ||
        CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0)
        return IdTokenRefusal::Invalid;
    if (base64UrlDecode(signedPart.substr(0, firstDot)) != header)
        return IdTokenRefusal::Invalid;
    const auto payloadText = base64UrlDecode(signedPart.substr(firstDot + 1));
    if (!payloadText)
        return IdTokenRefusal::Invalid;
    // With exceptions off, a parse error gives a discarded value, which is not an object and so is
    // refused by the next check.
    const auto payload = nlohmann::json::parse(*payloadText, nullptr, false);
    if (!payload.is_object())
        return IdTokenRefusal::Invalid;
    const auto text = [&](const char* name) {
        const auto found = payload.find(name);
        return found != payload.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    const auto seconds = [&](const char* name) -> std::optional<std::int64_t> {
        const auto found = payload.find(name);
        if (found == payload.end() || !found->is_number_integer())
            return std::nullopt;
        return found->get<std::int64_t>();
    };
    // The zeros only fill the struct for now: a missing or non-integer time is refused just below,
    // before it is compared with `now`.
    const IdTokenClaims claims{text("sub"), text("provider"), timeOf(seconds("iat").value_or(0)),
                               timeOf(seconds("exp").value_or(0))};
    if (claims.uid.empty() || claims.provider.empty() || !seconds("iat") || !seconds("exp"))
        return IdTokenRefusal::Invalid;
    // The expiry itself is already too late: with "exp" at 100, 99.9 passes and 100 does not.
    // Expired is reached only after the MAC matched.
    if (now >= claims.expiresAt)
        return IdTokenRefusal::Expired;
    return claims;
}

} // namespace quorvel::db
