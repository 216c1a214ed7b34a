// The ID tokens quorvel-db signs for the users it signs in: what it takes
// back, and what it refuses as forged or expired.
#include "server/id_token.h"

#include <QMessageAuthenticationCode>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace quorvel::db;
using namespace std::chrono_literals;

namespace {

// Signs both the signer's tokens and, by default, the hand-made ones, so a hand-made token is
// refused for what a case changed in it and not for its key.
const std::string secret = "test-secret-9d2k";
// Fixed and in whole seconds: the token carries iat and exp as second counts, so a finer time
// would not come back equal. With the 3600 s added below, exp is 1900003600.
const auto issued = std::chrono::system_clock::time_point(1'900'000'000s);
const IdTokenClaims claims{"uidOfAlice0123456789abcdefgh", "anonymous", issued, issued + 3600s};

QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// A token made without the code under test: header and payload as given,
// signed with Qt's own HMAC.
std::string handMade(const std::string& header, const nlohmann::json& payload, const std::string& key = secret)
{
    // The MAC covers the encoded text with its dot, not the JSON, so this exact string is both
    // signed and sent.
    const QByteArray signedPart =
        base64Url(QByteArray::fromStdString(header)) + '.' + base64Url(QByteArray::fromStdString(payload.dump()));
    const QByteArray mac =
        QMessageAuthenticationCode::hash(signedPart, QByteArray::fromStdString(key), QCryptographicHash::Sha256);
    return QByteArray(signedPart + '.' + base64Url(mac)).toStdString();
}

// Builds the payload from sub, provider, iat and exp, without the user_id that sign() adds. The
// signer has to accept it all the same, so user_id is not needed for verifying.
nlohmann::json payloadOf(const IdTokenClaims& c)
{
    const auto seconds = [](auto time) {
        return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    };
    return {{"sub", c.uid}, {"provider", c.provider}, {"iat", seconds(c.issuedAt)}, {"exp", seconds(c.expiresAt)}};
}

// Compared byte for byte with the header sign() writes, so member order and the lack of spaces
// count.
const std::string hs256 = R"({"alg":"HS256","typ":"JWT"})";

} // namespace

class TestIdToken : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aSignedTokenIsAStandardJwtThatVerifiesBack()
    {
        const IdTokenSigner signer(secret);
        const std::string token = signer.sign(claims);
        // Anyone with the secret checks it as any HS256 JWT: same header,
        // same MAC as Qt computes it.
        const QList<QByteArray> parts = QByteArray::fromStdString(token).split('.');
        // QCOMPARE leaves the function when it fails, so parts[0] to parts[2] are read only once
        // three parts are known to exist.
        QCOMPARE(parts.size(), 3);
        QCOMPARE(QByteArray::fromBase64(parts[0], QByteArray::Base64UrlEncoding).toStdString(), hs256);
        QCOMPARE(parts[2],
                 base64Url(QMessageAuthenticationCode::hash(
                     parts[0] + '.' + parts[1], QByteArray::fromStdString(secret), QCryptographicHash::Sha256)));
        const auto payload =
            nlohmann::json::parse(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding).toStdString());
        QCOMPARE(payload.at("user_id").get<std::string>(), claims.uid);

