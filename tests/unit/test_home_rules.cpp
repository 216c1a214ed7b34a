// The home screen's rules: the field checks, the code field's formatters, the
// duration text, the join failure messages, the file name shown and where the
// file dialog opens.
#include "core/errors/app_exception.h"
#include "presentation/screens/home/home_rules.h"
#include "presentation/screens/home/home_screen_state.h"
#include "presentation/screens/home/video_picker.h"
#include "task_wait.h"

#include <QDir>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Registers std::exception_ptr with Qt's meta-type system, through which Qt Test stores the
// exception column of joinFailureMessages_data and QFETCH reads it back. The macro specialises a
// Qt template, so it has to stand at global scope, outside the namespaces below.
Q_DECLARE_METATYPE(std::exception_ptr)

using namespace quorvel;
using namespace std::chrono;

namespace {

// A value with the cursor at the end of the text.
TextEditValue typed(const QString& text)
{
    // Equal start and end make a collapsed selection. Positions count UTF-16 units, as
    // QString::size() does, so "éa" puts the cursor at 2. The casts are there because size() can
    // be wider than int and brace initialisation refuses to narrow.
    return {.text = text, .selectionStart = int(text.size()), .selectionEnd = int(text.size())};
}

} // namespace

// Qt Test runs each slot once per row of the table built by the slot of the same name with _data
// added, so both names of a pair must change together. Columns are fetched by name and type: a
// QFETCH variable has to match its addColumn exactly, which is checked at run time and not by the
// compiler. The last test is the one that touches the environment and the disk.
class TestHomeRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nicknameChecks_data()
    {
        // The error column holds the exact French text shown to the user; an empty string means
        // the nickname is accepted.
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << QString() << QStringLiteral("Pseudo requis");
        // Blanks are trimmed first, so five blanks give the "required" message and not a length
        // message.
        QTest::newRow("only spaces") << QStringLiteral("   \t ") << QStringLiteral("Pseudo requis");
        // Five units as typed but one after trimming, so the minimum of two applies to the trimmed
        // text.
        QTest::newRow("one letter with spaces") << QStringLiteral("  a  ") << QStringLiteral("Minimum 2 caractères");
        QTest::newRow("two letters") << QStringLiteral("Al") << QString();
        // 2 + 20 + 1 = 23 units as typed, 20 once trimmed: the maximum is inclusive and also
        // applies after trimming.
        QTest::newRow("20 after trimming")
            << QStringLiteral("  ") + QString(20, u'x') + QStringLiteral(" ") << QString();
        QTest::newRow("21") << QString(21, u'x') << QStringLiteral("Maximum 20 caractères");
        // UTF-16 units: one emoji outside the basic plane counts twice.
        QTest::newRow("one emoji is two units") << QStringLiteral("🎬") << QString();
        // Ten emoji at two units each make 20 and the letter makes 21, one over the limit. Counted
        // as perceived characters it would be 11 and pass, so this row fixes the unit of counting.
        QTest::newRow("ten emoji and a letter")
            << QStringLiteral("🎬").repeated(10) + u'a' << QStringLiteral("Maximum 20 caractères");
    }

    void nicknameChecks()
    {
        QFETCH(QString, nickname);
        QFETCH(QString, error);
        QCOMPARE(HomeRules::nicknameError(nickname), error);
    }

    void codeChecks_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << QString() << QStringLiteral("Code requis");
        // Six spaces have the right raw length. They still count as no code, because the length is
        // judged after trimming.
        QTest::newRow("only spaces") << QStringLiteral("      ") << QStringLiteral("Code requis");
        QTest::newRow("five") << QStringLiteral("AB3X7") << QStringLiteral("6 caractères requis");
        QTest::newRow("seven") << QStringLiteral("AB3X7KZ") << QStringLiteral("6 caractères requis");
        QTest::newRow("six") << QStringLiteral("AB3X7K") << QString();
        // Nine characters as typed, six once the two leading blanks and the trailing one are gone.
        QTest::newRow("six around blanks") << QStringLiteral("  AB3X7K ") << QString();
        // Trimming touches the ends only, so the inner space counts as one of the six.
        QTest::newRow("six with an inner space") << QStringLiteral("AB3 7K") << QString();
        // The check judges the length alone: lower case, punctuation and accents pass here, and a
        // code that no room has is left to the join itself to refuse.
        QTest::newRow("characters are not checked") << QStringLiteral("ab-?é!") << QString();
    }

    void codeChecks()
    {
        QFETCH(QString, code);
        QFETCH(QString, error);
        QCOMPARE(HomeRules::codeError(code), error);
    }

    void upperCaseKeepsTheSelection()
    {
        // The selection lies inside the text on purpose: a formatter that moved the cursor to the
        // end would give 6 and 6 instead of 2 and 4.
        const TextEditValue edited{.text = QStringLiteral("ab3x7k"), .selectionStart = 2, .selectionEnd = 4};
        // Formatters take the value before the edit and the value after it, in that order, and
        // return the one the field should hold.
        const TextEditValue formatted = UpperCase{}.formatEditUpdate(typed(QStringLiteral("ab3x7")), edited);
        QCOMPARE(formatted.text, QStringLiteral("AB3X7K"));
        QCOMPARE(formatted.selectionStart, 2);
        QCOMPARE(formatted.selectionEnd, 4);
        // As QML hands it over.
        const QVariantMap map =
            HomeRules::upperCase(typed(QStringLiteral("é")).toMap(), typed(QStringLiteral("éa")).toMap());
        QCOMPARE(TextEditValue::fromMap(map), typed(QStringLiteral("ÉA")));
    }

    // The limit depends on the old value as well as the new one. If the field was already full
    // with nothing selected, the edit is refused and the old value comes back whole; otherwise the
    // new text is cut after the sixth character.
    void sixCharacterLimit_data()
    {
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<int>("oldStart");
        QTest::addColumn<int>("oldEnd");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<int>("newCursor");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("cursor");
        QTest::newRow("up to six passes")
            << QStringLiteral("AB3X7") << 5 << 5 << QStringLiteral("AB3X7K") << 6 << QStringLiteral("AB3X7K") << 6;
        QTest::newRow("a seventh is refused")
            << QStringLiteral("AB3X7K") << 6 << 6 << QStringLiteral("AB3X7KZ") << 7 << QStringLiteral("AB3X7K") << 6;
        // The old text and its cursor at 2 come back. Cutting the new text instead would give
        // "ABZ3X7" and silently drop the K at the end.
        QTest::newRow("a seventh in the middle is refused")
            << QStringLiteral("AB3X7K") << 2 << 2 << QStringLiteral("ABZ3X7K") << 3 << QStringLiteral("AB3X7K") << 2;
        // The old text had only two characters, so the edit is cut, not refused. The cursor at 8
        // would lie beyond the shortened text and is brought back to 6.
        QTest::newRow("a paste is cut after the sixth")
            << QStringLiteral("AB") << 2 << 2 << QStringLiteral("ABCDEFGH") << 8 << QStringLiteral("ABCDEF") << 6;
        // The old text is full, but two of its characters were selected, so this is a replacement
        // and goes through. "XYZ3X7K" loses its K, and the cursor at 3 stays because it is still
        // inside the text.
        QTest::newRow("replacing a selection of a full field is cut")
            << QStringLiteral("AB3X7K") << 0 << 2 << QStringLiteral("XYZ3X7K") << 3 << QStringLiteral("XYZ3X7") << 3;
        // User-perceived characters: a flag is two code points, four UTF-16 units.
        QTest::newRow("flags count as one each")
            << QStringLiteral("🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷") << 20 << 20 << QStringLiteral("🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷A") << 21
            << QStringLiteral("🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷A") << 21;
        // The e and U+0301 are two units but one character, so they are the sixth and Z is the
        // seventh. The result is 5 + 2 = 7 units long, with the cursor brought back from 8 to 7. A
        // cut after six units would strip the accent from its letter.
        QTest::newRow("a combining accent stays with its letter")
            << QStringLiteral("ABCDE") << 5 << 5 << QStringLiteral("ABCDEe\u0301Z") << 8
            << QStringLiteral("ABCDEe\u0301") << 7;
    }

    void sixCharacterLimit()
    {
        QFETCH(QString, oldText);
        QFETCH(int, oldStart);
        QFETCH(int, oldEnd);
        QFETCH(QString, newText);
        QFETCH(int, newCursor);
        QFETCH(QString, result);
        QFETCH(int, cursor);
        const TextEditValue oldValue{.text = oldText, .selectionStart = oldStart, .selectionEnd = oldEnd};
        // The new value always has a collapsed cursor in this table, whereas the old one may carry
        // a selection, which is what tells a replacement from an insertion.
        const TextEditValue newValue{.text = newText, .selectionStart = newCursor, .selectionEnd = newCursor};
        const TextEditValue limited = CharacterLimit{6}.formatEditUpdate(oldValue, newValue);
        QCOMPARE(limited.text, result);
        QCOMPARE(limited.selectionStart, cursor);
        QCOMPARE(limited.selectionEnd, cursor);
    }

    void durationText_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("0m00s");
        QTest::newRow("3 min 5 s") << qint64(185'000'000) << QStringLiteral("3m05s");
        // 185,999,999 microseconds are 185 whole seconds, 3 × 60 + 5. Rounding to the nearest
        // would show 3m06s.
        QTest::newRow("fraction dropped") << qint64(185'999'999) << QStringLiteral("3m05s");
        // One microsecond short of an hour still uses the minutes and seconds form.
        QTest::newRow("59 min 59 s") << qint64(3'599'999'999) << QStringLiteral("59m59s");
        QTest::newRow("one hour") << qint64(3'600'000'000) << QStringLiteral("1h00m");
        // 3,750 s are one hour and 150 s, that is 2 min 30 s. From one hour on the seconds are
        // dropped, and the minutes are padded to two digits.
        QTest::newRow("1 h 2 min 30 s") << qint64(3'750'000'000) << QStringLiteral("1h02m");
        QTest::newRow("12 h 34 min") << qint64(45'240'000'000) << QStringLiteral("12h34m");
    }

    void durationText()
    {
        QFETCH(qint64, micros);
        QFETCH(QString, text);
        QCOMPARE(HomeScreenState::_fmt(microseconds(micros)), text);
    }

    void joinFailureMessages_data()
    {
        QTest::addColumn<std::exception_ptr>("exception");
        QTest::addColumn<QString>("message");
        // The generic parameter keeps each exception's own type, so the pointer holds exactly that
        // class. A parameter of a common base type would slice it, and the message could no longer
        // be chosen by type.
        const auto of = [](auto e) { return std::make_exception_ptr(std::move(e)); };
        QTest::newRow("not found") << of(RoomNotFoundException())
                                   << QStringLiteral("❌ Code invalide. Vérifiez le code.");
        QTest::newRow("full") << of(RoomFullException()) << QStringLiteral("❌ La salle est pleine (10 max).");
        // Neither of the two names given to the exception appears in the expected message.
        QTest::newRow("other file") << of(VideoMismatchException(QStringLiteral("a"), QStringLiteral("b")))
                                    << QStringLiteral("❌ Vidéo incorrecte ! Pas le même fichier que l'hôte.");
        QTest::newRow("other duration") << of(VideoDurationMismatchException(seconds(10), seconds(20)))
                                        << QStringLiteral("❌ Durée différente : vidéo non correspondante.");
        QTest::newRow("locked") << of(RoomLockedException()) << QStringLiteral("❌ La salle est verrouillée.");
        QTest::newRow("removed by the host")
            << of(RemovedFromRoomException()) << QStringLiteral("❌ L'hôte vous a retiré de cette salle.");
        // The detail passed in does not reach the user: the expected text is the exception's fixed
        // message, without "détail".
        QTest::newRow("network: its message") << of(NetworkException(QStringLiteral("détail")))
                                              << QStringLiteral("Problème réseau. Vérifiez votre connexion.");
        QTest::newRow("file hash: its message")
            << of(FileHashException()) << QStringLiteral("Impossible de calculer l'empreinte du fichier.");
        // An exception with no wording of its own falls back to its text form, which puts
        // "Exception: " before the message.
        QTest::newRow("plain: its text form")
            << of(PlainException(QStringLiteral("oups"))) << QStringLiteral("Exception: oups");
    }

    void joinFailureMessages()
    {
        QFETCH(std::exception_ptr, exception);
        QFETCH(QString, message);
        QCOMPARE(HomeRules::joinFailureMessage(exception), message);
    }

    void fileNameAfterTheLastSeparator_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("windows") << QStringLiteral("C:\\Users\\Zoé\\Vidéos\\film.mkv") << QStringLiteral("film.mkv");
        QTest::newRow("unix") << QStringLiteral("/home/zoe/Vidéos/film 2.mp4") << QStringLiteral("film 2.mp4");
        // Both kinds of slash count as separators whatever the platform, so the name starts after
        // whichever comes last.
        QTest::newRow("mixed, last one wins") << QStringLiteral("C:\\a/b\\c.avi") << QStringLiteral("c.avi");
        QTest::newRow("no separator: whole") << QStringLiteral("film.mov") << QStringLiteral("film.mov");
        // Nothing follows the last separator, so the name is empty; the folder's name is not used
        // in its place.
        QTest::newRow("trailing separator") << QStringLiteral("C:\\Vidéos\\") << QString();
    }

    void fileNameAfterTheLastSeparator()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(HomeRules::fileName(path), name);
    }

    void sideMarginsAndVideoFilter()
    {
        QCOMPARE(HomeRules::sideMargin(600), 24);
        QCOMPARE(HomeRules::sideMargin(768), 24);
        // The margin disappears just above 768, which itself still belongs to the narrow layout.
        QCOMPARE(HomeRules::sideMargin(769), 0);
        const QStringList filters = HomeRules::videoNameFilters();
        // All patterns share one filter string, so the loop searches inside it and leaves the
        // words around the patterns free to change.
        QCOMPARE(filters.size(), 1);
        for (const QString& pattern : {QStringLiteral("*.mp4"), QStringLiteral("*.mkv"), QStringLiteral("*.avi")})
            QVERIFY2(filters.first().contains(pattern), qPrintable(filters.first()));
        QVERIFY(!filters.first().contains(QStringLiteral("*.mp3")));
    }

    // The card's outline says whether a file is chosen, its mark whether
    // the file could be read.
    void videoCardLooks_data()
    {
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<bool>("unreadable");
        QTest::addColumn<QRgb>("mark");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QRgb>("border");
        // Rows must stream doubles such as 1.0. A plain 1 is an int and would not match the qreal
        // column.
        QTest::addColumn<qreal>("borderWidth");
        // Teal and amber at 60 % opacity (153 of 255).
        QTest::newRow("nothing chosen") << false << false << 0xFF00D4AAU << QStringLiteral("check") << 0xFF2A2A3AU
                                        << 1.0;
        // The outline takes the mark's colour with its alpha lowered from FF to 99, and grows from
        // 1 to 1.5.
        QTest::newRow("ready") << true << false << 0xFF00D4AAU << QStringLiteral("check") << 0x9900D4AAU << 1.5;
        QTest::newRow("unreadable") << true << true << 0xFFFFBE5EU << QStringLiteral("warning") << 0x99FFBE5EU << 1.5;
    }

    void videoCardLooks()
    {
        QFETCH(bool, chosen);
        QFETCH(bool, unreadable);
        QFETCH(QRgb, mark);
        QFETCH(QString, icon);
        QFETCH(QRgb, border);
        QFETCH(qreal, borderWidth);
        const VideoCardLook look = HomeRules::videoCardLook(chosen, unreadable);
        // rgba() keeps the alpha byte, which rgb() would report as opaque; the border check below
        // depends on that for its 99.
        QCOMPARE(look.mark.rgba(), mark);
        QCOMPARE(look.icon, icon);
        QCOMPARE(look.border.rgba(), border);
        QCOMPARE(look.borderWidth, borderWidth);
    }

    // White on the selected tab's violet pill, grey beside it.
    void tabLabels()
    {
        QCOMPARE(HomeRules::tabLabelColor(true).rgba(), 0xFFFFFFFFU);
        QCOMPARE(HomeRules::tabLabelColor(false).rgba(), 0xFF8888AAU);
    }

    // The dialog opens where the last video was chosen, in this run or an
    // earlier one, while that folder is there; else in Videos; else at home.
    void theFileDialogOpensInTheLastFolderUsed()
    {
        QTemporaryDir home;
        const QByteArray realHome = qgetenv("HOME");
        // Declared after the temporary directory, so it runs first on the way out: HOME is put
        // back before that directory is deleted. A guard is needed because a failing QCOMPARE
        // returns from the function at once.
        const auto restored = qScopeGuard([&] { qputenv("HOME", realHome); });
        qputenv("HOME", home.path().toUtf8());
        QStandardPaths::setTestModeEnabled(true);
        // Each call builds a new picker, so the answer comes from what was stored and what is on
        // disk, not from the memory of an earlier picker. This stands in for a later run of the
        // program.
        const auto startFolder = [] { return FileDialogVideoPicker().folder().toLocalFile(); };
        const QDir dir(home.path());

        // Nothing is stored and there is no Videos folder yet, so only the home directory is left.
        // The steps below build on each other's state and cannot be reordered.
        QCOMPARE(startFolder(), home.path());
        QVERIFY(dir.mkdir(QStringLiteral("Videos")));
        QCOMPARE(startFolder(), dir.filePath(QStringLiteral("Videos")));

        // mkpath creates both levels. The video itself is never created, since only its folder has
        // to exist.
        QVERIFY(dir.mkpath(QStringLiteral("films/2024")));
        {
            FileDialogVideoPicker picker;
            const auto chosen = startTask(picker.pickVideo());
            // The pick is started first and answered afterwards, as when a user closes an open
            // dialog.
            picker.answer(QUrl::fromLocalFile(dir.filePath(QStringLiteral("films/2024/a.mkv"))));
            // QTRY_VERIFY runs the event loop until the task is done. It stands inside the block
            // so that the pick ends before its picker is destroyed.
            QTRY_VERIFY(chosen->done);
        }
        QCOMPARE(startFolder(), dir.filePath(QStringLiteral("films/2024")));
        // Kept in the user's settings file, which the next run reads.
        QSettings().sync();
        // Makes sure that the settings went to the temporary home and not to the real user's
        // files.
        QVERIFY(QSettings().fileName().startsWith(home.path()));
        // Opens the file by its path and reads the key by name. Renaming the key would lose the
        // folder that users already have stored.
        QCOMPARE(QSettings(QSettings().fileName(), QSettings::NativeFormat)
                     .value(QStringLiteral("videoPicker/lastFolder"))
                     .toString(),
                 dir.filePath(QStringLiteral("films/2024")));
        // Cancelling changes nothing; a folder since removed is passed over.
        {
            FileDialogVideoPicker picker;
            const auto cancelled = startTask(picker.pickVideo());
            // An empty URL is how a cancelled dialog is reported to the picker.
            picker.answer(QUrl());
            QTRY_VERIFY(cancelled->done);
            // The outer value shows that the task delivered a result, and the inner one is empty
            // because no file was chosen: cancelling is a normal outcome, not a failure.
            QVERIFY(cancelled->value && !cancelled->value->has_value());
        }
        QCOMPARE(startFolder(), dir.filePath(QStringLiteral("films/2024")));
        QVERIFY(QDir(dir.filePath(QStringLiteral("films"))).removeRecursively());
        // The stored path still names films/2024, which is gone, so the choice falls to the Videos
        // folder made earlier and does not go straight to home.
        QCOMPARE(startFolder(), dir.filePath(QStringLiteral("Videos")));
    }
};

// Runs with a QCoreApplication, which gives QTRY_VERIFY its event loop without needing a display.
QTEST_GUILESS_MAIN(TestHomeRules)

#include "test_home_rules.moc"
