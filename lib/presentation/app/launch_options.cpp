/*
 * Turns the program's arguments into either the options of a run or an exit with its code and
 * text. The parser first reads the raw list; the positional arguments are then sorted into files
 * and invites, the one invite is read, the options are checked against each other, and the home
 * screen's entry is filled in last. The first stage that finds a problem ends the parse with a
 * usage error, so later stages may rely on what earlier ones checked. The same tables also produce
 * the help text, which the usage errors print and the manual page reuses.
 */
#include "presentation/app/launch_options.h"

#include "config/invite_text.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QUrl>

#include <array>
#include <optional>
#include <utility>

namespace quorvel {

namespace {

// Names are kept without dashes, as QCommandLineParser expects them; dashed() adds them for
// display. The line breaks in a description are placed by hand to fit the help's text column.
struct OptionEntry {
    QStringList names;
    QString valueName; // empty for a flag
    QString description;
};

// Asked for by the build, which installs the page; not an option people use.
const QString manualPageOption = QStringLiteral("--manual-page");

// The one list of options: the parser, the help and the manual page are all
// made from it.
const std::array<OptionEntry, 12>& optionTable()
{
    // The count has to follow the entries: a larger one would leave nameless options at the end, a
    // smaller one does not compile. The long names are repeated as literals wherever the parser is
    // asked for a value below, so a rename has to be made there too.
    static const std::array<OptionEntry, 12> entries{{
        {{QStringLiteral("h"), QStringLiteral("help")}, {}, QStringLiteral("Affiche cette aide.")},
        {{QStringLiteral("v"), QStringLiteral("version")}, {}, QStringLiteral("Affiche la version.")},
        {{QStringLiteral("name")}, QStringLiteral("NOM"), QStringLiteral("Votre pseudo dans la salle.")},
        {{QStringLiteral("create")}, {}, QStringLiteral("Crée une salle pour la vidéo FICHIER.")},
        {{QStringLiteral("join")},
         QStringLiteral("CODE"),
         QStringLiteral("Rejoint la salle CODE avec la vidéo FICHIER. CODE\n"
                        "peut être une invitation quorvel://… : son serveur\n"
                        "et sa clé servent alors pour cette fois.")},
        {{QStringLiteral("server")},
         QStringLiteral("INVITATION"),
         QStringLiteral("Le serveur et la clé d'une invitation sans code,\n"
                        "pour cette fois (pour y créer une salle).")},
        {{QStringLiteral("headless")},
         {},
         QStringLiteral("Sans fenêtre ni image : des lignes JSON sur les\n"
                        "entrées et sorties standard (voir plus bas).\n"
                        "Demande --name, --create ou --join, et FICHIER.")},
        {{QStringLiteral("audio")}, {}, QStringLiteral("Avec --headless : le son aussi (coupé sinon).")},
        {{QStringLiteral("folder")},
         QStringLiteral("DOSSIER"),
         QStringLiteral("Avec --headless : un dossier où chercher les vidéos\n"
                        "de la liste de lecture (répétable), en plus de\n"
                        "celui de FICHIER.")},
        {{QStringLiteral("new-instance")},
         {},
         QStringLiteral("Une fenêtre à part, même si Quorvel est déjà ouvert\n"
                        "(sinon la fenêtre ouverte reçoit FICHIER ou\n"
                        "INVITATION et vient au premier plan).")},
        {{QStringLiteral("database-url")},
         QStringLiteral("URL"),
         QStringLiteral("Base de données : http://hôte:port ou https://hôte\n"
                        "(sinon QUORVEL_DATABASE_URL, sinon celle de la\n"
                        "compilation).")},
        {{QStringLiteral("api-key-file")},
         QStringLiteral("FICHIER"),
         QStringLiteral("Fichier de la clé d'accès à la base (sinon\n"
                        "QUORVEL_API_KEY, sinon celle de la compilation).\n"
                        "La clé ne se donne jamais sur la ligne de commande,\n"
                        "où d'autres utilisateurs pourraient la lire.")},
    }};
    return entries;
}

// The positional arguments, as the help lists them under the options.
const std::array<LaunchHelp::Row, 2>& argumentTable()
{
    // These rows are for the help alone and are not registered with the parser. What a positional
    // argument is gets decided by its text, in readArguments().
    static const std::array<LaunchHelp::Row, 2> entries{{
        {{QStringLiteral("FICHIER")},
         {},
         QStringLiteral("La vidéo à regarder, la même pour tous : un chemin\n"
                        "ou une URL file://.")},
        {{QStringLiteral("INVITATION")},
         {},
         QStringLiteral("quorvel://hôte[:port][/CODE][?key=…] : l'accueil\n"
                        "s'ouvre sur « Rejoindre » avec ce serveur et ce code.")},
    }};
    return entries;
}

// Wrapped by hand, since launchUsage() prints it as it stands.
const QString windowText =
    QStringLiteral("Sans argument, la fenêtre s'ouvre sur l'accueil. Avec --name, --create ou --join\n"
                   "et FICHIER, elle entre dans la salle comme si vous aviez rempli l'accueil.\n"
                   "Quand une fenêtre est déjà ouverte (même utilisateur, même base de données),\n"
                   "c'est elle qui reçoit ces arguments et vient au premier plan ; pendant une\n"
                   "salle, ils l'attendent à l'accueil.");

// No line break at the end: launchUsage() adds its own, and the manual page, which splits this
// text into lines, would show an extra empty one. Like the other texts here it is built during
// static initialisation, so launchHelp() is not to be called from another file's static
// initialiser.
const QString headlessText = QStringLiteral(
    "Commandes de --headless, un objet JSON par ligne :\n"
    "  {\"command\":\"play\"}, \"pause\", \"toggle\", \"status\", \"leave\",\n"
    "  {\"command\":\"seek\",\"seconds\":12.5} (ce lecteur seulement),\n"
    "  {\"command\":\"speed\",\"value\":1.5} (vitesse de la salle, de 0,5 à 2),\n"
    "  {\"command\":\"say\",\"text\":\"Salut\"},\n"
    "  {\"command\":\"queue\",\"file\":\"episode2.mkv\"} (à la liste de lecture), \"next\",\n"
    "  l'hôte seulement : {\"command\":\"kick\",\"name\":\"Léo\"}, de même \"handover\",\n"
    "  {\"command\":\"lock\",\"locked\":true|false}, {\"command\":\"control\",\"who\":\"host\"|\"everyone\"},\n"
    "  {\"command\":\"volume\",\"value\":0..100}, {\"command\":\"mute\",\"value\":true},\n"
    "  {\"command\":\"track\",\"type\":\"audio\"|\"sub\",\"id\":N|null},\n"
    "  {\"command\":\"subtitles\",\"file\":\"film.srt\"}, {\"command\":\"subdelay\",\"seconds\":0.5}.\n"
    "Événements, chacun avec \"event\" et \"t\" (horloge monotone, ms) :\n"
    "  joined, ready, playback, sync, drift, speed, participants (avec l'état et\n"
    "  l'écart de chacun), waiting (qui une lecture attend), absent, role, chat,\n"
    "  status, connection (state lost / back), error, sound, tracks, subDelay, playlist\n"
    "  (entries, current, missing), settings (locked, control, canControl), removed\n"
    "  (retiré par l'hôte), left. Chaque « say » répond sent (la base l'a),\n"
    "  pending (pas encore parti, il est renvoyé) ou failed (refusé, avec \"message\").\n"
    "La fin de l'entrée standard ne quitte pas la salle ; SIGTERM et SIGINT la quittent.");

// Code 2 is LaunchExit::usageErrorCode; the text and the constant have to change together.
const QString exitText =
    QStringLiteral("Codes de sortie : 0 salle quittée, 1 autre erreur, 2 arguments invalides,\n"
                   "3 salle refusée (code inconnu, salle pleine, autre vidéo), 4 fichier illisible.");

// One letter takes one dash and a longer name two: "h" gives "-h", "help" gives "--help".
QString dashed(const QString& name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// The names {h, help} become {-h, --help}; helpRow() joins them with a comma.
LaunchHelp::Row optionRow(const OptionEntry& option)
{
    LaunchHelp::Row row{{}, option.valueName, option.description};
    for (const QString& name : option.names)
        row.names.append(dashed(name));
    return row;
}

// One row of the help: its label, then its text in a column of its own.
QString helpRow(const LaunchHelp::Row& row)
{
    // The text starts after 27 characters: the label is padded to 26 and one space follows. "
    // --api-key-file FICHIER" takes 24, so it fits; a label longer than 26 would not be cut but
    // would push its first line to the right, while the following lines stay indented by 27.
    constexpr qsizetype labelWidth = 27;
    QString label = u"  " + row.names.join(QStringLiteral(", "));
    if (!row.value.isEmpty())
        label += u' ' + row.value;
    const QString indent(labelWidth, u' ');
    const QStringList lines = row.text.split(u'\n');
    QString text = label.leftJustified(labelWidth - 1) % u' ' % lines.first() % u'\n';
    for (qsizetype i = 1; i < lines.size(); ++i)
        text += indent % lines[i] % u'\n';
    return text;
}

// Looks at the beginning only, ignoring case and surrounding spaces; whether the rest is a valid
// invite is for invite::parse() to say. A file whose name begins with the scheme and a colon
// therefore has to be given with a folder, as in "./quorvel:film.mkv".
bool isInviteText(const QString& text)
{
    const QString prefix = QString::fromLatin1(invite::scheme.data(), qsizetype(invite::scheme.size())) + u':';
    return text.trimmed().startsWith(prefix, Qt::CaseInsensitive);
}

// A file:// URL's local file; any other text is a path already.
QString localPath(const QString& argument)
{
    // Tested before any QUrl is made, so that a plain path is not read as a URL: a file named
    // "50%25.mkv" keeps its name.
    if (!argument.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive))
        return argument;
    const QUrl url(argument);
    return url.isLocalFile() ? url.toLocalFile() : argument;
}

// Parses the arguments with every option of the table; an exit when they
// are malformed or ask for the help or the version.
std::optional<LaunchExit> readCommandLine(QCommandLineParser& parser, const QStringList& arguments)
{
    // Makes "-join" mean "--join"; by default Qt would read it as the four short options j, o, i
    // and n.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // An empty value name registers a flag; any other makes the parser require a value.
    for (const OptionEntry& option : optionTable())
        parser.addOption(QCommandLineOption(option.names, option.description, option.valueName));

    // parse() reports a failure and leaves the rest to the caller, where process() would print a
    // message and end the program itself.
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (unknown.isEmpty())
            return LaunchExit::usageError(QStringLiteral("une option attend une valeur."));
        // --api-key is left out of the table on purpose, so it comes back as unknown and gets an
        // answer that names the two accepted ways. Only the option's name is looked at, so a key
        // typed after it is not repeated in the message.
        if (unknown.first() == u"api-key")
            return LaunchExit::usageError(QStringLiteral("la clé ne se donne pas sur la ligne de commande : "
                                                         "utilisez --api-key-file ou QUORVEL_API_KEY."));
        return LaunchExit::usageError(u"option inconnue : " % dashed(unknown.first()) % u'.');
    }
    // Checked before the options are judged together, so "--help --create" prints the help instead
    // of asking for a file. An unknown option has already won over both help and version.
    if (parser.isSet(QStringLiteral("help")))
        return LaunchExit{0, launchUsage(), {}};
    if (parser.isSet(QStringLiteral("version")))
        return LaunchExit{0, QStringLiteral("quorvel " QUORVEL_VERSION "\n"), {}};
    return std::nullopt;
}

// What the arguments ask for: the video files and the invites among the
// positional ones, --join's value (an invite, or a code) and --server's, and
// whether a room is created or joined.
struct Arguments {
    // As typed, and possibly several; combinationProblem() refuses more than one.
    QStringList files;
    QStringList invites;
    // Empty when --join is not given.
    QString joinValue;
    // Decides where the room's code comes from: the invite when true, joinValue otherwise.
    bool joinInvite = false;
    // Both this and join can be true at this stage; the conflict is reported later.
    bool create = false;
    bool join = false;
};

// Sorts without judging: too many files or invites are kept as they are, so that the later checks
// can count them.
Arguments readArguments(const QCommandLineParser& parser)
{
    Arguments given;
    for (const QString& argument : parser.positionalArguments())
        (isInviteText(argument) ? given.invites : given.files).append(argument);
    // value() gives an empty string for an option not given, which isInviteText() answers with
    // false, and the last value for one given twice.
    given.joinValue = parser.value(QStringLiteral("join"));
    given.joinInvite = isInviteText(given.joinValue);
    if (given.joinInvite)
        given.invites.append(given.joinValue);
    // Added whatever it looks like, since --server accepts nothing but an invite; a bad value is
    // then reported as an invite problem instead of being taken for a file.
    if (parser.isSet(QStringLiteral("server")))
        given.invites.append(parser.value(QStringLiteral("server")));
    given.create = parser.isSet(QStringLiteral("create"));
    given.join = parser.isSet(QStringLiteral("join"));
    return given;
}

// Reads the one invite, if any, into `invite`; what is wrong with it or with
// the options given beside it.
std::optional<QString> readInvite(const QCommandLineParser& parser, const Arguments& given,
                                  std::optional<invite::Invite>& invite)
{
    if (given.invites.size() > 1)
        return QStringLiteral("une seule invitation est attendue.");
    // No invite is no problem: `invite` stays unset and the checks below, which read it, are
    // skipped.
    if (given.invites.isEmpty())
        return std::nullopt;
    const auto parsed = invite::parse(given.invites.first().toStdString());
    if (const auto* problem = std::get_if<invite::Problem>(&parsed))
        return inviteProblemText(*problem);
    // Set before the checks because they need its code. It stays set when one of them fails, which
    // does no harm as the caller then drops the options.
    invite = std::get<invite::Invite>(parsed);
    if (parser.isSet(QStringLiteral("database-url")))
        return QStringLiteral("--database-url et une invitation s'excluent : l'invitation donne le serveur.");
    // With exactly one invite in the list, --server being set means that the invite is its own.
    // The same holds for joinInvite below. An invite given alone passes with or without a code.
    if (parser.isSet(QStringLiteral("server")) && !invite->code.empty())
        return QStringLiteral("--server attend une invitation sans code ; pour rejoindre la salle, --join.");
    if (given.joinInvite && invite->code.empty())
        return QStringLiteral("cette invitation ne nomme pas de salle : --server pour ce serveur, --join CODE.");
    return std::nullopt;
}

// What is wrong with the options taken together, if anything.
std::optional<QString> combinationProblem(const QCommandLineParser& parser, const LaunchOptions& options,
                                          const Arguments& given)
{
    // The order of the checks decides which message is shown, as only the first problem is
    // returned: "--headless" alone asks for a video file, and for --create or --join once it has
    // one.
    const bool entering = given.create || given.join;
    if (given.files.size() > 1)
        return QStringLiteral("un seul fichier vidéo est attendu.");
    if (given.create && given.join)
        return QStringLiteral("--create et --join s'excluent : choisissez l'un des deux.");
    if (options.audio && !options.headless)
        return QStringLiteral("--audio ne s'emploie qu'avec --headless.");
    if (!options.folders.isEmpty() && !options.headless)
        return QStringLiteral("--folder ne s'emploie qu'avec --headless.");
    if (options.headless && given.files.isEmpty())
        return QStringLiteral("--headless demande un fichier vidéo.");
    if (options.headless && !entering)
        return QStringLiteral("--headless demande --create ou --join CODE.");
    // Reached without a file only by a run with a window; a headless one has been answered above.
    if (entering && given.files.isEmpty())
        return QStringLiteral("--create et --join demandent un fichier vidéo.");
    // This covers headless runs as well, since they cannot get here without --create or --join.
    if (entering && !parser.isSet(QStringLiteral("name")))
        return QStringLiteral("--create et --join demandent --name.");
    return std::nullopt;
}

// The room the run enters, as the home screen would be filled in.
RoomEntryRequest entryRequest(const QCommandLineParser& parser, const Arguments& given,
                              const std::optional<invite::Invite>& invite)
{
    RoomEntryRequest entry;
    entry.name = parser.value(QStringLiteral("name"));
    entry.action = given.create ? RoomEntryRequest::Action::Create
                   : given.join ? RoomEntryRequest::Action::Join
                                : RoomEntryRequest::Action::None;
    // An invite alone opens the join tab on its code.
    if (given.joinInvite || (invite && !given.create && !given.join))
        entry.code = QString::fromStdString(invite->code);
    else
        entry.code = given.joinValue;
    // As the file dialog gives it: the player opens only absolute locations.
    if (!given.files.isEmpty())
        entry.videoPath = QFileInfo(localPath(given.files.first())).absoluteFilePath();
    return entry;
}

} // namespace

