// What a quorvel-db party takes by default: its invites, which tell players
// to sign in when it signs them in, and the rules file it finds beside the
// program or in the sources it was built from.
#include "common/invite.h"
#include "server/party.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvel;

class TestPartyDefaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void invitesSaySignInWhenThePartySignsIn()
    {
        const std::string pin(64, 'a');
        for (const bool signIn : {false, true}) {
            // Two addresses are passed in, yet a single invite is expected back.
            const auto invites = db::partyInvites("0.0.0.0", 8914, "k3y", pin, signIn, {"127.0.0.1", "192.168.1.20"});
            QCOMPARE(invites.size(), std::size_t(1));
            // parse returns a variant, so the alternative is checked before std::get, which would
            // throw on the wrong one.
            const auto read = invite::parse(invites.front());
            QVERIFY(std::holds_alternative<invite::Invite>(read));
            const auto& taken = std::get<invite::Invite>(read);
            QCOMPARE(taken.signIn, signIn);
            QCOMPARE(taken.key, std::string("k3y"));
            QCOMPARE(taken.pin, pin);
        }
    }

    void theRulesFileIsTheInstalledOneElseTheSourceTreesOne()
    {
        QTemporaryDir dir;
        // Creates an empty file along with its parent folders. A QVERIFY that fails in here leaves
        // the lambda alone: the test is marked as failed, but the slot runs on.
        const auto touch = [&](const QString& relative) {
            QVERIFY(QDir(dir.path()).mkpath(QFileInfo(dir.filePath(relative)).path()));
            QFile file(dir.filePath(relative));
            QVERIFY(file.open(QIODevice::WriteOnly));
        };
        // Turns a path relative to the temporary folder into an absolute one, as the lookup
        // compares whole paths.
        const auto path = [&](const char* relative) {
            return std::filesystem::path(dir.filePath(QString::fromUtf8(relative)).toStdString());
        };
        touch(QStringLiteral("usr/share/quorvel/database.rules.json"));
        touch(QStringLiteral("src/deploy/database.rules.json"));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("build/bin")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("usr/share/quorvel/database.rules.json.d")));

        const struct {
            const char* name;
            // Just a path: no program is created, and the folder usr/bin does not exist either. A
            // lookup that followed usr/bin/.. on disk would miss the installed file.
            std::filesystem::path executable;
            std::filesystem::path sourceTreeFile;
            // Empty when neither place has the file. Paths compare by their spelling, so a result
            // still holding ".." would not match.
            std::optional<std::filesystem::path> expected;
        } cases[] = {
            {"installed", path("usr/bin/quorvel-db"), path("src/deploy/database.rules.json"),
             path("usr/share/quorvel/database.rules.json")},
            {"build tree", path("build/bin/quorvel-db"), path("src/deploy/database.rules.json"),
             path("src/deploy/database.rules.json")},
            {"neither", path("build/bin/quorvel-db"), path("src/deploy/missing.json"), std::nullopt},
            {"a folder is no file", path("usr/bin/quorvel-db"), path("usr/share/quorvel/database.rules.json.d"),
             path("usr/share/quorvel/database.rules.json")},
        };
        // For build/bin there is no share folder beside it, so the source tree's file is taken;
        // for usr/bin the installed file wins although the other exists too.
        for (const auto& c : cases)
            QVERIFY2(db::partyRulesFile(c.executable, c.sourceTreeFile) == c.expected, c.name);
    }
};

QTEST_GUILESS_MAIN(TestPartyDefaults)
#include "test_party_defaults.moc"
