// quorvel-db(1): the help's own parts, and what a manual adds to them.
#include "command_line.h"

#include <sstream>

namespace quorvel::db {
namespace {

// The unit's data file; the unit passes it to every command it runs.
constexpr const char* serviceData = "/var/lib/quorvel-db/quorvel-db.sqlite3";

// Undoes the line wrapping of the help text: lines up to a blank one are joined with spaces, so
// "a", "b", blank, "c" gives the paragraphs "a b" and "c". Paragraphs are to be parted by a single
// blank line, since a second one in a row adds an empty paragraph.
std::vector<manual::Block> paragraphs(const std::string& text)
{
    std::vector<manual::Block> blocks;
    std::istringstream lines(text);
    std::string paragraph;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            paragraph += (paragraph.empty() ? "" : " ") + line;
            continue;
        }
        blocks.emplace_back(manual::Paragraph{paragraph});
        paragraph.clear();
    }
    // The last paragraph usually has no blank line after it to close it, so it is added here.
    if (!paragraph.empty())
        blocks.emplace_back(manual::Paragraph{paragraph});
    return blocks;
}

// Keeps the groups in the order of the help, each as heading, options, note. A group without a
// heading continues under the previous one, and an empty note adds no block.
manual::Section optionsSection(const Help& parts)
{
    manual::Section section{"OPTIONS", {}};
    for (const HelpGroup& group : parts.groups) {
        if (!group.heading.empty())
            section.blocks.emplace_back(manual::Subheading{group.heading});
        for (const manual::Item& option : group.options)
            section.blocks.emplace_back(option);
        if (!group.note.empty())
            section.blocks.emplace_back(manual::Paragraph{group.note});
    }
    return section;
}

} // namespace

// Takes the introduction, options, access text and example from help(), so that these are worded
// in one place, and writes the manual's other sections here. Sections are added in the order they
// have in the page.
std::string manualPage()
{
    ServerOptions defaults;
    // Left as an unexpanded variable, so that the page names no particular user's folder. It must
    // be set before help() is given these defaults, and it matches the path under FILES.
    defaults.dataFile = "$XDG_DATA_HOME/quorvel/quorvel-db.sqlite3";
    const Help parts = help(defaults);

    // The version is joined to "Quorvel " by the compiler, so QUORVEL_VERSION has to be defined as
    // a string literal.
    manual::Page page{.name = "quorvel-db",
                      .summary = "the database server of Quorvel parties",
                      .source = "Quorvel " QUORVEL_VERSION,
                      .manual = "User Commands",
                      .date = QUORVEL_RELEASE_DATE,
                      .nameHeading = "NAME",
                      .sections = {}};
    page.sections.push_back({"SYNOPSIS", {manual::Paragraph{"quorvel-db [OPTION]..."}}});
    manual::Section description{"DESCRIPTION", paragraphs(parts.intro)};
    // Added to the section while it is still here: the next line moves `description` away.
    description.blocks.emplace_back(manual::Paragraph{parts.whenReady});
    page.sections.push_back(std::move(description));
    page.sections.push_back(optionsSection(parts));
    page.sections.push_back({"ACCESS", paragraphs(parts.access)});
    page.sections.push_back(
        {"ENVIRONMENT",
         {manual::Item{{"QUORVEL_DB_ACCESS_KEY"}, "", "the access key, when no --access-key-file is given"},
          manual::Item{{"XDG_DATA_HOME"}, "", "where the default data file is kept (else $HOME/.local/share)"}}});
    // These names are written out by hand, while the server derives its key and certificate paths
    // from the data file. A change to that naming has to be repeated here.
    page.sections.push_back(
        {"FILES",
         {manual::Item{{"$XDG_DATA_HOME/quorvel/quorvel-db.sqlite3"},
                       "",
                       "the default data file, with its -wal and -shm companions while it is open"},
          manual::Item{{"DATA.key"},
                       "",
                       "a party's access key, beside the data file without its extension (quorvel-db.key), "
                       "readable by its owner alone"},
          manual::Item{{"DATA.tls.crt", "DATA.tls.key"},
                       "",
                       "the self-signed certificate and its key, kept so that the pin in the invites stays valid"},
          manual::Item{{serviceData},
                       "",
                       "the data of the quorvel-db service (quorvel-db.service, installed but not enabled), "
                       "which runs a party under a user of its own"}}});
    // The first example is the help's own. In the service's commands, std::string is needed around
    // the first literal because two plain character pointers cannot be added; the path is the same
    // constant as under FILES.
    page.sections.push_back(
        {"EXAMPLES",
         {manual::Paragraph{"A party served from this machine:"}, manual::Literal{{parts.exampleCommand}},
          manual::Paragraph{parts.example},
          manual::Paragraph{"The party as a service, started at boot and restarted on failure; its invites are in "
                            "its journal, or printed again at any time:"},
          manual::Literal{{"systemctl enable --now quorvel-db", "journalctl -u quorvel-db",
                           std::string("quorvel-db --print-invites --data ") + serviceData}},
          manual::Paragraph{"A party for players on this machine only, whose invite names the loopback address:"},
          manual::Literal{{"quorvel-db --party --listen 127.0.0.1"}}}});
    page.sections.push_back({"SEE ALSO", {manual::Paragraph{"quorvel(1), systemctl(1), journalctl(1)"}}});
    return manual::render(page);
}

} // namespace quorvel::db
