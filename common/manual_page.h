#pragma once

#include <string>
#include <variant>
#include <vector>

// A manual page (man(7) roff), written from the same tables a program's
// --help is made of, so the two never disagree.
namespace quorvel::manual {

// Text filled into lines by the reader's pager.
struct Paragraph {
    std::string text;
};

// Lines shown as they are written: commands, listings.
struct Literal {
    std::vector<std::string> lines;
};

// A name (an option with its spellings, a variable, a file) and what it means.
struct Item {
    std::vector<std::string> names;
    std::string argument; // an option's value, none for the rest
    std::string text;
};

// A heading inside a section (a group of options).
struct Subheading {
    std::string text;
};

using Block = std::variant<Paragraph, Literal, Item, Subheading>;

struct Section {
    std::string heading;
    std::vector<Block> blocks;
};

struct Page {
    std::string name;    // quorvel-db
    std::string summary; // the one line after the name in the index
    std::string source;  // the product and its version, in the footer
    std::string manual;  // the manual's title, in the header
    std::string date;    // YYYY-MM-DD
    // The name section's heading, in the page's language ("NAME", "NOM"):
    // the index reads the summary from it.
    std::string nameHeading;
    std::vector<Section> sections;
};

// The page in man(7) roff. Dashes that start an option are written as
// minus signs, so searching and copying them works.
std::string render(const Page& page);

} // namespace quorvel::manual