// The reason brings its own full stop; the prefix and the blank line are added here. Standard
// output stays empty, so a script reading it does not mistake the usage for a result.
LaunchExit LaunchExit::usageError(const QString& reason)
{
    return {usageErrorCode, {}, u"quorvel : " % reason % u"\n\n" % launchUsage()};
}

LaunchHelp launchHelp()
{
    LaunchHelp help{.synopsis = QStringLiteral("quorvel [options] [FICHIER]"),
                    .summary = QStringLiteral("Regarder une vidéo ensemble, chacun avec son propre fichier."),
                    .options = {},
                    .arguments = {},
                    .window = windowText,
                    .headless = headlessText,
                    .exitCodes = exitText};
    // The rows keep the table's order, which is the order that the help and the manual page show.
    for (const OptionEntry& option : optionTable())
        help.options.append(optionRow(option));
    help.arguments = QList<LaunchHelp::Row>(argumentTable().begin(), argumentTable().end());
    return help;
}

// Lays out the parts for a terminal; the manual page takes the same parts from launchHelp() and
// does not go through here.
QString launchUsage()
{
    const LaunchHelp help = launchHelp();
    // The % operator builds the text in one go once it is assigned to a QString; with auto the
    // expression would go on referring to temporaries already gone.
    QString text = u"Usage : " % help.synopsis % u'\n' % help.summary % u"\n\nOptions :\n";
    for (const LaunchHelp::Row& option : help.options)
        text += helpRow(option);
    text += QStringLiteral("\nArguments :\n");
    for (const LaunchHelp::Row& argument : help.arguments)
        text += helpRow(argument);
    return text % u'\n' % help.window % u"\n\n" % help.headless % u"\n\n" % help.exitCodes % u'\n';
}

