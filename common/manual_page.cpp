/*
 * Turns a Page into roff source in one pass: render writes the title line and the name section,
 * then hands the blocks of each section to one Writer, whose overloads std::visit picks by block
 * type. The Writer gathers the text in out and remembers whether a heading was the last thing
 * written, so blocks must reach it in page order. Body text goes through escaped, quoted macro
 * arguments through quotedArgument.
 */
#include "common/manual_page.h"

#include <algorithm>

namespace quorvel::manual {
namespace {

bool separates(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '(' || c == '[' || c == '"' || c == '\'' || c == ',' ||
           c == '=' || c == '|';
}

// Roff text: backslashes written as such, lines never taken for requests,
// and the dashes of a word that begins with one (--listen, -h) as minus signs.
std::string escaped(const std::string& text, bool allDashesAreMinus = false)
{
    std::string out;
    out.reserve(text.size() + 8);
    bool wordStart = true;
    bool optionWord = false;
    for (const char c : text) {
        // Roff takes a line that starts with a dot or an apostrophe for a request; the zero-width
        // \& in front makes it text, so ".profile" becomes "\&.profile".
        if (out.empty() || out.back() == '\n')
            if (c == '.' || c == '\'')
                out += "\\&";
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            // A dash at a word's start marks the whole word as an option: "--dry-run" gets three
            // minus signs, while "read-only" keeps its hyphen. After a separator such as "=" the
            // test starts afresh.
            optionWord = optionWord || wordStart;
            out += (optionWord || allDashesAreMinus) ? "\\-" : "-";
        } else {
            out += c;
        }
        wordStart = separates(c);
        if (wordStart)
            optionWord = false;
    }
    return out;
}

// The pager fills paragraphs itself: the line breaks of a help text go.
std::string oneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::string quotedArgument(const std::string& text)
{
    std::string out = "\"";
    // A bare double quote would end the macro argument early.
    for (const char c : text)
        out += c == '"' ? std::string("\\(dq") : std::string(1, c);
    return out + '"';
}

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c); });
    return text;
}

class Writer {
public:
    void heading(const std::string& request, const std::string& text)
    {
        out += request + ' ' + quotedArgument(text) + '\n';
        afterHeading = true;
    }

    void operator()(const Paragraph& paragraph)
    {
        // A heading already opens a paragraph, so .PP is left out directly after one.
        if (!afterHeading)
            out += ".PP\n";
        out += escaped(oneLine(paragraph.text)) + '\n';
        afterHeading = false;
    }

    void operator()(const Literal& literal)
    {
        out += afterHeading ? "" : ".PP\n";
        out += ".RS 4\n.nf\n";
        for (const std::string& line : literal.lines)
            out += escaped(line) + '\n';
        out += ".fi\n.RE\n";
        afterHeading = false;
    }

    void operator()(const Item& item)
    {
        out += ".TP\n";
        // Names are typed and copied exactly, so all their dashes become minus signs, even in a
        // name that begins with a letter.
        for (std::size_t i = 0; i < item.names.size(); ++i)
            out += (i ? ", " : "") + std::string("\\fB") + escaped(item.names[i], true) + "\\fR";
        if (!item.argument.empty())
            out += " \\fI" + escaped(item.argument) + "\\fR";
        out += '\n' + escaped(oneLine(item.text)) + '\n';
        afterHeading = false;
    }

    void operator()(const Subheading& subheading) { heading(".SS", subheading.text); }

    std::string out;

private:
    bool afterHeading = false;
};

} // namespace

std::string render(const Page& page)
{
    Writer writer;
    writer.out = ".\\\" Written by " + page.name + " from its own option tables.\n";
    writer.out += ".TH " + quotedArgument(upper(page.name)) + " 1 " + quotedArgument(page.date) + ' ' +
                  quotedArgument(page.source) + ' ' + quotedArgument(page.manual) + '\n';
    writer.heading(".SH", page.nameHeading);
    // Manual index tools split this line at the "\-" into name and summary.
    writer.out += escaped(page.name, true) + " \\- " + escaped(page.summary) + '\n';
    for (const Section& section : page.sections) {
        writer.heading(".SH", section.heading);
        for (const Block& block : section.blocks)
            std::visit(writer, block);
    }
    return writer.out;
}

} // namespace quorvel::manual
