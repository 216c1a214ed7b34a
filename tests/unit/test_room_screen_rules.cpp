/*
 * Feeds literal inputs to the room screen's rules and compares what comes back: layout widths and
 * heights, the unread badge, the invitation message, the drift text with its colour, and the role
 * line. Qt Test runs each private slot as a test of its own, and no state is shared between them,
 * so their order does not matter. Slots with many cases loop over a local table; a failed check
 * returns from its slot, so the rows after it do not run.
 */
#include "presentation/screens/room/room_screen_rules.h"

#include <QTest>

using namespace quorvel;

class TestRoomScreenRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The width is a real number and the bound belongs to the column layout: 768 stays mobile
    // while 768.5 is already desktop, so cutting the width to whole pixels first would fail here.
    void layoutSwitchesStrictlyAbove768()
    {
        QVERIFY(!RoomScreenRules::usesDesktopLayout(360));
        QVERIFY(!RoomScreenRules::usesDesktopLayout(768));
        QVERIFY(RoomScreenRules::usesDesktopLayout(768.5));
        QVERIFY(RoomScreenRules::usesDesktopLayout(769));
    }

    void mobileVideoLeavesTheChatItsMinimum()
    {
        // The height is the smaller of 16:9 for the width and what the chat leaves. 768 * 9 / 16 =
        // 432 fits within 860 - 200, while at 700 wide 393.75 exceeds 460 - 200 = 260. Without the
        // chat the full 393.75 is back. With 150 left, 150 - 200 would be negative and the result
        // stops at 0.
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

    // The chat column takes 320 and its divider 1, only beside the video.
    void mainColumnLeavesRoomForTheChatBesideIt()
    {
        // 1280 - 320 - 1 = 959. At 769 the main column keeps 448, and at 768 it has the full width
        // again, so this rule must switch at the same bound as usesDesktopLayout().
        const struct {
            qreal body;
            bool chat;
            qreal main;
        } cases[] = {
            {1280, true, 959}, {1280, false, 1280},
            {769, true, 448},  {768, true, 768}, // the column layout: the chat goes below
            {480, true, 480},
        };
        for (const auto& c : cases)
            QCOMPARE(RoomScreenRules::mainColumnWidth(c.body, c.chat), c.main);
        QCOMPARE(RoomScreenRules::chatColumnWidth(), 320.0);
    }

    void unreadBadgeStopsCountingAt99()
    {
        // 99 is the last count written out in full; 100 and 12345 share one text.
        const struct {
            int count;
            QString text;
        } cases[] = {{1, QStringLiteral("1")},
                     {99, QStringLiteral("99")},
                     {100, QStringLiteral("99+")},
                     {12345, QStringLiteral("99+")}};
        for (const auto& c : cases)
            QCOMPARE(RoomScreenRules::unreadBadgeText(c.count), c.text);
    }

    void copyingAnInviteSaysWhetherThereWasOne()
    {
        // With nothing to copy the result still carries a message that says why, so copied tells
        // the outcome and message can be shown in both cases.
        const InviteCopy none = RoomScreenRules::inviteCopy({});
        QVERIFY(!none.copied);
        QCOMPARE(none.message, QStringLiteral("Ce serveur ne peut pas s'écrire en invitation"));
        const InviteCopy copied = RoomScreenRules::inviteCopy(QStringLiteral("quorvel://db.example/XE3U2X"));
        QVERIFY(copied.copied);
        QCOMPARE(copied.message, QStringLiteral("Invitation copiée !"));
    }

    void driftTextAndColour()
    {
        // QRgb keeps alpha in its top byte, so both colours are opaque, and comparing rgba()
        // checks the alpha too.
        const QRgb grey = 0xFF8888AA;
        const QRgb red = 0xFFFF4757;
        // Two exclusive bounds apply to the absolute drift in milliseconds: text appears past 500,
        // red past 2000. The colour follows the exact value and not the rounded text, so 2000 and
        // 2001 both read +2.0s yet differ in colour.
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

    void driftIsShownOnlyAgainstARecentPlayingRoomGivenByOthers()
    {
        using namespace std::chrono_literals;
        // A guest playing along with a room another member set playing 2 s ago.
        const DriftReference following{.localPlaying = true, .roomPlaying = true, .givenByOther = true, .age = 2s};
        QVERIFY(RoomScreenRules::driftIsMeaningful(following));
        // An age equal to the lifetime still counts as recent; the last row below adds 1 ms to the
        // same constant and is refused.
        QVERIFY(RoomScreenRules::driftIsMeaningful({.localPlaying = true,
                                                    .roomPlaying = true,
                                                    .givenByOther = true,
                                                    .age = RoomScreenRules::driftReferenceLifetime}));

        // Each row departs from the accepted reference above in one condition, so its refusal can
        // be put down to that condition. Members left out keep their defaults, which is how a row
        // says not playing, not given by another, or no age. Designated initialisers must follow
        // the order of declaration in DriftReference.
        const struct {
            const char* why;
            DriftReference reference;
        } hidden[] = {
            {"the host compares with itself",
             {.isHost = true, .localPlaying = true, .roomPlaying = true, .givenByOther = true, .age = 2s}},
            {"our own seek is on its way",
             {.actingLocally = true, .localPlaying = true, .roomPlaying = true, .givenByOther = true, .age = 2s}},
            {"paused or ended here", {.roomPlaying = true, .givenByOther = true, .age = 2s}},
            {"the room is paused", {.localPlaying = true, .givenByOther = true, .age = 2s}},
            {"the last state is our own", {.localPlaying = true, .roomPlaying = true, .age = 2s}},
            {"no state yet", {.localPlaying = true, .roomPlaying = true, .givenByOther = true}},
            {"no one has told it for a while",
             {.localPlaying = true,
              .roomPlaying = true,
              .givenByOther = true,
              .age = RoomScreenRules::driftReferenceLifetime + 1ms}},
        };
        for (const auto& c : hidden)
            QVERIFY2(!RoomScreenRules::driftIsMeaningful(c.reference), c.why);
    }

    void roleTextAndColour()
    {
        // The guest's grey is the same one driftColor() gives a small drift.
        QCOMPARE(RoomScreenRules::roleText(true), QStringLiteral("👑 Vous êtes l'hôte"));
        QCOMPARE(RoomScreenRules::roleColor(true).rgba(), 0xFFFFBE5Eu);
        QCOMPARE(RoomScreenRules::roleText(false), QStringLiteral("🎬 Tout le monde peut play/pause"));
        QCOMPARE(RoomScreenRules::roleColor(false).rgba(), 0xFF8888AAu);
    }
};

QTEST_APPLESS_MAIN(TestRoomScreenRules)
#include "test_room_screen_rules.moc"
