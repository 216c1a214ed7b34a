/*
 * Checks the pure rules that turn room state into what the widgets show: labels, initials,
 * avatars, colours, the sync badge, the button's gradient and scale, and the list of participants.
 * Qt Test calls the private slots one after another, and the slot ending in _data fills the table
 * that its namesake then runs through row by row. The other slots call WidgetRules directly with
 * literal inputs and compare exact results, French wording included. No state passes from one slot
 * to another, so they can be reordered or run singly.
 */
#include "presentation/widgets/widget_rules.h"

#include <QFile>
#include <QTest>

using namespace quorvel;

class TestWidgetRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void participantCountAndInitials()
    {
        // French takes the singular for zero as well as for one; the plural starts at two.
        QCOMPARE(WidgetRules::participantCount(0), QStringLiteral("0 participant"));
        QCOMPARE(WidgetRules::participantCount(1), QStringLiteral("1 participant"));
        QCOMPARE(WidgetRules::participantCount(2), QStringLiteral("2 participants"));
        QCOMPARE(WidgetRules::participantCount(10), QStringLiteral("10 participants"));

        // An empty name still gives the avatar something to draw.
        QCOMPARE(WidgetRules::initial(QString()), QStringLiteral("?"));
        QCOMPARE(WidgetRules::initial(QStringLiteral("zoé")), QStringLiteral("Z"));
        // The capital keeps its accent, so upper-casing has to be Unicode-aware.
        QCOMPARE(WidgetRules::initial(QStringLiteral("élodie")), QStringLiteral("É"));
        // This emoji takes two UTF-16 code units in a QString, so taking only the first QChar
        // would leave half a surrogate pair.
        QCOMPARE(WidgetRules::initial(QStringLiteral("🎬 club")), QStringLiteral("🎬"));
        // The name is not trimmed: a leading space is itself the initial.
        QCOMPARE(WidgetRules::initial(QStringLiteral(" x")), QStringLiteral(" "));

        QCOMPARE(WidgetRules::avatarTooltip(QStringLiteral("Zoé"), true), QStringLiteral("Zoé (hôte)"));
        QCOMPARE(WidgetRules::avatarTooltip(QStringLiteral("Zoé"), false), QStringLiteral("Zoé"));
        // The host mark comes before the absence note when both apply. The third argument may be
        // omitted, as above, and then no absence note appears.
        QCOMPARE(WidgetRules::avatarTooltip(QStringLiteral("Zoé"), true, true),
                 QStringLiteral("Zoé (hôte) — ne répond plus"));
        QCOMPARE(WidgetRules::avatarTooltip(QStringLiteral("Léo"), false, true),
                 QStringLiteral("Léo — ne répond plus"));
        QCOMPARE(WidgetRules::codeCopied(QStringLiteral("BC2D3E")), QStringLiteral("Code \"BC2D3E\" copié !"));
    }

    // The host by the room's hostId, the absent by the room's list of ids;
    // each avatar says both, and its tooltip follows.
    void avatarsRecogniseTheHostAndTheAbsent_data()
    {
        // Column names and types must match the QFETCH and QTEST calls in the test below, since Qt
        // looks them up by string at run time.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("hostId");
        QTest::addColumn<QStringList>("absentIds");
        QTest::addColumn<bool>("hostMark");
        QTest::addColumn<bool>("absent");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("tooltip");
        const QStringList none;
        QTest::newRow("guest") << QStringLiteral("u1") << QStringLiteral("ana") << QStringLiteral("u2") << none << false
                               << false << QStringLiteral("A") << QStringLiteral("ana");
        QTest::newRow("host") << QStringLiteral("u2") << QStringLiteral("zoé") << QStringLiteral("u2") << none << true
                              << false << QStringLiteral("Z") << QStringLiteral("zoé (hôte)");
        QTest::newRow("absent guest") << QStringLiteral("u1") << QStringLiteral("ana") << QStringLiteral("u2")
                                      << QStringList{QStringLiteral("u3"), QStringLiteral("u1")} << false << true
                                      << QStringLiteral("A") << QStringLiteral("ana — ne répond plus");
        QTest::newRow("absent host") << QStringLiteral("u2") << QStringLiteral("zoé") << QStringLiteral("u2")
                                     << QStringList{QStringLiteral("u2")} << true << true << QStringLiteral("Z")
                                     << QStringLiteral("zoé (hôte) — ne répond plus");
        // Ids are compared whole: "u11" begins with "u1" but does not make u1 absent.
        QTest::newRow("another's id absent")
            << QStringLiteral("u1") << QStringLiteral("ana") << QStringLiteral("u2")
            << QStringList{QStringLiteral("u11")} << false << false << QStringLiteral("A") << QStringLiteral("ana");
        // An empty hostId marks nobody as host. The missing name becomes "?" only in the initial;
        // the tooltip stays empty.
        QTest::newRow("no name, no host") << QStringLiteral("u1") << QString() << QString() << none << false << false
                                          << QStringLiteral("?") << QString();
    }

    void avatarsRecogniseTheHostAndTheAbsent()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(QString, hostId);
        QFETCH(QStringList, absentIds);
        const ParticipantAvatar avatar = WidgetRules::avatar(id, name, hostId, absentIds);
        // QTEST compares the value with the current row's column of that name.
        QTEST(avatar.hostMark, "hostMark");
        QTEST(avatar.absent, "absent");
        QTEST(avatar.initial, "initial");
        QTEST(avatar.tooltip, "tooltip");
        // The colour follows from the id alone, whatever the name, host or absences, so it needs
        // no column in the table.
        QCOMPARE(avatar.color, WidgetRules::participantColor(id));
    }

    void participantColorsAreStableAndFromThePalette()
    {
        // Values are ARGB with the opaque alpha first, the same layout that QColor::rgba()
        // returns, so the two compare directly.
        const QList<QRgb> palette = {0xFF6C63FF, 0xFF00D4AA, 0xFFFF6B6B, 0xFF9D97FF, 0xFF5EE7B7, 0xFFFFBE5E};
        QSet<QRgb> seen;
        for (int i = 0; i < 200; ++i) {
            const QString id = QStringLiteral("user-%1").arg(i);
            const QRgb color = WidgetRules::participantColor(id).rgba();
            QVERIFY(palette.contains(color));
            // A second call with the same id must give the same colour, so the choice cannot
            // depend on call order or on colours already given out.
            QCOMPARE(WidgetRules::participantColor(id).rgba(), color);
            seen.insert(color);
        }
        // Each colour seen is in the palette, so equal sizes mean that the 200 ids reached all six
        // entries and none is out of the hash's reach.
        QCOMPARE(seen.size(), palette.size());
        // Fixed values (FNV-1a of the UTF-8 id, computed independently): an id's
        // colour must not change between runs, versions or platforms.
        QCOMPARE(WidgetRules::participantColor(QStringLiteral("3f2b6c1e-9a7d-4c1b-8e2f-0a1b2c3d4e5f")).rgba(),
                 0xFFFFBE5Eu);
        QCOMPARE(WidgetRules::participantColor(QStringLiteral("host")).rgba(), 0xFF9D97FFu);
        // "é" is two bytes in UTF-8, so this covers an id outside ASCII.
        QCOMPARE(WidgetRules::participantColor(QStringLiteral("é")).rgba(), 0xFF9D97FFu);
    }

    // The rules are tried in the order offline, host, syncing, then the size of the drift. The
    // first rows set several flags at once to pin that order: a drift of 5000 with all three flags
    // set is still offline.
    void syncBadgeFollowsTheFirstRuleThatHolds()
    {
        using Kind = SyncBadge::Kind;
        const struct {
            // Signed milliseconds; only the magnitude counts. Up to and including 1000 is in step,
            // and 1001 is already drift, shown as "1.0s". The text is seconds with one decimal, so
            // 123456 gives "123.5s". The lowest int has no positive counterpart in an int, so its
            // magnitude must be taken in a wider type to give "2147483.6s".
            int drift;
            bool syncing;
            bool host;
            bool offline;
            Kind kind;
            QRgb color;
            QString text;
            QString icon;
        } cases[] = {
            // Nothing is in step while the database does not answer, not even the host.
            {5000, true, true, true, Kind::offline, 0xFF8888AA, QStringLiteral("HORS LIGNE"), QStringLiteral("error")},
            {0, false, false, true, Kind::offline, 0xFF8888AA, QStringLiteral("HORS LIGNE"), QStringLiteral("error")},
            {5000, true, true, false, Kind::host, 0xFFFFBE5E, QStringLiteral("HÔTE"), QStringLiteral("shield_small")},
            {5000, true, false, false, Kind::syncing, 0xFF00D4AA, QStringLiteral("SYNC…"), QStringLiteral("sync")},
            {1000, false, false, false, Kind::synced, 0xFF2ED573, QStringLiteral("SYNCED"),
             QStringLiteral("check_circle")},
            {-1000, false, false, false, Kind::synced, 0xFF2ED573, QStringLiteral("SYNCED"),
             QStringLiteral("check_circle")},
            {0, false, false, false, Kind::synced, 0xFF2ED573, QStringLiteral("SYNCED"),
             QStringLiteral("check_circle")},
            {1001, false, false, false, Kind::drift, 0xFFFF4757, QStringLiteral("1.0s"), QStringLiteral("warning")},
            {-1500, false, false, false, Kind::drift, 0xFFFF4757, QStringLiteral("1.5s"), QStringLiteral("warning")},
            {-2300, false, false, false, Kind::drift, 0xFFFF4757, QStringLiteral("2.3s"), QStringLiteral("warning")},
            {123456, false, false, false, Kind::drift, 0xFFFF4757, QStringLiteral("123.5s"), QStringLiteral("warning")},
            {std::numeric_limits<int>::min(), false, false, false, Kind::drift, 0xFFFF4757,
             QStringLiteral("2147483.6s"), QStringLiteral("warning")},
        };
        // A failed comparison returns from the whole slot, so the rows after it are not tried.
        for (const auto& c : cases) {
            const SyncBadge badge = WidgetRules::syncBadge(c.drift, c.syncing, c.host, c.offline);
            QCOMPARE(badge.kind, c.kind);
            QCOMPARE(badge.color.rgba(), c.color);
            QCOMPARE(badge.text, c.text);
            QCOMPARE(badge.icon, c.icon);
            // Every badge's icon is one of the bundled files.
            QVERIFY2(QFile::exists(u":/icons/" % badge.icon % u".svg"), qPrintable(badge.icon));
        }
    }

    void buttonGradientAndPressScale()
    {
        // Each channel moves 18 % of its way to 255, truncated.
        QCOMPARE(WidgetRules::gradientEnd(QColor::fromRgba(0xFF6C63FF)).rgba(), 0xFF867FFFu);
        // Worked by channel: 0 + 45.9 gives 45 (2D), 212 + 7.74 gives 219 (DB), 170 + 15.3 gives
        // 185 (B9). Rounding instead would give 2E and DC for the first two.
        QCOMPARE(WidgetRules::gradientEnd(QColor::fromRgba(0xFF00D4AA)).rgba(), 0xFF2DDBB9u);
        // A channel already at 255 has no way left to go, so white stays white and nothing
        // overflows.
        QCOMPARE(WidgetRules::gradientEnd(QColor::fromRgba(0xFFFFFFFF)).rgba(), 0xFFFFFFFFu);
        QCOMPARE(WidgetRules::gradientEnd(QColor::fromRgba(0xFF000000)).rgba(), 0xFF2D2D2Du);

        // The argument is the progress of the press from 0 to 1, and the scale falls from full
        // size to 0.97, a way of 0.03. Halfway through, half of it is covered: 1 - 0.015 = 0.985.
        QCOMPARE(WidgetRules::pressScale(0), 1.0);
        QCOMPARE(WidgetRules::pressScale(1), 0.97);
        QVERIFY(qFuzzyCompare(WidgetRules::pressScale(0.5), 0.985));
        // Ease-in-out: slow at both ends, so a quarter of the time covers less
        // than a quarter of the way, and three quarters more than three quarters.
        QVERIFY(1.0 - WidgetRules::pressScale(0.25) < 0.03 * 0.25);
        QVERIFY(1.0 - WidgetRules::pressScale(0.75) > 0.03 * 0.75);
        // The button is already shrinking early in the press: a slightly later moment gives a
        // strictly smaller scale.
        QVERIFY(WidgetRules::pressScale(0.25) > WidgetRules::pressScale(0.26));
    }

    void participantEntriesKeepOrderAndFields()
    {
        // The host comes second and the ids are not in ascending order, so sorting by either would
        // show up as a changed order.
        const QList<ParticipantModel> participants = {
            {.id = QStringLiteral("u2"), .name = QStringLiteral("Zoé"), .isHost = false, .isReady = true},
            {.id = QStringLiteral("u1"), .name = QString(), .isHost = true},
        };
        const QVariantList entries = WidgetRules::participantEntries(participants);
        QCOMPARE(entries.size(), 2);
        const QVariantMap first = entries[0].toMap();
        const QVariantMap second = entries[1].toMap();
        QCOMPARE(first.value(QStringLiteral("id")).toString(), QStringLiteral("u2"));
        QCOMPARE(first.value(QStringLiteral("name")).toString(), QStringLiteral("Zoé"));
        QCOMPARE(first.value(QStringLiteral("isHost")).toBool(), false);
        // A missing key would read as false or as an empty string, so the checks that expect true
        // or a non-empty text are the ones that show the key is present.
        QCOMPARE(first.value(QStringLiteral("isReady")).toBool(), true);
        QCOMPARE(second.value(QStringLiteral("id")).toString(), QStringLiteral("u1"));
        QCOMPARE(second.value(QStringLiteral("name")).toString(), QString());
        QCOMPARE(second.value(QStringLiteral("isHost")).toBool(), true);
        // No participants gives an empty list, with no placeholder entry.
        QCOMPARE(WidgetRules::participantEntries({}), QVariantList());
    }
};

QTEST_GUILESS_MAIN(TestWidgetRules)
#include "test_widget_rules.moc"
