#include "presentation/screens/room/room_screen_rules.h"

#include <QTest>

using namespace quorvel;

class TestRoomScreenRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void layoutSwitchesStrictlyAbove768()
    {
        QVERIFY(!RoomScreenRules::usesDesktopLayout(360));
        QVERIFY(!RoomScreenRules::usesDesktopLayout(768));
        QVERIFY(RoomScreenRules::usesDesktopLayout(768.5));
        QVERIFY(RoomScreenRules::usesDesktopLayout(769));
    }

    void mobileVideoLeavesTheChatItsMinimum()
    {
        const struct {
            qreal width;
            qreal heightLeft;
            bool chat;
            qreal video;
        } cases[] = {
            {768, 860, true, 432}, // tall enough: 16:9
            {700, 460, true, 260}, // 700x600: the chat keeps 200
            {700, 460, false, 393.75},
            {480, 150, true, 0}, // never negative
        };
        for (const auto& c : cases)
            QCOMPARE(RoomScreenRules::mobileVideoHeight(c.width, c.heightLeft, c.chat), c.video);
    }

    void driftTextAndColour()
    {
        const QRgb grey = 0xFF8888AA;
        const QRgb red = 0xFFFF4757;
        const struct {
            qint64 drift;
            QString text;
            QRgb color;
        } cases[] = {
            {0, {}, grey},
            {500, {}, grey},
            {-500, {}, grey},
            {501, QStringLiteral("Drift: +0.5s"), grey},
            {1500, QStringLiteral("Drift: +1.5s"), grey},
            {2000, QStringLiteral("Drift: +2.0s"), grey},
            {2001, QStringLiteral("Drift: +2.0s"), red},
            {-2300, QStringLiteral("Drift: -2.3s"), red},
            {-2000, QStringLiteral("Drift: -2.0s"), grey},
            {61234, QStringLiteral("Drift: +61.2s"), red},
        };
        for (const auto& c : cases) {
            QCOMPARE(RoomScreenRules::driftText(c.drift), c.text);
            QCOMPARE(RoomScreenRules::driftColor(c.drift).rgba(), c.color);
        }
    }

    void roleTextAndColour()
    {
        QCOMPARE(RoomScreenRules::roleText(true), QStringLiteral("👑 Vous êtes l'hôte"));
        QCOMPARE(RoomScreenRules::roleColor(true).rgba(), 0xFFFFBE5Eu);
        QCOMPARE(RoomScreenRules::roleText(false), QStringLiteral("🎬 Tout le monde peut play/pause"));
        QCOMPARE(RoomScreenRules::roleColor(false).rgba(), 0xFF8888AAu);
    }
};

QTEST_APPLESS_MAIN(TestRoomScreenRules)
#include "test_room_screen_rules.moc"
