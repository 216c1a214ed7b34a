// quorvel(1): the help's own parts, and what a manual adds to them. The page
// speaks the program's language.
#include "common/manual_page.h"
#include "presentation/app/launch_options.h"

namespace quorvel {

namespace {

// The manual's types hold std::string, so the help's text crosses over here, as UTF-8: the page is
// in French and its accents have to survive.
std::string text(const QString& text)
{
    return text.toStdString();
}

// The row's names arrive with their dashes already on, as launchHelp() made them. An empty value,
// as for a flag or for FICHIER, stays an empty string, and the line breaks inside the text are
// passed on untouched.
manual::Item item(const LaunchHelp::Row& row)
{
    std::vector<std::string> names;
    for (const QString& name : row.names)
        names.push_back(text(name));
    return {names, text(row.value), text(row.text)};
}

// For what the help has no row for, the variables and the settings file: one name and no value.
manual::Item entry(const char* name, const char* meaning)
{
    return {{name}, {}, meaning};
}

// The help's listing of the headless face, as it is laid out.
manual::Literal listing(const QString& lines)
{
    // Splitting keeps empty lines and leading spaces, so the JSON examples stay under their
    // headings. A line break at the very end of the text would add an empty line to the page.
    manual::Literal literal;
    for (const QString& line : lines.split(u'\n'))
        literal.lines.push_back(text(line));
    return literal;
}

// The help's summary as the index shows it after the name: "quorvel - regarder …".
std::string indexSummary(QString summary)
{
    // One final full stop goes, and the copy taken by value is what gets cut: "Regarder une
    // vidéo." would give "regarder une vidéo".
    if (summary.endsWith(u'.'))
        summary.chop(1);
    return text(summary.left(1).toLower() + summary.mid(1));
}

} // namespace

// Synopsis, options, arguments and exit codes come from launchHelp(), so a new option reaches the
// page by itself. The prose, the variables and the examples are written here and have to be kept
// in step by hand.
QString launchManualPage()
{
    const LaunchHelp help = launchHelp();
    // The version is joined to the name as adjacent string literals, so the macro has to be a
    // quoted string.
    manual::Page page{.name = "quorvel",
                      .summary = indexSummary(help.summary),
                      .source = "Quorvel " QUORVEL_VERSION,
                      .manual = "Commandes de l'utilisateur",
                      .date = QUORVEL_RELEASE_DATE,
                      .nameHeading = "NOM",
                      .sections = {}};
    page.sections.push_back({"SYNOPSIS", {manual::Paragraph{text(help.synopsis)}}});
    page.sections.push_back(
        {"DESCRIPTION",
         {manual::Paragraph{"Quorvel fait regarder la même vidéo à dix personnes au plus, chacune avec son "
                            "propre fichier : elles se retrouvent dans une salle nommée par un code de six "
                            "caractères, et la lecture, la pause et la position restent synchronisées par une "
                            "base de données temps réel (quorvel-db, ou une base hébergée)."},
          manual::Paragraph{text(help.window)}}});
    // The section is filled first and then moved into the page; it is empty of use after that, and
    // the arguments get one of their own.
    manual::Section options{"OPTIONS", {}};
    for (const LaunchHelp::Row& option : help.options)
        options.blocks.emplace_back(item(option));
    page.sections.push_back(std::move(options));
    manual::Section arguments{"ARGUMENTS", {}};
    for (const LaunchHelp::Row& argument : help.arguments)
        arguments.blocks.emplace_back(item(argument));
    page.sections.push_back(std::move(arguments));
    // The command list goes in as a literal, apart from the paragraph, because its meaning hangs
    // on its lines and indentation.
    page.sections.push_back(
        {"SANS FENÊTRE",
         {manual::Paragraph{"Avec --headless, Quorvel est un participant sans fenêtre ni image : il lit une "
                            "commande JSON par ligne sur l'entrée standard et écrit un événement JSON par ligne "
                            "sur la sortie standard ; son journal va sur la sortie d'erreur."},
          listing(help.headless)}});
    page.sections.push_back({"CODE DE RETOUR", {manual::Paragraph{text(help.exitCodes)}}});
    // The first two variables are also named in the option table's descriptions of --database-url
    // and --api-key-file; a rename touches both places.
    page.sections.push_back(
        {"ENVIRONNEMENT",
         {entry("QUORVEL_DATABASE_URL", "La base de données, quand --database-url ne la donne pas."),
          entry("QUORVEL_API_KEY", "La clé d'accès à la base, quand --api-key-file ne la donne pas."),
          entry("QUORVEL_VIDEO_RENDERER",
                "opengl ou software : force le rendu de la vidéo par le processeur graphique ou par le "
                "logiciel (choisi sinon selon le rendu OpenGL de la fenêtre)."),
          entry("QUORVEL_TIME_DIVISOR",
                "Raccourcit d'autant les attentes de présence et de connexion, pour les exercices de panne ; "
                "donner alors à quorvel-db un --keepalive raccourci de même."),
          entry("LP_NUM_THREADS",
                "Fils du rastériseur logiciel de Mesa ; quatre au plus si la variable n'est pas donnée.")}});
    page.sections.push_back(
        {"FICHIERS",
         {entry("~/.config/Quorvel/Quorvel.conf",
                "Les réglages : le serveur choisi, la fenêtre, les messages pas encore envoyés.")}});
    // The single quotes belong to the examples: without them a shell would end the command at the
    // invite's &, and would strip the double quotes from the JSON.
    page.sections.push_back(
        {"EXEMPLES",
         {manual::Paragraph{"Créer une salle pour un film, puis la rejoindre d'une autre machine avec son code :"},
          manual::Literal{{"quorvel --name Alice --create film.mkv", "quorvel --name Bob --join K7QX2M film.mkv"}},
          manual::Paragraph{"Rejoindre une soirée servie par quorvel-db --party, avec l'une des invitations "
                            "qu'il affiche :"},
          manual::Literal{{"quorvel 'quorvel://192.168.1.20:8914?key=…&tls=sha256:…'"}},
          manual::Paragraph{"Un participant sans fenêtre, piloté par des lignes JSON :"},
          manual::Literal{{"echo '{\"command\":\"play\"}' | quorvel --headless --name Bob --join K7QX2M film.mkv"}}}});
    page.sections.push_back({"VOIR AUSSI", {manual::Paragraph{"quorvel-db(1)"}}});
    return QString::fromStdString(manual::render(page));
}

} // namespace quorvel
