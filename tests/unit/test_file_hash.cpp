/*
 * Checks the fingerprint FileHashService computes from a file's length and its two ends, and what
 * it prints on the way. The tests write files into a temporary directory, hash them through hashOf
 * and compare the result with known answers, with altered copies or with the expected
 * AppException. StdoutCapture has to exist before the call, because it collects the log lines
 * printed during it.
 */
#include "core/errors/app_exception.h"
#include "data/services/file_hash_service.h"
#include "process_io.h"
#include "stdout_capture.h"
#include "task_wait.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace quorvel;

namespace {

// Test files hold byte i % 251 at offset i: every 64 KiB block differs.
QByteArray patternBytes(qint64 length)
{
    // The remainder of 65,536 by 251 is 25, so each 64 KiB block starts 25 steps further into the
    // pattern than the one before.
    QByteArray bytes(length, '\0');
    for (qint64 i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The temporary service lives until the end of the full expression, so it outlasts the wait for
// its task.
Result<QString> hashOf(const QString& path)
{
    return waitForTask(FileHashService().computePartialHash(path));
}

// A regular file this process cannot open for reading: a file without
// permissions, or for root (who ignores them) a write-only sysfs attribute.
QString unreadableFile(const QTemporaryDir& dir)
{
    const QString path = writeFile(dir, QStringLiteral("locked.bin"), QByteArray(10, 'x'));
    // Clearing the permission bits stops an ordinary user but not root, so the file is opened once
    // to find out which case applies.
    QFile::setPermissions(path, QFileDevice::Permissions());
    if (QFile locked(path); !locked.open(QIODevice::ReadOnly))
        return path;
    QDirIterator buses(QStringLiteral("/sys/bus"), {QStringLiteral("uevent")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (buses.hasNext()) {
        const QString candidate = buses.next();
        if (QFile file(candidate); !file.open(QIODevice::ReadOnly))
            return candidate;
    }
    // The empty path tells the caller that nothing suitable exists, and the test is skipped.
    return {};
}

} // namespace

class TestFileHash : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Expected fingerprints computed outside this code base: the selected bytes
    // cut out of the pattern file with head/tail and digested by sha256sum.
    void knownAnswersAndLogLines()
    {
        // The lengths lie at and around a 64 KiB block, at 256 KiB and well beyond both ends
        // together. Kilobytes are units of 1024 rounded down: 65,537 bytes give 64 and 1,000,000
        // give 976.
        const struct {
            qint64 length;
            const char* fingerprint;
            const char* kilobytes;
        } cases[] = {
            {0, "af5570f5a1810b7a", "0"},         {1, "e64cf59bfbcf3c57", "0"},
            {65'536, "70751142d291c96b", "64"},   {65'537, "a1680f2673e2147a", "64"},
            {262'144, "3839c08f4a6882b9", "256"}, {1'000'000, "ddc0f67cf18a3151", "976"},
        };
        QTemporaryDir dir;
        const QByteArray pattern = patternBytes(1'000'000);
        for (const auto& c : cases) {
            const QString path = writeFile(dir, QString::number(c.length), pattern.left(c.length));
            StdoutCapture capture;
            const Result<QString> result = hashOf(path);
            QVERIFY2(result.isSuccess(), qPrintable(QString::number(c.length)));
            QCOMPARE(result.data(), QLatin1String(c.fingerprint));
            QCOMPARE(capture.text(), u"ℹ️  [INFO] Hash calculé: " % QLatin1String(c.fingerprint) %
                                         u"  (fichier: " % QLatin1String(c.kilobytes) % u" KB)\n");
        }
    }

    // Only the first and last 256 KiB count: bytes strictly between them do not.
    void bytesBetweenHeadAndTailDoNotCount()
    {
        QTemporaryDir dir;
        const StdoutCapture quiet;
        const QByteArray original = patternBytes(1'000'000);
        const QString reference = hashOf(writeFile(dir, QStringLiteral("original"), original)).data();
        const struct {
            qint64 offset;
            bool counts;
        } cases[] = {{262'143, true}, {262'144, false}, {500'000, false}, {737'855, false}, {737'856, true}};
        // The head covers offsets 0 to 262,143, and the tail starts at 1,000,000 - 262,144 =
        // 737,856. Both limits are tried from either side, with 500,000 in the middle.
        for (const auto& c : cases) {
            QByteArray changed = original;
            // XOR with 0xFF flips all eight bits, so the byte surely differs from the original.
            changed[c.offset] = static_cast<char>(changed[c.offset] ^ 0xFF);
            const QString fingerprint = hashOf(writeFile(dir, QString::number(c.offset), changed)).data();
            QVERIFY2((fingerprint != reference) == c.counts, qPrintable(QString::number(c.offset)));
        }
    }

    void noFileFailsWithoutLog()
    {
        QTemporaryDir dir;
        // A missing file and a directory give the same failure, and neither prints a line.
        for (const QString& path : {dir.filePath(QStringLiteral("absent.mkv")), dir.path()}) {
            StdoutCapture capture;
            const Result<QString> result = hashOf(path);
            QVERIFY(result.isFailure());
            const auto* error = exceptionAs<AppException>(result.exception());
            QVERIFY(error != nullptr);
            QCOMPARE(error->kind(), AppException::Kind::FileHash);
            QCOMPARE(error->message(), QStringLiteral("Impossible de calculer l'empreinte du fichier."));
            QCOMPARE(capture.text(), QString());
        }
    }

    void unreadableFileFailsWithLog()
    {
        QTemporaryDir dir;
        const QString path = unreadableFile(dir);
        if (path.isEmpty())
            QSKIP("no file here that this process cannot read");
        StdoutCapture capture;
        const Result<QString> result = hashOf(path);
        QVERIFY(result.isFailure());
        QCOMPARE(exceptionAs<AppException>(result.exception())->kind(), AppException::Kind::FileHash);
        const QString log = capture.text();
        // The reason after the path is not fixed, so the test compares the start of the text and
        // its two-line shape.
        QVERIFY2(log.startsWith(u"❌ [ERROR] Erreur hash\n   → open " % path % u": "), qPrintable(log));
        QCOMPARE(log.count(u'\n'), 2);
    }

    // A 4 GiB file (sparse, so it costs no disk): only the 8 selected blocks
    // are read, and the fingerprint is that of its length and 512 KiB of zeros.
    void hugeFileReadsOnlyTheSelectedBytes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("huge.bin"));
        QFile huge(path);
        QVERIFY(huge.open(QIODevice::WriteOnly));
        // This length is 2^32, so a size cut to 32 bits would become 0 and change both the
        // fingerprint and the logged size.
        QVERIFY(huge.resize(4'294'967'296));
        huge.close();

        QString log;
        qint64 read = 0;
        {
            StdoutCapture capture;
            // The counter covers the whole process, so it is read right before and right after the
            // call. Eight blocks make 524,288 bytes, and fewer than 1,024 more are allowed.
            const qint64 before = bytesReadByProcess();
            const Result<QString> result = hashOf(path);
            read = bytesReadByProcess() - before;
            QCOMPARE(result.data(), QStringLiteral("db9897d714885120"));
            log = capture.text();
        }
        // Beyond the blocks, only the few bytes of /proc/self/io itself.
        QVERIFY2(read >= 8 * 65'536 && read < 8 * 65'536 + 1024, qPrintable(QString::number(read)));
        QCOMPARE(log, QStringLiteral("ℹ️  [INFO] Hash calculé: db9897d714885120  (fichier: 4194304 KB)\n"));
    }
};

QTEST_GUILESS_MAIN(TestFileHash)
#include "test_file_hash.moc"
