/*
 * Pins down the rules for database paths: which strings may be keys, how a path splits into keys
 * and how text is written into a URL. The tests call the dbpath functions directly and share no
 * state. A refused path or a broken escape gives an empty optional, while the root path gives a
 * list without keys.
 */
#include "common/database_path.h"

#include <QTest>

using namespace quorvel;

class TestDatabasePath : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keyRules()
    {
        // The length limit lies between 768 and 769 one-byte characters. The NUL case passes its
        // length because a plain literal would end at "a". Among the refused byte sequences are a
        // lone continuation byte, an overlong form, a surrogate and a code point above U+10FFFF.
        const struct {
            std::string key;
            bool valid;
        } cases[] = {
            {"rooms", true},
            {"ABC123", true},
            {"3f2b6c1e-9a7d-4c1b-8e2f-0a1b2c3d4e5f", true},
            {"émoji 🎬 ok", true},
            {"", false},
            {".", false},
            {"..", false},
            {"a.b", false},
            {"a$b", false},
            {"a#b", false},
            {"a[b", false},
            {"a]b", false},
            {"a/b", false},
            {std::string("a\0b", 3), false},
            {"a\x1f", false},
            {"a\x7f", false},
            {std::string(768, 'k'), true},
            {std::string(769, 'k'), false},
            // Keys end up in JSON texts, which carry only well-formed UTF-8.
            {"\xff", false},
            {"a\x80", false},
            {"\xc3", false},
            {"\xc0\xaf", false},
            {"\xed\xa0\x80", false},
            {"\xf4\x90\x80\x80", false},
            {"\xf0\x9f\x8e\xac", true},
        };
        for (const auto& c : cases)
            QVERIFY2(dbpath::isValidKey(c.key) == c.valid, c.key.c_str());
    }

    void splitsPaths()
    {
        using Keys = std::vector<std::string>;
        QCOMPARE(dbpath::splitPath(""), Keys{});
        QCOMPARE(dbpath::splitPath("/"), Keys{});
        QCOMPARE(dbpath::splitPath("rooms/abc/sync"), (Keys{"rooms", "abc", "sync"}));
        QCOMPARE(dbpath::splitPath("/rooms/abc/"), (Keys{"rooms", "abc"}));
        QVERIFY(!dbpath::splitPath("rooms//abc"));
        QVERIFY(!dbpath::splitPath("codes/../x"));
        QVERIFY(!dbpath::splitPath("codes/a?b#c.d"));

        // Thirty-one keys with a trailing slash pass; the extra "k" makes a thirty-second key and
        // the path is refused.
        std::string deep;
        for (int i = 0; i < 31; ++i)
            deep += "k/";
        QCOMPARE(dbpath::splitPath(deep)->size(), 31U);
        QVERIFY(!dbpath::splitPath(deep + "k"));
        QVERIFY(!dbpath::splitPath(std::string(769, 'k')));
    }

    void percentEncodingRoundTrips()
    {
        QCOMPARE(dbpath::percentEncode("rooms"), std::string("rooms"));
        QCOMPARE(dbpath::percentEncode("1734270000000"), std::string("1734270000000"));
        QCOMPARE(dbpath::percentEncode("../x?a"), std::string("..%2Fx%3Fa"));
        // Encoding works byte by byte, so the two bytes of é become %C3%A9.
        QCOMPARE(dbpath::percentEncode("a b+c#%é"), std::string("a%20b%2Bc%23%25%C3%A9"));
        for (const std::string text : {"a b+c#%é", "", "%", "x/y?z"})
            QCOMPARE(dbpath::percentDecode(dbpath::percentEncode(text)), std::optional<std::string>(text));
        // A plus sign does not stand for a space here, as it would in form data.
        QCOMPARE(dbpath::percentDecode("a+b"), std::optional<std::string>("a+b"));
        QVERIFY(!dbpath::percentDecode("%"));
        QVERIFY(!dbpath::percentDecode("%4"));
        QVERIFY(!dbpath::percentDecode("%zz"));
    }
};

QTEST_GUILESS_MAIN(TestDatabasePath)
#include "test_database_path.moc"
