// The headless participant's lines: commands read from standard input, and
// events written to standard output.
#include "presentation/headless/headless_protocol.h"

#include <QTest>

using namespace quorvel;
using namespace std::chrono;

using Kind = HeadlessCommand::Kind;

// Checks both directions of the headless line protocol as pure calls, with no streams opened.
// Parsing yields a variant holding either a HeadlessCommand or a QString reason, and the two
// table-driven slots each require one of those alternatives. The last slot compares serialized
// events byte for byte, so member order, spacing and the final newline are all part of what is
// pinned. The slots share no state and can run in any order.
class TestHeadlessProtocol : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void commandsAreRead()
    {
        // Fields a command does not use are expected at their defaults: zero position, empty text.
        // For 1.0009 seconds the product is 1000.9 ms, so truncation would give 1000 and fail the
        // row. An empty "say" text is accepted, and QString compares null and empty as equal.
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
        };
        for (const auto& c : cases) {
            const auto parsed = parseHeadlessCommand(c.line);
            const auto* command = std::get_if<HeadlessCommand>(&parsed);
            // QVERIFY2 returns from the slot on failure, so the dereferences below never see a
            // null pointer; the input line is the failure message.
            QVERIFY2(command, c.line.constData());
            QCOMPARE(command->kind, c.kind);
            QCOMPARE(command->position, c.position);
            QCOMPARE(command->text, c.text);
        }
    }

    void malformedLinesAreRefusedWithAReason()
    {
        const QString notJson = QStringLiteral("Ligne illisible : un objet JSON par ligne est attendu.");
        const QString noCommand = QStringLiteral("Commande manquante : le membre « command » est attendu.");
        const QString badSeek = QStringLiteral("« seek » attend « seconds », un nombre de secondes positif.");
        // The rows go from unreadable input, through a missing or non-string "command", to bad
        // arguments. 1e300 is valid JSON and positive, but far too large for a millisecond count,
        // so it gets the same reason as -1.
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
        };
        for (const auto& c : cases) {
            const auto parsed = parseHeadlessCommand(c.line);
            const auto* reason = std::get_if<QString>(&parsed);
            QVERIFY2(reason, c.line.constData());
            QCOMPARE(*reason, c.reason);
        }
    }

    void eventLinesAreOneCompactObjectEach()
    {
        QCOMPARE(headlessEventLine("left", 42ms), QByteArray(R"({"event":"left","t":42})"
                                                             "\n"));
        // The "\n" here is a real line break, while the raw literal expected below holds a
        // backslash and an n. Alphabetical order would put "system" before "text", so a sorting
        // Json type would fail.
        const Json members = {{"from", "Zoé"}, {"text", "a\nb"}, {"system", false}};
        // Members follow "event" and "t" in order; a line break inside a text stays escaped.
        QCOMPARE(headlessEventLine("chat", 1'700'000'000'123ms, members),
                 QByteArray(R"({"event":"chat","t":1700000000123,"from":"Zoé","text":"a\nb","system":false})"
                            "\n"));
        // Text that is not UTF-8 is replaced, never a reason to lose the line.
        const QByteArray replaced = headlessEventLine("error", 1ms, {{"message", std::string("\xff")}});
        // EF BF BD is the UTF-8 encoding of U+FFFD, the replacement character; a raw literal would
        // not interpret these escapes.
        QCOMPARE(replaced, QByteArray("{\"event\":\"error\",\"t\":1,\"message\":\"\xEF\xBF\xBD\"}\n"));
    }
};

QTEST_GUILESS_MAIN(TestHeadlessProtocol)
#include "test_headless_protocol.moc"
