/*
 * Checks the two directions between invite text and an Invite: invite::parse turns a text into an
 * Invite or a Problem, and invite::format turns an Invite back into text or gives nothing. All
 * tests but the last walk a table, and describe flattens a parse result into one line so that
 * expected and actual outcomes compare as text. What format writes is fed to parse again, so the
 * two have to change together. Pins are checked on their own through normalizedPin, and the room
 * codes of FirebaseRoomService are put through parse to hold both sides to one code format.
 */
#include "common/invite.h"
#include "data/services/firebase_room_service.h"

#include <QTest>
#include <QUrl>

using namespace quorvel;
using invite::Invite;
using invite::Problem;

namespace {

// One line for either outcome, so a failed comparison prints something readable. Host, port and
// tls show through databaseUrl(); after it come key, code and pin, and signin last when set. A
// field added to Invite has to be added here, or the tests below would not notice it being lost.
QByteArray describe(const std::variant<Invite, Problem>& result)
{
    if (const auto* problem = std::get_if<Problem>(&result))
        return "problem " + QByteArray::number(int(*problem));
    const auto& i = std::get<Invite>(result);
    return QByteArray::fromStdString(i.databaseUrl() + " key=" + i.key + " code=" + i.code + " pin=" + i.pin +
                                     (i.signIn ? " signin" : ""));
}

// 32 bytes as 64 lower-case hex digits, the form an Invite holds: parse brings both spellings to
// it.
const std::string pin = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string opensslPin =
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";

} // namespace

