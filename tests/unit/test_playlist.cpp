// A room's playlist: its stored form, what it allows and counts down, and
// how each member finds its videos among local files.
#include "data/models/json_fields.h"
#include "data/models/playlist_model.h"
#include "data/services/file_hash_service.h"
#include "data/services/playlist_matcher.h"
#include "presentation/screens/room/playlist_rules.h"
#include "video_clips.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvel;
using namespace std::chrono;

namespace {

// Text that is not JSON would fail in the parse, before the record is read. The broken samples
// below are therefore all valid JSON with a wrong shape.
PlaylistModel playlistOf(const char* json)
{
    return PlaylistModel::fromJson(Json::parse(json));
}

// Indices run from 0 without a hole, and each entry gets its own hash: its index as 16 hexadecimal
// digits, so entry 10 ends in "0a". The current entry is left at its default.
PlaylistModel playlistOfSize(int size)
{
    PlaylistModel playlist;
    for (int i = 0; i < size; ++i)
        playlist.entries.append({.index = i, .videoHash = QStringLiteral("%1").arg(i, 16, 16, QLatin1Char('0'))});
    return playlist;
}

// The same bytes, with one byte of the head changed: the same length and
// duration, another fingerprint.
QString alteredCopy(const QString& file, const QString& copy)
{
    QFile::copy(file, copy);
    QFile altered(copy);
    if (!altered.open(QIODevice::ReadWrite) || !altered.seek(1000))
        qFatal("cannot alter %s", qPrintable(copy));
    char byte = 0;
    altered.getChar(&byte);
    // getChar moved the position on to 1001. Without going back, the write would land on the next
    // byte.
    altered.seek(1000);
    // Exclusive or with a value other than zero always changes the byte: 0x00 becomes 0x55, and
    // 0x55 becomes 0x00.
    altered.putChar(char(byte ^ 0x55));
    return copy;
}

// Pairs the fingerprint with the length in bytes. A length of 0 stands for one that is not known,
// as videosAreFoundByFingerprint uses it.
WantedVideo wantedFor(const QString& file)
{
    return {FileHashService::partialHashOf(file).value(), QFileInfo(file).size()};
}

} // namespace