std::variant<LaunchOptions, LaunchExit> parseLaunchOptions(const QStringList& arguments)
{
    // Recognised only as the sole argument, and ahead of the parser, which does not know it: with
    // anything beside it, it is reported as an unknown option.
    if (arguments.size() == 2 && arguments[1] == manualPageOption)
        return LaunchExit{0, launchManualPage(), {}};
    QCommandLineParser parser;
    if (std::optional<LaunchExit> exit = readCommandLine(parser, arguments))
        return *std::move(exit);
    const Arguments given = readArguments(parser);
    LaunchOptions options;
    // Writes the invite straight into the options.
    if (std::optional<QString> problem = readInvite(parser, given, options.invite))
        return LaunchExit::usageError(*problem);
    // These have to be set before combinationProblem(), which reads the headless and audio flags
    // and the folders from the options.
    options.headless = parser.isSet(QStringLiteral("headless"));
    options.audio = parser.isSet(QStringLiteral("audio"));
    options.newInstance = parser.isSet(QStringLiteral("new-instance"));
    // values() returns each repetition, unlike value(), so --folder can be given several times.
    // The paths are made absolute against the current folder, without checking that they exist.
    for (const QString& folder : parser.values(QStringLiteral("folder")))
        options.folders.append(QFileInfo(localPath(folder)).absoluteFilePath());
    if (std::optional<QString> problem = combinationProblem(parser, options, given))
        return LaunchExit::usageError(*problem);
    // Comes after the checks because entryRequest() does not repeat them.
    options.entry = entryRequest(parser, given, options.invite);
    // Left unset when the option is absent, which is different from an empty value. The URL is
    // stored as typed, and so is the key file's path below; the file is not opened here.
    if (parser.isSet(QStringLiteral("database-url")))
        options.databaseUrl = parser.value(QStringLiteral("database-url"));
    if (parser.isSet(QStringLiteral("api-key-file")))
        options.apiKeyFile = parser.value(QStringLiteral("api-key-file"));
    return options;
}

} // namespace quorvel
