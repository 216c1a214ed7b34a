// The headless participant's lines: commands read from standard input, and
// events written to standard output.
#include "presentation/headless/headless_protocol.h"

#include <QTest>

#include <optional>

using namespace quorvel;
using namespace std::chrono;

using Kind = HeadlessCommand::Kind;

// Checks the line protocol in both directions: JSON command lines go through parseHeadlessCommand,
// and events come back as bytes from headlessEventLine. The parser returns a variant that holds
// either a HeadlessCommand or a QString with the reason for refusal, in French. The parsing slots
// walk a table of lines and use std::get_if to ask for the alternative the row expects, which
// gives a null pointer when the parser chose the other one. The slots share no state, so they can
// run in any order or alone.
class TestHeadlessProtocol : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every row compares kind, position and text, so a row that leaves the last two as {} also
    // requires the parser to leave them at 0 ms and empty. A null QString equals an empty one
    // here, so the empty "say" row cannot tell the two apart.
    void commandsAreRead()
    {
        // The toggle row shows that surrounding spaces and unknown members such as "extra" are
        // tolerated. For the rounding row, 1.0009 s is 1000.9 ms, which must give 1001 and not
        // 1000. A seek to 0 is valid, and so is a "say" with empty text.
        const struct {
            QByteArray line;
            Kind kind;
            milliseconds position;
            QString text;
        } cases[] = {
            {R"({"command":"play"})", Kind::Play, {}, {}},
            {R"({"command":"pause"})", Kind::Pause, {}, {}},
            {R"( {"command" : "toggle", "extra": [1, 2]} )", Kind::Toggle, {}, {}},
            {R"({"command":"status"})", Kind::Status, {}, {}},
            {R"({"command":"leave"})", Kind::Leave, {}, {}},
            {R"({"command":"seek","seconds":12.5})", Kind::Seek, 12'500ms, {}},
            {R"({"command":"seek","seconds":0})", Kind::Seek, 0ms, {}},
            // Rounded to the nearest millisecond, not truncated below it.
            {R"({"command":"seek","seconds":1.0009})", Kind::Seek, 1'001ms, {}},
            {R"({"command":"say","text":"Ça commence ! 🎬"})", Kind::Say, {}, QStringLiteral("Ça commence ! 🎬")},
            {R"({"command":"say","text":""})", Kind::Say, {}, QString()},
            {R"({"command":"queue","file":"Épisode 2.mkv"})", Kind::Queue, {}, QStringLiteral("Épisode 2.mkv")},
            {R"({"command":"next"})", Kind::Next, {}, {}},
        };
        for (const auto& c : cases) {
            const auto parsed = parseHeadlessCommand(c.line);
            const auto* command = std::get_if<HeadlessCommand>(&parsed);
            // QVERIFY2 leaves the slot on failure, so the dereferences below never see a null
            // pointer. The rows have no names of their own, so the raw line serves as the message
            // that tells which one failed.
            QVERIFY2(command, c.line.constData());
            QCOMPARE(command->kind, c.kind);
            QCOMPARE(command->position, c.position);
            QCOMPARE(command->text, c.text);
        }
    }

    // The optional in each row picks the expected outcome: a value means a speed command, nullopt
    // means the refusal text. Both bounds are inclusive, and 0.49 or 2.01 is refused rather than
    // clamped to the nearest bound. A quoted number is not converted.
    void speedsAreReadWithinTheRoomsRange()
    {
        // The refusal is compared word for word, so rewording it in the parser means changing it
        // here too. A missing, null, mistyped or out-of-range value all give this same sentence.
        const QString badSpeed = QStringLiteral("« speed » attend « value », un nombre de 0,5 à 2.");
        const struct {
            QByteArray line;
            std::optional<double> speed;
        } cases[] = {
            {R"({"command":"speed","value":1.5})", 1.5},
            {R"({"command":"speed","value":0.5})", 0.5},
            {R"({"command":"speed","value":2})", 2.0},
            {R"({"command":"speed","value":1})", 1.0},
            // To the hundredth, as the room holds it.
            {R"({"command":"speed","value":1.3333})", 1.33},
            {R"({"command":"speed","value":0.49})", std::nullopt},
            {R"({"command":"speed","value":2.01})", std::nullopt},
            {R"({"command":"speed","value":"1.5"})", std::nullopt},
            {R"({"command":"speed"})", std::nullopt},
            {R"({"command":"speed","value":null})", std::nullopt},
        };
        for (const auto& c : cases) {
            const auto parsed = parseHeadlessCommand(c.line);
            if (c.speed) {
                const auto* command = std::get_if<HeadlessCommand>(&parsed);
                // The pointer is tested first, so kind is only read when a command is there.
                QVERIFY2(command && command->kind == Kind::Speed, c.line.constData());
                // QCOMPARE on doubles allows a tiny relative error, so 1.3333 rounded to 1.33 need
                // not match the literal bit for bit.
                QCOMPARE(command->speed, *c.speed);
            } else {
                const auto* reason = std::get_if<QString>(&parsed);
                QVERIFY2(reason, c.line.constData());
                QCOMPARE(*reason, badSpeed);
            }
        }
    }

    // All these commands share Kind::Host and differ by their action. "lock" covers two actions:
    // with no "locked" member or with true it locks, with false it becomes HostAction::unlock.
    // Only kick and handover fill in the member's name; the other rows require it to stay empty.
    void hostCommandsAreRead()
    {
        const struct {
            QByteArray line;
            HostAction action;
            QString member;
        } cases[] = {
            {R"({"command":"kick","name":"Léo"})", HostAction::kick, QStringLiteral("Léo")},
            {R"({"command":"handover","name":"Zoé"})", HostAction::handOver, QStringLiteral("Zoé")},
            {R"({"command":"lock"})", HostAction::lock, {}},
            {R"({"command":"lock","locked":true})", HostAction::lock, {}},
            {R"({"command":"lock","locked":false})", HostAction::unlock, {}},
            {R"({"command":"control","who":"host"})", HostAction::hostOnlyControl, {}},
            {R"({"command":"control","who":"everyone"})", HostAction::everyoneControls, {}},
        };
        for (const auto& c : cases) {
            const auto parsed = parseHeadlessCommand(c.line);
            const auto* command = std::get_if<HeadlessCommand>(&parsed);
            QVERIFY2(command, c.line.constData());
            QCOMPARE(command->kind, Kind::Host);
            QCOMPARE(command->host, c.action);
            QCOMPARE(command->member, c.member);
        }

        // "locked" may be left out, but once present it must be a boolean, so "yes" is refused
        // instead of falling back to the default. "who" has no default: a missing value and an
        // unknown one give the same reason.
        const struct {
            QByteArray line;
            QString reason;
        } refused[] = {
            {R"({"command":"kick"})", QStringLiteral("« kick » attend « name », le nom d'un participant.")},
            {R"({"command":"handover","name":3})",
             QStringLiteral("« handover » attend « name », le nom d'un participant.")},
            {R"({"command":"lock","locked":"yes"})", QStringLiteral("« lock » attend « locked », vrai ou faux.")},
            {R"({"command":"control"})", QStringLiteral("« control » attend « who », « host » ou « everyone ».")},
            {R"({"command":"control","who":"guests"})",
             QStringLiteral("« control » attend « who », « host » ou « everyone ».")},
        };
        for (const auto& c : refused) {
            const auto parsed = parseHeadlessCommand(c.line);
            const auto* reason = std::get_if<QString>(&parsed);
            QVERIFY2(reason, c.line.constData());
            QCOMPARE(*reason, c.reason);
        }
    }

    // The reason depends on how far a line gets: first it must be a JSON object, then it must have
    // a text "command", then the name must be known, and last come that command's own members. So
    // a command of 7 is reported as missing, not as unknown.
    void malformedLinesAreRefusedWithAReason()
    {
        const QString notJson = QStringLiteral("Ligne illisible : un objet JSON par ligne est attendu.");
        const QString noCommand = QStringLiteral("Commande manquante : le membre « command » est attendu.");
        const QString badSeek = QStringLiteral("« seek » attend « seconds », un nombre de secondes positif.");
        const QString badQueue = QStringLiteral("« queue » attend « file », le chemin d'une vidéo.");
        // A JSON array is valid JSON but still counts as unreadable, since an object is required.
        // The 1e300 seek is a legal JSON number, yet its milliseconds exceed what a 64-bit count
        // can hold, so it has to be refused rather than converted. An empty "file" is refused,
        // whereas an empty "say" text is accepted.
        const struct {
            QByteArray line;
            QString reason;
        } cases[] = {
            {"", notJson},
            {"play", notJson},
            {R"({"command":"play")", notJson},
            {R"(["play"])", notJson},
            {"\xff\xfe", notJson},
            {R"({"cmd":"play"})", noCommand},
            {R"({"command":7})", noCommand},
            {R"({"command":"rewind"})", QStringLiteral("Commande inconnue : « rewind ».")},
            {R"({"command":"seek"})", badSeek},
            {R"({"command":"seek","seconds":"12"})", badSeek},
            {R"({"command":"seek","seconds":-1})", badSeek},
            {R"({"command":"seek","seconds":1e300})", badSeek},
            {R"({"command":"say"})", QStringLiteral("« say » attend « text », un texte.")},
            {R"({"command":"say","text":null})", QStringLiteral("« say » attend « text », un texte.")},
            {R"({"command":"queue"})", badQueue},
            {R"({"command":"queue","file":""})", badQueue},
            {R"({"command":"queue","file":["a.mkv"]})", badQueue},
        };
        for (const auto& c : cases) {
            const auto parsed = parseHeadlessCommand(c.line);
            const auto* reason = std::get_if<QString>(&parsed);
            QVERIFY2(reason, c.line.constData());
            QCOMPARE(*reason, c.reason);
        }
    }

    // Each row is compared on all the fields of the expected PlayerCommand listed below, not just
    // the one it sets. Fields a row omits keep their defaults, so a parser that touched an
    // unrelated field would fail.
    void playerCommandsAreRead()
    {
        using PlayerKind = PlayerCommand::Kind;
        using Track = MediaTrack::Kind;
        // Designated initializers must follow the declaration order of PlayerCommand, which
        // matters when adding rows. A fractional volume is rounded, 33.6 giving 34. A null track
        // id is a valid request and arrives as nullopt. Unlike a seek, a subtitle delay may be
        // negative.
        const struct {
            QByteArray line;
            PlayerCommand expected;
        } cases[] = {
            {R"({"command":"volume","value":40})", {.kind = PlayerKind::volume, .volume = 40}},
            {R"({"command":"volume","value":0})", {.kind = PlayerKind::volume, .volume = 0}},
            {R"({"command":"volume","value":100})", {.kind = PlayerKind::volume, .volume = 100}},
            {R"({"command":"volume","value":33.6})", {.kind = PlayerKind::volume, .volume = 34}},
            {R"({"command":"mute","value":true})", {.kind = PlayerKind::mute, .muted = true}},
            {R"({"command":"mute","value":false})", {.kind = PlayerKind::mute, .muted = false}},
            {R"({"command":"track","type":"audio","id":2})",
             {.kind = PlayerKind::track, .trackKind = Track::audio, .trackId = 2}},
            {R"({"command":"track","type":"sub","id":null})",
             {.kind = PlayerKind::track, .trackKind = Track::subtitle, .trackId = std::nullopt}},
            {R"({"command":"subtitles","file":"/films/Été.srt"})",
             {.kind = PlayerKind::subtitles, .file = QStringLiteral("/films/Été.srt")}},
            {R"({"command":"subdelay","seconds":0.5})", {.kind = PlayerKind::subtitleDelay, .seconds = 0.5}},
            {R"({"command":"subdelay","seconds":-2})", {.kind = PlayerKind::subtitleDelay, .seconds = -2}},
        };
        for (const auto& c : cases) {
            const auto parsed = parseHeadlessCommand(c.line);
            const auto* command = std::get_if<HeadlessCommand>(&parsed);
            QVERIFY2(command, c.line.constData());
            QCOMPARE(command->kind, Kind::Player);
            const PlayerCommand& player = command->player;
            QCOMPARE(player.kind, c.expected.kind);
            QCOMPARE(player.volume, c.expected.volume);
            QCOMPARE(player.muted, c.expected.muted);
            QCOMPARE(player.trackKind, c.expected.trackKind);
            QCOMPARE(player.trackId, c.expected.trackId);
            QCOMPARE(player.file, c.expected.file);
            QCOMPARE(player.seconds, c.expected.seconds);
        }
    }

    // Types are strict in both directions: true is not a volume of 1, and 1 is not a true for
    // "mute". Volumes of -1 and 101 are refused, not clamped to 0 and 100.
    void badPlayerCommandsAreRefusedWithAReason()
    {
        const QString badVolume = QStringLiteral("« volume » attend « value », un nombre de 0 à 100.");
        const QString badMute = QStringLiteral("« mute » attend « value », true ou false.");
        const QString badTrack =
            QStringLiteral("« track » attend « type », \"audio\" ou \"sub\", et « id », un numéro de piste ou null.");
        const QString badFile = QStringLiteral("« subtitles » attend « file », le chemin d'un fichier de sous-titres.");
        const QString badDelay =
            QStringLiteral("« subdelay » attend « seconds », un nombre de secondes (négatif pour avancer).");
        // A track without "id" is refused although an explicit null is accepted, so the parser
        // must tell an absent member from a null one. An id of 0 is refused, 1.5 is not rounded as
        // a volume would be, and 99999999999 is beyond a 32-bit integer. The delay is bounded on
        // both sides, hence 1e300 with each sign.
        const struct {
            QByteArray line;
            QString reason;
        } cases[] = {
            {R"({"command":"volume"})", badVolume},
            {R"({"command":"volume","value":101})", badVolume},
            {R"({"command":"volume","value":-1})", badVolume},
            {R"({"command":"volume","value":"50"})", badVolume},
            {R"({"command":"volume","value":true})", badVolume},
            {R"({"command":"mute"})", badMute},
            {R"({"command":"mute","value":1})", badMute},
            {R"({"command":"mute","value":"true"})", badMute},
            {R"({"command":"track","type":"video","id":1})", badTrack},
            {R"({"command":"track","id":1})", badTrack},
            {R"({"command":"track","type":"audio"})", badTrack},
            {R"({"command":"track","type":"audio","id":"2"})", badTrack},
            {R"({"command":"track","type":"sub","id":0})", badTrack},
            {R"({"command":"track","type":"sub","id":1.5})", badTrack},
            {R"({"command":"track","type":"sub","id":99999999999})", badTrack},
            {R"({"command":"subtitles"})", badFile},
            {R"({"command":"subtitles","file":""})", badFile},
            {R"({"command":"subtitles","file":["a.srt"]})", badFile},
            {R"({"command":"subdelay"})", badDelay},
            {R"({"command":"subdelay","seconds":"0.5"})", badDelay},
            {R"({"command":"subdelay","seconds":1e300})", badDelay},
            {R"({"command":"subdelay","seconds":-1e300})", badDelay},
        };
        for (const auto& c : cases) {
            const auto parsed = parseHeadlessCommand(c.line);
            const auto* reason = std::get_if<QString>(&parsed);
            QVERIFY2(reason, c.line.constData());
            QCOMPARE(*reason, c.reason);
        }
    }

    // Lines are compared byte for byte, so spacing, member order and the final line feed all
    // count. A reader that splits on line feeds relies on there being exactly one, at the end.
    void eventLinesAreOneCompactObjectEach()
    {
        QCOMPARE(headlessEventLine("left", 42ms), QByteArray(R"({"event":"left","t":42})"
                                                             "\n"));
        // The members are not in alphabetical order on purpose of the check: a type that sorted
        // its keys would put "system" before "text" and fail. The text holds a real line feed
        // here, while the raw string expected below holds a backslash followed by n.
        const Json members = {{"from", "Zoé"}, {"text", "a\nb"}, {"system", false}};
        // Members follow "event" and "t" in order; a line break inside a text stays escaped.
        QCOMPARE(headlessEventLine("chat", 1'700'000'000'123ms, members),
                 QByteArray(R"({"event":"chat","t":1700000000123,"from":"Zoé","text":"a\nb","system":false})"
                            "\n"));
        // Text that is not UTF-8 is replaced, never a reason to lose the line.
        const QByteArray replaced = headlessEventLine("error", 1ms, {{"message", std::string("\xff")}});
        // The lone byte 0xFF becomes EF BF BD, the UTF-8 form of the replacement character U+FFFD.
        // The expected value is an ordinary literal because a raw string would not interpret the
        // \x escapes.
        QCOMPARE(replaced, QByteArray("{\"event\":\"error\",\"t\":1,\"message\":\"\xEF\xBF\xBD\"}\n"));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include that follows
// is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestHeadlessProtocol)
#include "test_headless_protocol.moc"