// The clips made once in initTestCase are the originals. Cases copy them into folders of their own
// under m_dir and alter only the copies, so no case depends on what another did to a file.
class TestPlaylist : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_clip;
    QString m_sameDuration;

    // mkpath also succeeds on a folder that exists, so asking twice for a name gives the same
    // folder with its content. The search cases use this to come back to "case3".
    QString folder(const QString& name)
    {
        QDir(m_dir.path()).mkpath(name);
        return m_dir.filePath(name);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_clip = makeClip(QDir(folder(QStringLiteral("clips"))), QStringLiteral("episode.mkv"), 3);
        // Another picture size: another file of the same duration.
        m_sameDuration =
            makeClip(QDir(folder(QStringLiteral("clips"))), QStringLiteral("other.mkv"), 3, QStringLiteral("320x180"));
    }

    void storedFormsAreRead()
    {
        // The database renders entries kept at 0, 1, ... as a list, with null
        // for a hole, and sparse ones as an object keyed by index.
        const PlaylistModel listed = playlistOf(
            R"({"entries":[{"videoHash":"0123456789abcdef","durationMs":1500,"sizeBytes":42,"title":"a.mkv",)"
            R"("addedById":"u","addedByName":"Alice"},null,{"title":"c.mkv"}],"current":2})");
        // The null takes up position 1 without becoming an entry: two entries remain, and the
        // second keeps index 2.
        QCOMPARE(listed.entries.size(), 2);
        QCOMPARE(listed.entries[0].index, 0);
        QCOMPARE(listed.entries[0].duration, 1500ms);
        QCOMPARE(listed.entries[0].sizeBytes, 42);
        QCOMPARE(listed.entries[0].addedByName, QStringLiteral("Alice"));
        QCOMPARE(listed.entries[1].index, 2);
        QCOMPARE(listed.current, 2);
        QCOMPARE(listed.currentEntry()->title, QStringLiteral("c.mkv"));
        QVERIFY(!listed.nextEntry());
        // One past the highest index in use. The hole at 1 is not filled, so a new entry goes to
        // the end.
        QCOMPARE(listed.nextFreeIndex(), 3);
        QVERIFY(!listed.autoNextCancelled);

        const PlaylistModel keyed = playlistOf(R"({"entries":{"7":{"title":"h.mkv"},"3":{"title":"d.mkv"}},)"
                                               R"("current":3,"autoNextCancelled":3})");
        QCOMPARE(keyed.entries.size(), 2);
        // The text gives "7" before "3"; the entries come out sorted by index.
        QCOMPARE(keyed.entries[0].title, QStringLiteral("d.mkv"));
        // The next entry is the one that follows in the list, so from 3 it is 7 and not a missing
        // 4.
        QCOMPARE(keyed.nextEntry()->index, 7);
        QCOMPARE(keyed.autoNextCancelled, std::optional<int>(3));

        // The written form reads back the same.
        const PlaylistEntryModel entry = listed.entries[0];
        // The index is passed in because the stored form holds it as the entry's place or key.
        QCOMPARE(PlaylistEntryModel::fromJson(0, entry.toJson()), entry);

        // In turn: a key that is not a number, a number with a leading zero, a current index given
        // as text, a duration given as text, and a list where the playlist object should be.
        for (const char* broken : {R"({"entries":{"x":{}}})", R"({"entries":{"01":{}}})", R"({"current":"1"})",
                                   R"({"entries":[{"durationMs":"long"}]})", R"([1,2])"}) {
            QVERIFY_THROWS_EXCEPTION(RecordFormatError, playlistOf(broken));
        }
    }

    void rulesOfThePlaylist()
    {
        // A room that has no playlist yet can be given a first entry.
        QVERIFY(PlaylistRules::canAdd(std::nullopt));
        // 199 entries leave index 199 as the last free place; with 200 there is none.
        QVERIFY(PlaylistRules::canAdd(playlistOfSize(199)));
        QVERIFY(!PlaylistRules::canAdd(playlistOfSize(200)));
        // Indices are bounded too: entries kept past a hole cannot go beyond 199.
        PlaylistModel holed = playlistOfSize(1);
        // A single entry, but the next free index would be 200.
        holed.entries[0].index = 199;
        QVERIFY(!PlaylistRules::canAdd(holed));

        const struct {
            milliseconds position;
            milliseconds duration;
            bool atEnd;
        } ends[] = {
            {29'499ms, 30'000ms, false},
            {29'500ms, 30'000ms, true},
            {30'000ms, 30'000ms, true},
            // No duration known yet: nothing has ended.
            {0ms, 0ms, false},
        };
        // The end begins half a second early, bound included: at 29'499 ms of 30'000 there are 501
        // ms left, at 29'500 exactly 500.
        for (const auto& c : ends)
            QCOMPARE(PlaylistRules::atEnd(c.position, c.duration), c.atEnd);

        PlaylistModel three = playlistOfSize(3);
        QVERIFY(PlaylistRules::countsDown(three));
        // Someone said not to move on at this end.
        three.autoNextCancelled = 0;
        // The refusal stores the index of the entry it was made on, here the current one, 0.
        QVERIFY(!PlaylistRules::countsDown(three));
        // Said at an earlier end: this one counts down again.
        three.current = 1;
        // The stored refusal is still 0, but the current entry is now 1, so it no longer applies.
        QVERIFY(PlaylistRules::countsDown(three));
        // The last entry has none after it.
        three.current = 2;
        QVERIFY(!PlaylistRules::countsDown(three));
        QVERIFY(!PlaylistRules::countsDown(std::nullopt));

        QCOMPARE(PlaylistRules::titleOf(QStringLiteral("/films/Série/S01E02.mkv")), QStringLiteral("S01E02.mkv"));
        // Backslashes separate folders too, whichever system the test runs on.
        QCOMPARE(PlaylistRules::titleOf(QStringLiteral(R"(C:\Vidéos\S01E03.mkv)")), QStringLiteral("S01E03.mkv"));
        QCOMPARE(PlaylistRules::missingText(QStringLiteral("S01E02.mkv")),
                 QStringLiteral("Fichier introuvable : S01E02.mkv"));
        QCOMPARE(PlaylistRules::countdownText(5), QStringLiteral("Épisode suivant dans 5 s"));
    }

    void videosAreFoundByFingerprint()
    {
        const struct {
            const char* name;
            // What lies in the searched folder, made from the clip.
            std::function<void(const QString& folder)> content;
            // Tells whether the search of that folder must return the clip.
            bool found;
        } cases[] = {
            {"the same file under another name",
             [&](const QString& f) { QFile::copy(m_clip, f + QStringLiteral("/Épisode 2 (copie).mkv")); }, true},
            {"another file of the same duration",
             [&](const QString& f) { QFile::copy(m_sameDuration, f + QStringLiteral("/episode.mkv")); }, false},
            {"another file of the same length and duration",
             [&](const QString& f) { alteredCopy(m_clip, f + QStringLiteral("/episode.mkv")); }, false},
            {"the file among others",
             [&](const QString& f) {
                 QFile::copy(m_sameDuration, f + QStringLiteral("/a.mkv"));
                 alteredCopy(m_clip, f + QStringLiteral("/b.mkv"));
                 QFile::copy(m_clip, f + QStringLiteral("/c.mkv"));
             },
             true},
            {"the file in a subfolder only",
             [&](const QString& f) {
                 QDir(f).mkpath(QStringLiteral("saison1"));
                 QFile::copy(m_clip, f + QStringLiteral("/saison1/episode.mkv"));
             },
             false},
        };
        const WantedVideo wanted = wantedFor(m_clip);
        int row = 0;
        for (const auto& c : cases) {
            // The number follows the order of the table, so "the file among others" lands in
            // case3, used again after the loop.
            const QString searched = folder(QStringLiteral("case%1").arg(row++));
            c.content(searched);
            // A new cache for each case, so that no fingerprint read earlier can help the search.
            FingerprintCache cache;
            const QHash<QString, QString> found = findVideos({wanted}, {searched}, cache);
            QVERIFY2(found.contains(wanted.videoHash) == c.found, c.name);
            // The path found is hashed again, because a key in the result does not prove that it
            // leads to the right file. In case3 only c.mkv passes.
            if (c.found)
                QCOMPARE(FileHashService::partialHashOf(found.value(wanted.videoHash)), wanted.videoHash);
        }

        // Without a known length every file is looked at, and the fingerprint still decides.
        FingerprintCache cache;
        const QString mixed = folder(QStringLiteral("case3"));
        QVERIFY(findVideos({{wanted.videoHash, 0}}, {mixed}, cache).contains(wanted.videoHash));
        // A search told to stop finds nothing more.
        FingerprintCache fresh;
        // The clip is in this folder, as the search just above showed, so an empty result can only
        // come from the stop.
        QVERIFY(findVideos({wanted}, {mixed}, fresh, [] { return true; }).isEmpty());
    }

    void aChangedFileIsReadAgain()
    {
        const QString path = folder(QStringLiteral("changing")) + QStringLiteral("/episode.mkv");
        QFile::copy(m_clip, path);
        FingerprintCache cache;
        // The first reading fills the cache for this path, which gives the second one something
        // outdated to fall for.
        QCOMPARE(cache.fingerprint(QFileInfo(path)), FileHashService::partialHashOf(m_clip));
        // QFile::copy does not overwrite, so the old file has to go first.
        QFile::remove(path);
        QFile::copy(m_sameDuration, path);
        QFile touched(path);
        QVERIFY(touched.open(QIODevice::ReadWrite));
        // A date one minute ahead makes the replacement differ in its modification time however
        // fast the test runs. setFileTime needs the file open.
        QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        touched.close();
        // A new QFileInfo is made because an existing one may keep the size and date it has
        // already read.
        QCOMPARE(cache.fingerprint(QFileInfo(path)), FileHashService::partialHashOf(m_sameDuration));
    }

    void aFileAddedLaterIsFound()
    {
        const QString series = folder(QStringLiteral("series"));
        PlaylistMatcher matcher;
        QSignalSpy busy(&matcher, &PlaylistMatcher::busyChanged);
        matcher.setFolders({series});
        matcher.setWanted({wantedFor(m_clip)});
        // The first search has to finish before its empty result means anything.
        QTRY_VERIFY(!matcher.busy());
        QVERIFY(!matcher.allFound());
        QVERIFY(!matcher.pathFor(wantedFor(m_clip).videoHash));

        // Created after that search and before the copy, so it cannot be satisfied by an earlier
        // signal or miss the one expected.
        QSignalSpy matched(&matcher, &PlaylistMatcher::matchesChanged);
        QVERIFY(QFile::copy(m_clip, series + QStringLiteral("/arrivé plus tard.mkv")));
        // The matcher is not told of the copy: it has to notice the new file in its folder by
        // itself, within ten seconds.
        QVERIFY(matched.wait(10'000));
        QCOMPARE(matcher.pathFor(wantedFor(m_clip).videoHash),
                 std::optional(QFileInfo(series + QStringLiteral("/arrivé plus tard.mkv")).absoluteFilePath()));
        QVERIFY(matcher.allFound());
        // At least one change to busy and one back to idle.
        QVERIFY(busy.count() >= 2);
    }
};

QTEST_GUILESS_MAIN(TestPlaylist)
#include "test_playlist.moc"