        // The clock is an argument, so a case picks its own moment; 10 s after issue is well
        // inside the 3600 s lifetime.
        const auto verified = signer.verify(token, issued + 10s);
        QVERIFY(std::holds_alternative<IdTokenClaims>(verified));
        QVERIFY(std::get<IdTokenClaims>(verified) == claims);
        // A hand-made token with the same claims is taken as well.
        QVERIFY(std::holds_alternative<IdTokenClaims>(signer.verify(handMade(hs256, payloadOf(claims)), issued)));
    }

    void refusals()
    {
        const IdTokenSigner signer(secret);
        const std::string good = signer.sign(claims);
        // Cut at the last dot: this part has no dot at its end, while goodSignature keeps its own
        // in front, so the two join without adding one.
        const std::string goodSignedPart = good.substr(0, good.rfind('.'));
        const std::string goodSignature = good.substr(good.rfind('.'));
        auto withoutMember = [](const char* name) {
            nlohmann::json payload = payloadOf(claims);
            payload.erase(name);
            return payload;
        };
        nlohmann::json otherUser = payloadOf(claims);
        otherUser["sub"] = "uidOfMallory";
        const std::string forgedPayload = goodSignedPart.substr(0, goodSignedPart.find('.') + 1) +
                                          base64Url(QByteArray::fromStdString(otherUser.dump())).toStdString() +
                                          goodSignature;
        // Carries a correct HMAC over its own header, so the alg value is left as the reason to
        // refuse it.
        const std::string signedNone = handMade(R"({"alg":"none","typ":"JWT"})", payloadOf(claims));
        // The + 1 keeps the last dot, which leaves three parts with an empty signature rather than
        // two parts.
        const std::string unsignedNone = signedNone.substr(0, signedNone.rfind('.') + 1);
        nlohmann::json textTimes = payloadOf(claims);
        // The right expiry, 1900000000 + 3600, but as a JSON string: the type is wrong, not the
        // time.
        textTimes["exp"] = "1900003600";

        const struct {
            const char* name;
            std::string token;
            std::chrono::system_clock::time_point now;
            IdTokenRefusal expected;
        } cases[] = {
            {"expired at its exp", good, claims.expiresAt, IdTokenRefusal::Expired},
            {"expired long ago", good, claims.expiresAt + 24h, IdTokenRefusal::Expired},
            {"another user's id under the old signature", forgedPayload, issued, IdTokenRefusal::Invalid},
            {"signed with another secret", handMade(hs256, payloadOf(claims), "guessed"), issued,
             IdTokenRefusal::Invalid},
            {"alg none, no signature", unsignedNone, issued, IdTokenRefusal::Invalid},
            {"alg none, signed all the same", signedNone, issued, IdTokenRefusal::Invalid},
            {"signature cut short", good.substr(0, good.size() - 4), issued, IdTokenRefusal::Invalid},
            {"no sub", handMade(hs256, withoutMember("sub")), issued, IdTokenRefusal::Invalid},
            {"no provider", handMade(hs256, withoutMember("provider")), issued, IdTokenRefusal::Invalid},
            {"no exp", handMade(hs256, withoutMember("exp")), issued, IdTokenRefusal::Invalid},
            {"exp as text", handMade(hs256, textTimes), issued, IdTokenRefusal::Invalid},
            {"payload no object", handMade(hs256, nlohmann::json::array({1, 2})), issued, IdTokenRefusal::Invalid},
            {"the access key", "3fVq8-access-key", issued, IdTokenRefusal::Invalid},
            {"empty", "", issued, IdTokenRefusal::Invalid},
            {"dots only", "..", issued, IdTokenRefusal::Invalid},
            {"two parts", goodSignedPart, issued, IdTokenRefusal::Invalid},
        };
        // The alternative is checked before std::get, which would throw on accepted claims; c.name
        // tells which case failed.
        for (const auto& c : cases) {
            const auto verified = signer.verify(c.token, c.now);
            QVERIFY2(std::holds_alternative<IdTokenRefusal>(verified), c.name);
            QVERIFY2(std::get<IdTokenRefusal>(verified) == c.expected, c.name);
        }
        // The second before expiry it is still good.
        QVERIFY(std::holds_alternative<IdTokenClaims>(signer.verify(good, claims.expiresAt - 1s)));
    }

    void base64UrlText()
    {
        // Three bytes make four letters; a shorter rest is cut without padding. "f" is 01100110,
        // split into 011001 and 10 filled up to 100000, letters 25 and 32: Zg. "Zh" would leave
        // 0001 in the filled bits. The bytes fb ff give 62, 63 and 60: -_8.
        const struct {
            std::string bytes;
            std::string text;
        } cases[] = {
            {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xfb\xff", "-_8"},
        };
        for (const auto& c : cases) {
            QCOMPARE(base64UrlEncode(c.bytes), c.text);
            // Wrapped in std::optional so that empty text must decode to a present, empty string
            // and not to no value.
            QCOMPARE(base64UrlDecode(c.text), std::optional(c.bytes));
        }
        // Padding, the other alphabet's letters, a length that holds no whole
        // byte, and leftover bits that are not zero (a second spelling of "f").
        for (const char* text : {"Zg==", "Z+8", "Z/8", "Z", "Zh", "Zm9vY"})
            QVERIFY2(!base64UrlDecode(text), text);
    }
};

QTEST_GUILESS_MAIN(TestIdToken)
#include "test_id_token.moc"
