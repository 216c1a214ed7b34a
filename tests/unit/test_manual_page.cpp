// The roff a manual page is written in: text that would be read as roff
// requests or escapes must reach the reader as written, and option dashes
// must be minus signs (searchable, copyable), word hyphens not.
#include "common/manual_page.h"

#include <QTest>

using namespace quorvel;

namespace {

// Puts one block alone under "OPTIONS", so that what follows the heading is that block's output.
// The name, source and date are fixed because headerAndName expects them back word for word.
manual::Page pageWith(manual::Block block)
{
    return {.name = "quorvel-db",
            .summary = "a server",
            .source = "Quorvel 1.0",
            .manual = "User Commands",
            .date = "2027-01-03",
            .nameHeading = "NAME",
            .sections = {{"OPTIONS", {std::move(block)}}}};
}

// The lines after the section's heading.
QStringList body(const manual::Page& page)
{
    // Dropping empty parts removes the empty string a final newline leaves; it also means a blank
    // line in the output goes unnoticed here. If the heading is missing, indexOf gives -1, the cut
    // starts at 0 and the whole page is compared, so the test fails rather than crashes.
    const QStringList lines = QString::fromStdString(manual::render(page)).split(u'\n', Qt::SkipEmptyParts);
    return lines.mid(lines.indexOf(QStringLiteral(".SH \"OPTIONS\"")) + 1);
}

} // namespace

class TestManualPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void headerAndName()
    {
        const QStringList lines = QString::fromStdString(manual::render(pageWith(manual::Paragraph{"x"}))).split(u'\n');
        QVERIFY(lines.first().startsWith(QStringLiteral(".\\\"")));
        // The title is upper-cased and keeps a plain hyphen, while the name under NAME gets a
        // minus sign.
        QCOMPARE(lines[1], QStringLiteral(".TH \"QUORVEL-DB\" 1 \"2027-01-03\" \"Quorvel 1.0\" \"User Commands\""));
        QCOMPARE(lines[2], QStringLiteral(".SH \"NAME\""));
        // man -k reads "name \- summary".
        QCOMPARE(lines[3], QStringLiteral("quorvel\\-db \\- a server"));
    }

    // QTest calls this first, then runs textIsEscaped once per row; the column names must match
    // those given to QFETCH.
    void textIsEscaped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("roff");
        QTest::newRow("an option") << "use --listen ADDR"
                                   << "use \\-\\-listen ADDR";
        // Once a word starts with a dash its inner hyphens are minus signs too, so the option can
        // be copied whole; "keep-alive" below starts with a letter and stays plain.
        QTest::newRow("an option's inner hyphens") << "--first-byte-timeout"
                                                   << "\\-\\-first\\-byte\\-timeout";
        QTest::newRow("a short option") << "-h"
                                        << "\\-h";
        QTest::newRow("in brackets") << "(unless --listen)"
                                     << "(unless \\-\\-listen)";
        QTest::newRow("after an equals sign") << "a=--b"
                                              << "a=\\-\\-b";
        QTest::newRow("a hyphenated word") << "keep-alive self-signed"
                                           << "keep-alive self-signed";
        QTest::newRow("a file's suffix") << "DATA.tls.crt -wal"
                                         << "DATA.tls.crt \\-wal";
        // In roff \e prints a backslash; left as it is, \d would be read as an escape.
        QTest::newRow("a backslash") << "C:\\dir"
                                     << "C:\\edir";
        // \& prints nothing but takes the first column, so the dot no longer starts a request. The
        // apostrophe is the other character roff reads that way, hence the next row.
        QTest::newRow("a leading dot") << ".key beside"
                                       << "\\&.key beside";
        QTest::newRow("a leading quote") << "'quoted'"
                                         << "\\&'quoted'";
        QTest::newRow("a dot inside") << "0.0.0.0"
                                      << "0.0.0.0";
        QTest::newRow("line breaks are the help's") << "one\ntwo"
                                                    << "one two";
        QTest::newRow("accents") << "vidéo « Rejoindre »"
                                 << "vidéo « Rejoindre »";
    }

    void textIsEscaped()
    {
        QFETCH(QString, text);
        QFETCH(QString, roff);
        QCOMPARE(body(pageWith(manual::Paragraph{text.toStdString()})), QStringList{roff});
    }

    void anItemIsATaggedParagraph()
    {
        // An empty value leaves no italic part in the tag. Names and value must share one line,
        // because .TP takes the single line after it as the tag.
        const manual::Item option{{"-h", "--help"}, "", "show this help"};
        QCOMPARE(body(pageWith(option)),
                 QStringList({QStringLiteral(".TP"), QStringLiteral("\\fB\\-h\\fR, \\fB\\-\\-help\\fR"),
                              QStringLiteral("show this help")}));
        const manual::Item valued{{"--data"}, "PATH", "database file"};
        QCOMPARE(body(pageWith(valued)).value(1), QStringLiteral("\\fB\\-\\-data\\fR \\fIPATH\\fR"));
    }

    // Each line as it is, indented; a line that starts with a dot is still text.
    void aLiteralKeepsItsLines()
    {
        // Two spaces already keep the second line's dot off the first column, so it needs no \&.
        // Between .nf and .fi filling is off but escapes are still read, so the backslash becomes
        // \e there too.
        const manual::Literal literal{{"quorvel-db --party", "  .indented", "x\\y"}};
        QCOMPARE(body(pageWith(literal)),
                 QStringList({QStringLiteral(".RS 4"), QStringLiteral(".nf"), QStringLiteral("quorvel-db \\-\\-party"),
                              QStringLiteral("  .indented"), QStringLiteral("x\\ey"), QStringLiteral(".fi"),
                              QStringLiteral(".RE")}));
    }

    void blocksAfterTheFirstStartAParagraph()
    {
        manual::Page page = pageWith(manual::Paragraph{"one"});
        page.sections.front().blocks.push_back(manual::Subheading{"Limits"});
        page.sections.front().blocks.push_back(manual::Paragraph{"two"});
        page.sections.front().blocks.push_back(manual::Paragraph{"three"});
        // A heading already starts a paragraph, so "one" and "two" get no .PP; "three" follows
        // another paragraph and needs it to stay apart.
        QCOMPARE(body(page), QStringList({QStringLiteral("one"), QStringLiteral(".SS \"Limits\""),
                                          QStringLiteral("two"), QStringLiteral(".PP"), QStringLiteral("three")}));
    }
};

QTEST_GUILESS_MAIN(TestManualPage)
#include "test_manual_page.moc"