class TestInvite : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What each text reaches: the database URL, the key and the room code, or
    // why it is refused.
    void parsing()
    {
        // Expected Invites are filled by position: host, port, tls, key, code, pin, signIn.
        // Without a port, plain http gets 8914 and tls gets 443, but a written port stays: the
        // pinned invite with :8914 keeps it. Host and code may come in either case, and k7qx2m is
        // read as K7QX2M. The order of checks shows too: a key of 1025 letters is a Key problem,
        // but with 2100 the whole text is already refused as NotAnInvite.
        const struct {
            std::string text;
            // Which Problem comes back matters as much as the refusal: signin=anonymous without a
            // key counts as Key, while an unknown signin value counts as Parameter.
            std::variant<Invite, Problem> expected;
        } cases[] = {
            // Good ones.
            {"quorvel://192.168.1.20:8914/K7QX2M?key=abc", Invite{"192.168.1.20", 8914, false, "abc", "K7QX2M"}},
            {"quorvel://192.168.1.20/K7QX2M?key=abc", Invite{"192.168.1.20", 8914, false, "abc", "K7QX2M"}},
            {"  QUORVEL://Party.Example.org:9000/k7qx2m?key=abc\n",
             Invite{"party.example.org", 9000, false, "abc", "K7QX2M"}},
            {"quorvel://192.168.1.20:8914?key=abc", Invite{"192.168.1.20", 8914, false, "abc", ""}},
            {"quorvel://192.168.1.20:8914/?key=abc", Invite{"192.168.1.20", 8914, false, "abc", ""}},
            {"quorvel://localhost", Invite{"localhost", 8914, false, "", ""}},
            {"quorvel://[::1]:8914/K7QX2M?key=abc", Invite{"::1", 8914, false, "abc", "K7QX2M"}},
            {"quorvel://[FE80::1:2]/K7QX2M", Invite{"fe80::1:2", 8914, false, "", "K7QX2M"}},
            {"quorvel://[::ffff:10.0.0.1]", Invite{"::ffff:10.0.0.1", 8914, false, "", ""}},
            {"quorvel://[1:2:3:4:5:6:7:8]", Invite{"1:2:3:4:5:6:7:8", 8914, false, "", ""}},
            // A hosted database is https, on 443 unless told otherwise.
            {"quorvel://my-party-default-rtdb.europe-west1.firebasedatabase.app/K7QX2M?key=AIzaSy_x-1",
             Invite{"my-party-default-rtdb.europe-west1.firebasedatabase.app", 443, true, "AIzaSy_x-1", "K7QX2M"}},
            {"quorvel://my-party.firebaseio.com?key=k", Invite{"my-party.firebaseio.com", 443, true, "k", ""}},
            // A name that only ends like a hosted domain is not one.
            {"quorvel://evilfirebaseio.com?key=k", Invite{"evilfirebaseio.com", 8914, false, "k", ""}},
            {"quorvel://db.example.org/K7QX2M?key=k&tls=system", Invite{"db.example.org", 443, true, "k", "K7QX2M"}},
            {"quorvel://db.example.org?tls=system&key=k", Invite{"db.example.org", 443, true, "k", ""}},
            // A pinned certificate: https, the pin as openssl prints it or plain.
            {"quorvel://192.168.1.20/K7QX2M?key=abc&tls=sha256:" + opensslPin,
             Invite{"192.168.1.20", 443, true, "abc", "K7QX2M", pin}},
            {"quorvel://192.168.1.20:8914?tls=sha256:" + pin + "&key=abc",
             Invite{"192.168.1.20", 8914, true, "abc", "", pin}},
            // Keys with characters that mean something in a URL, escaped or not.
            {"quorvel://h?key=a%2Bb%2F%3D%26c", Invite{"h", 8914, false, "a+b/=&c", ""}},
            {"quorvel://h?key=a+b/c=", Invite{"h", 8914, false, "a+b/c=", ""}},
            // Told to sign in with the key, in any order of the parameters;
            // without it an invite is read as it always was.
            {"quorvel://192.168.1.20/K7QX2M?key=abc&signin=anonymous",
             Invite{"192.168.1.20", 8914, false, "abc", "K7QX2M", "", true}},
            {"quorvel://192.168.1.20?signin=anonymous&tls=sha256:" + pin + "&key=abc",
             Invite{"192.168.1.20", 443, true, "abc", "", pin, true}},

            // Not an invite.
            {"", Problem::NotAnInvite},
            {"K7QX2M", Problem::NotAnInvite},
            {"http://192.168.1.20:8914/K7QX2M?key=abc", Problem::NotAnInvite},
            {"quorvel:192.168.1.20/K7QX2M", Problem::NotAnInvite},
            {"quorvel://h?key=" + std::string(2100, 'k'), Problem::NotAnInvite},
            // Hosts.
            {"quorvel://", Problem::Host},
            {"quorvel://:8914/K7QX2M", Problem::Host},
            {"quorvel://user:pw@h/K7QX2M", Problem::Host},
            {"quorvel://h_x/K7QX2M", Problem::Host},
            {"quorvel://-h/K7QX2M", Problem::Host},
            {"quorvel://h..x/K7QX2M", Problem::Host},
            {"quorvel://h%2Ex/K7QX2M", Problem::Host},
            {"quorvel://300.1.1.1/K7QX2M", Problem::Host},
            {"quorvel://010.0.0.1/K7QX2M", Problem::Host},
            {"quorvel://1.2.3/K7QX2M", Problem::Host},
            {"quorvel://::1/K7QX2M", Problem::Host},
            {"quorvel://[::1/K7QX2M", Problem::Host},
            {"quorvel://[::1]x/K7QX2M", Problem::Host},
            {"quorvel://[1::2::3]/K7QX2M", Problem::Host},
            {"quorvel://[1:2:3:4:5:6:7:8:9]/K7QX2M", Problem::Host},
            {"quorvel://[fe80::1%25eth0]/K7QX2M", Problem::Host},
            {"quorvel://[12345::1]/K7QX2M", Problem::Host},
            // Ports.
            {"quorvel://h:0/K7QX2M", Problem::Port},
            {"quorvel://h:65536/K7QX2M", Problem::Port},
            {"quorvel://h:/K7QX2M", Problem::Port},
            {"quorvel://h:08914/K7QX2M", Problem::Port},
            {"quorvel://h:+80/K7QX2M", Problem::Port},
            {"quorvel://h:80x/K7QX2M", Problem::Port},
            {"quorvel://h:99999999999999999999/K7QX2M", Problem::Port},
            {"quorvel://[::1]:/K7QX2M", Problem::Port},
            // Codes, and paths that try to be more than one.
            {"quorvel://h/K7QX2", Problem::Code},
            {"quorvel://h/K7QX2MM", Problem::Code},
            {"quorvel://h/K7QX2O", Problem::Code},
            {"quorvel://h/K7QX21", Problem::Code},
            {"quorvel://h/K7QX2M/", Problem::Code},
            {"quorvel://h/../x", Problem::Code},
            {"quorvel://h/K7QX2M/../../etc", Problem::Code},
            {"quorvel://h/K7%2FX2M", Problem::Code},
            {"quorvel://h/%4B7QX2M", Problem::Code},
            {"quorvel://h//K7QX2M", Problem::Code},
            // Keys.
            {"quorvel://h?key=", Problem::Key},
            {"quorvel://h?key=a%20b", Problem::Key},
            {"quorvel://h?key=a%0Ab", Problem::Key},
            {"quorvel://h?key=a%00b", Problem::Key},
            {"quorvel://h?key=%C3%A9", Problem::Key},
            {"quorvel://h?key=a%2", Problem::Key},
            {"quorvel://h?key=a%zz", Problem::Key},
            {"quorvel://h?key=" + std::string(1025, 'k'), Problem::Key},
            // Parameters this version does not know are refused, not skipped.
            {"quorvel://h?key=a&key=b", Problem::Parameter},
            {"quorvel://h?key=a&room=K7QX2M", Problem::Parameter},
            {"quorvel://h?key=a&tls=sha256:00ff", Problem::Parameter},
            {"quorvel://h?tls=sha256:" + pin + "&tls=system", Problem::Parameter},
            {"quorvel://h?tls=sha1:" + pin, Problem::Parameter},
            {"quorvel://h?tls=" + pin, Problem::Parameter},
            {"quorvel://h?tls=", Problem::Parameter},
            {"quorvel://h?key", Problem::Parameter},
            {"quorvel://h?key=a&", Problem::Parameter},
            {"quorvel://h/K7QX2M?key=a#frag", Problem::Parameter},
            // Signing in: one way only, once, and never without a key.
            {"quorvel://h?key=a&signin=password", Problem::Parameter},
            {"quorvel://h?key=a&signin=Anonymous", Problem::Parameter},
            {"quorvel://h?key=a&signin=", Problem::Parameter},
            {"quorvel://h?key=a&signin", Problem::Parameter},
            {"quorvel://h?key=a&signin=anonymous&signin=anonymous", Problem::Parameter},
            {"quorvel://h/K7QX2M?signin=anonymous", Problem::Key},
        };
        // Both sides pass through describe, so an Invite where a Problem was expected fails with
        // both texts shown instead of throwing.
        for (const auto& c : cases)
            QCOMPARE(describe(invite::parse(c.text)), describe(c.expected));
    }

    // Every invite this version writes reads back as itself, and is the text
    // people are shown.
    void formatting()
    {
        // format leaves out what parse fills in alike: port 443 with tls, and tls=system for a
        // firebaseio.com host. It spells out a plain port, even 8914, and puts the parameters in
        // the order key, tls, signin. Two of the rows without text show why: x.firebaseio.com on
        // 80 without tls would be read as https, and a pin without tls would come back with tls
        // on.
        const struct {
            Invite invite;
            std::optional<std::string> text;
        } cases[] = {
            {{"192.168.1.20", 8914, false, "abc", "K7QX2M"}, "quorvel://192.168.1.20:8914/K7QX2M?key=abc"},
            {{"192.168.1.20", 9000, false, "abc", ""}, "quorvel://192.168.1.20:9000?key=abc"},
            {{"::1", 8914, false, "", "K7QX2M"}, "quorvel://[::1]:8914/K7QX2M"},
            {{"fe80::1", 80, false, "k+/=", ""}, "quorvel://[fe80::1]:80?key=k%2B%2F%3D"},
            {{"x.firebaseio.com", 443, true, "AIza", "K7QX2M"}, "quorvel://x.firebaseio.com/K7QX2M?key=AIza"},
            {{"db.example.org", 8443, true, "k", ""}, "quorvel://db.example.org:8443?key=k&tls=system"},
            {{"db.example.org", 443, true, "", ""}, "quorvel://db.example.org?tls=system"},
            {{"10.0.0.2", 8914, true, "k", "", pin}, "quorvel://10.0.0.2:8914?key=k&tls=sha256:" + pin},
            {{"x.firebaseio.com", 443, true, "", "", pin}, "quorvel://x.firebaseio.com?tls=sha256:" + pin},
            {{"10.0.0.2", 8914, true, "k", "", pin, true},
             "quorvel://10.0.0.2:8914?key=k&tls=sha256:" + pin + "&signin=anonymous"},
            {{"10.0.0.2", 8914, false, "k", "K7QX2M", "", true},
             "quorvel://10.0.0.2:8914/K7QX2M?key=k&signin=anonymous"},
            // What could not be read back is never written.
            {{"x.firebaseio.com", 80, false, "AIza", ""}, std::nullopt},
            {{"h", 8914, false, "a b", ""}, std::nullopt},
            {{"h", 8914, false, "k", "K7QX2O"}, std::nullopt},
            {{"h/x", 8914, false, "k", ""}, std::nullopt},
            {{"h", 0, false, "k", ""}, std::nullopt},
            {{"h", 8914, false, "k", "", pin}, std::nullopt},
            {{"h", 8914, true, "k", "", opensslPin}, std::nullopt},
            {{"h", 8914, false, "", "K7QX2M", "", true}, std::nullopt},
        };
        for (const auto& c : cases) {
            const std::optional<std::string> text = invite::format(c.invite);
            // (none) stands for a refusal on both sides; no row expects that text, so a refusal
            // cannot pass for a written invite.
            QCOMPARE(QByteArray::fromStdString(text.value_or("(none)")),
                     QByteArray::fromStdString(c.text.value_or("(none)")));
            // The way back is tried only for texts that were written. It compares through
            // describe, so a pin, key or signIn lost on the way shows up here.
            if (text)
                QCOMPARE(describe(invite::parse(*text)), describe(c.invite));
        }
    }

    // The database URL goes to the invite's port: only the URL scheme's own
    // default port is left out of it.
    void theDatabaseUrlReachesTheInvitesPort()
    {
        // The default port belongs to the scheme: 443 disappears with tls but stays without it,
        // where leaving it out would lead to 80. An IPv6 host needs its brackets, or the port
        // after it could not be told from the address.
        const struct {
            Invite invite;
            std::string url;
        } cases[] = {
            {{"127.0.0.1", 8914, false, "", "XE3U2X"}, "http://127.0.0.1:8914"},
            {{"h", 80, false, "", ""}, "http://h"},
            {{"h", 443, false, "", ""}, "http://h:443"},
            {{"h", 443, true, "", ""}, "https://h"},
            {{"h", 8914, true, "", ""}, "https://h:8914"},
            {{"fd00::20", 9000, false, "", ""}, "http://[fd00::20]:9000"},
        };
        for (const auto& c : cases) {
            const QString url = QString::fromStdString(c.invite.databaseUrl());
            QCOMPARE(url, QString::fromStdString(c.url));
            // port() answers its argument when the URL names no port: host h on 80 gives a URL
            // without one, so 80 comes back and equals the invite's port. The cast is there
            // because QCOMPARE wants both sides of one type.
            QCOMPARE(QUrl(url).port(c.invite.tls ? 443 : 80), int(c.invite.port));
            // And so does the database URL of the invite written for it.
            const auto reread = invite::parse(invite::format(c.invite).value_or(std::string()));
            // If format refused, parse got an empty text, answered NotAnInvite, and the test stops
            // here before std::get would throw.
            QVERIFY(std::holds_alternative<Invite>(reread));
            QCOMPARE(QString::fromStdString(std::get<Invite>(reread).databaseUrl()), url);
        }
    }

    // A fingerprint as people copy it, or why it is none.
    void pins()
    {
        std::string misplacedColon = opensslPin;
        // Swapping these two turns 00:11 into 001:1. Length and characters stay the same, so only
        // a check of where the colons stand can refuse it.
        std::swap(misplacedColon[2], misplacedColon[3]);
        // Among the refused rows, substr(2) leaves 62 digits, adding 00 makes 66, substr(3) leaves
        // 31 pairs, and 63 zeros with a g have the right length but a letter that is no hex digit.
        // Upper and mixed case are brought to lower case.
        const struct {
            std::string text;
            std::optional<std::string> expected;
        } cases[] = {
            {pin, pin},
            {opensslPin, pin},
            {"00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff", pin},
            {pin.substr(2), std::nullopt},
            {pin + "00", std::nullopt},
            {opensslPin.substr(3), std::nullopt},
            {misplacedColon, std::nullopt},
            {std::string(63, '0') + "g", std::nullopt},
            {"", std::nullopt},
        };
        for (const auto& c : cases)
            QCOMPARE(QByteArray::fromStdString(invite::normalizedPin(c.text).value_or("(none)")),
                     QByteArray::fromStdString(c.expected.value_or("(none)")));
    }

    // The codes rooms are given are the codes invites carry.
    void everyRoomCodeFitsAnInvite()
    {
        // One code could happen to miss a character that parse refuses, so two hundred are tried.
        // A pass speaks for the codes drawn, not for the whole alphabet.
        for (int i = 0; i < 200; ++i) {
            const std::string code = FirebaseRoomService::_generateCode().toStdString();
            const auto parsed = invite::parse("quorvel://h/" + code);
            QVERIFY2(std::holds_alternative<Invite>(parsed), code.c_str());
            // parse turns small letters into capitals, so equality also means the code was handed
            // out in the form parse returns.
            QCOMPARE(QByteArray::fromStdString(std::get<Invite>(parsed).code), QByteArray::fromStdString(code));
        }
    }
};

// Runs the tests under a QCoreApplication, without a display. The moc file is included because the
// Q_OBJECT class sits in a .cpp file.
QTEST_GUILESS_MAIN(TestInvite)
#include "test_invite.moc"
