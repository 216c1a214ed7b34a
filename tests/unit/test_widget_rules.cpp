#include "presentation/widgets/widget_rules.h"

#include <QTest>

using namespace quorvel;

class TestWidgetRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void participantCountAndInitials()
    {
        QCOMPARE(WidgetRules::participantCount(0), QStringLiteral("0 participant"));
        QCOMPARE(WidgetRules::participantCount(1), QStringLiteral("1 participant"));
        QCOMPARE(WidgetRules::participantCount(2), QStringLiteral("2 participants"));
        QCOMPARE(WidgetRules::participantCount(10), QStringLiteral("10 participants"));

        QCOMPARE(WidgetRules::initial(QString()), QStringLiteral("?"));
        QCOMPARE(WidgetRules::initial(QStringLiteral("zoé")), QStringLiteral("Z"));
        QCOMPARE(WidgetRules::initial(QStringLiteral("élodie")), QStringLiteral("É"));
        QCOMPARE(WidgetRules::initial(QStringLiteral("🎬 club")), QStringLiteral("🎬"));
        QCOMPARE(WidgetRules::initial(QStringLiteral(" x")), QStringLiteral(" "));

        QCOMPARE(WidgetRules::avatarTooltip(QStringLiteral("Zoé"), true), QStringLiteral("Zoé (hôte)"));
        QCOMPARE(WidgetRules::avatarTooltip(QStringLiteral("Zoé"), false), QStringLiteral("Zoé"));
        QCOMPARE(WidgetRules::codeCopied(QStringLiteral("BC2D3E")), QStringLiteral("Code \"BC2D3E\" copié !"));
    }

    void participantColorsAreStableAndFromThePalette()
    {
        const QList<QRgb> palette = {0xFF6C63FF, 0xFF00D4AA, 0xFFFF6B6B, 0xFF9D97FF, 0xFF5EE7B7, 0xFFFFBE5E};
        QSet<QRgb> seen;
        for (int i = 0; i < 200; ++i) {
            const QString id = QStringLiteral("user-%1").arg(i);
            const QRgb color = WidgetRules::participantColor(id).rgba();
            QVERIFY(palette.contains(color));
            QCOMPARE(WidgetRules::participantColor(id).rgba(), color);
            seen.insert(color);
        }
        QCOMPARE(seen.size(), palette.size());
        // Fixed values (FNV-1a of the UTF-8 id, computed independently): an id's
        // colour must not change between runs, versions or platforms.
        QCOMPARE(WidgetRules::participantColor(QStringLiteral("3f2b6c1e-9a7d-4c1b-8e2f-0a1b2c3d4e5f")).rgba(),
                 0xFFFFBE5Eu);
        QCOMPARE(WidgetRules::participantColor(QStringLiteral("host")).rgba(), 0xFF9D97FFu);
        QCOMPARE(WidgetRules::participantColor(QStringLiteral("é")).rgba(), 0xFF9D97FFu);
    }

    void syncBadgeFollowsTheFirstRuleThatHolds()
    {
        using Kind = SyncBadge::Kind;
        const struct {
            int drift;
            bool syncing;
            bool host;
            Kind kind;
            QRgb color;
            QString text;
        } cases[] = {
            {5000, true, true, Kind::host, 0xFFFFBE5E, QStringLiteral("HÔTE")},
            {5000, true, false, Kind::syncing, 0xFF00D4AA, QStringLiteral("SYNC…")},
            {1000, false, false, Kind::synced, 0xFF2ED573, QStringLiteral("SYNCED")},
            {-1000, false, false, Kind::synced, 0xFF2ED573, QStringLiteral("SYNCED")},
            {0, false, false, Kind::synced, 0xFF2ED573, QStringLiteral("SYNCED")},
            {1001, false, false, Kind::drift, 0xFFFF4757, QStringLiteral("1.0s")},
            {-1500, false, false, Kind::drift, 0xFFFF4757, QStringLiteral("1.5s")},
            {-2300, false, false, Kind::drift, 0xFFFF4757, QStringLiteral("2.3s")},
            {123456, false, false, Kind::drift, 0xFFFF4757, QStringLiteral("123.5s")},
            {std::numeric_limits<int>::min(), false, false, Kind::drift, 0xFFFF4757, QStringLiteral("2147483.6s")},
        };
        for (const auto& c : cases) {
            const SyncBadge badge = WidgetRules::syncBadge(c.drift, c.syncing, c.host);
            QCOMPARE(badge.kind, c.kind);
            QCOMPARE(badge.color.rgba(), c.color);
            QCOMPARE(badge.text, c.text);
        }
    }
};

QTEST_GUILESS_MAIN(TestWidgetRules)
#include "test_widget_rules.moc"
