/*
 * Translates between the lines of the headless protocol and the program's own types, without
 * running anything or keeping state between calls. An input line must be one JSON object whose
 * "command" is a string; the name is offered to the player's parser first, then looked up in the
 * table below, and the kind found there decides which members are checked. The result is a
 * complete command or a French message for whoever sent the line. In the other direction, an
 * event's name, time and members become one line of JSON.
 */
#include "presentation/headless/headless_protocol.h"

#include "data/models/room_speed.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

namespace quorvel {

namespace {

using Kind = HeadlessCommand::Kind;

// The four names under `Kind::Host` share a kind and are told apart by name in `parseHostCommand`.
// The player's commands are not listed, as `parsePlayerCommand` knows them.
constexpr std::pair<std::string_view, Kind> commandNames[] = {
    {"play", Kind::Play}, {"pause", Kind::Pause},   {"toggle", Kind::Toggle}, {"seek", Kind::Seek},
    {"say", Kind::Say},   {"status", Kind::Status}, {"leave", Kind::Leave},   {"queue", Kind::Queue},
    {"next", Kind::Next}, {"speed", Kind::Speed},   {"kick", Kind::Host},     {"handover", Kind::Host},
    {"lock", Kind::Host}, {"control", Kind::Host},
};

// kick and handover name a member; lock takes "locked" (true when left
// out); control takes "who", "host" or "everyone".
std::variant<HeadlessCommand, QString> parseHostCommand(const std::string& name, const Json& json,
                                                        HeadlessCommand command)
{
    if (name == "kick" || name == "handover") {
        const auto member = json.find("name");
        if (member == json.end() || !member->is_string())
            return u"« " % QString::fromStdString(name) % u" » attend « name », le nom d'un participant.";
        command.host = name == "kick" ? HostAction::kick : HostAction::handOver;
        command.member = QString::fromStdString(member->get<std::string>());
        return command;
    }
    if (name == "lock") {
        const auto locked = json.find("locked");
        if (locked != json.end() && !locked->is_boolean())
            return QStringLiteral("« lock » attend « locked », vrai ou faux.");
        // A missing "locked" and true both lock; only an explicit false unlocks. The missing case
        // is tested first because the end iterator must not be read.
        command.host = locked == json.end() || locked->get<bool>() ? HostAction::lock : HostAction::unlock;
        return command;
    }
    // Reached by elimination: a further name given `Kind::Host` in the table needs its own branch
    // above, or it would be read as "control".
    const auto who = json.find("who");
    // A value that is not a string simply compares unequal to both words, so no type test is
    // needed.
    if (who == json.end() || (*who != "host" && *who != "everyone"))
        return QStringLiteral("« control » attend « who », « host » ou « everyone ».");
    command.host = *who == "host" ? HostAction::hostOnlyControl : HostAction::everyoneControls;
    return command;
}

// A day of video is far beyond any file; the bound keeps the milliseconds exact.
constexpr double maxSeekSeconds = 24.0 * 3600.0;

} // namespace

std::variant<HeadlessCommand, QString> parseHeadlessCommand(QByteArrayView line)
{
    // The last argument turns exceptions off: malformed text gives a discarded value, tested next,
    // so a bad line becomes a message instead of ending the program.
    const Json json = Json::parse(line.begin(), line.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return QStringLiteral("Ligne illisible : un objet JSON par ligne est attendu.");
    const auto name = json.find("command");
    if (name == json.end() || !name->is_string())
        return QStringLiteral("Commande manquante : le membre « command » est attendu.");

    HeadlessCommand command;
    const auto& nameText = name->get_ref<const std::string&>();
    const auto known = std::find_if(std::begin(commandNames), std::end(commandNames),
                                    [&](const auto& entry) { return entry.first == nameText; });
    // Asked before the table's result is used, so a name known to both would go to the player, and
    // an unknown one is refused only after both have failed.
    if (const auto player = parsePlayerCommand(nameText, json)) {
        if (const auto* reason = std::get_if<QString>(&*player))
            return *reason;
        command.kind = Kind::Player;
        command.player = std::get<PlayerCommand>(*player);
        return command;
    }
    if (known == std::end(commandNames))
        return u"Commande inconnue : « " % QString::fromStdString(nameText) % u" ».";
    command.kind = known->second;

    if (command.kind == Kind::Seek) {
        const auto seconds = json.find("seconds");
        if (seconds == json.end() || !seconds->is_number() || !(seconds->get<double>() >= 0.0) ||
            seconds->get<double>() > maxSeekSeconds)
            return QStringLiteral("« seek » attend « seconds », un nombre de secondes positif.");
        // Rounded to the nearest millisecond: 12.3456 seconds becomes 12346 ms. The bounds were
        // checked on the seconds, before this conversion.
        command.position = std::chrono::milliseconds(std::llround(seconds->get<double>() * 1000.0));
    }
    if (command.kind == Kind::Speed) {
        const auto value = json.find("value");
        if (value == json.end() || !value->is_number() || !(value->get<double>() >= room_speed::slowest) ||
            value->get<double>() > room_speed::fastest)
            return QStringLiteral("« speed » attend « value », un nombre de 0,5 à 2.");
        // The range is checked on the value as sent, so a speed out of range is refused and not
        // brought back to the nearest limit.
        command.speed = room_speed::normalized(value->get<double>());
    }
    // `command` is moved away here, so this branch has to return.
    if (command.kind == Kind::Host)
        return parseHostCommand(nameText, json, std::move(command));
    if (command.kind == Kind::Say) {
        const auto text = json.find("text");
        if (text == json.end() || !text->is_string())
            return QStringLiteral("« say » attend « text », un texte.");
        // An empty text passes this check, unlike an empty "file" below.
        command.text = QString::fromStdString(text->get<std::string>());
    }
    if (command.kind == Kind::Queue) {
        const auto file = json.find("file");
        if (file == json.end() || !file->is_string() || file->get_ref<const std::string&>().empty())
            return QStringLiteral("« queue » attend « file », le chemin d'une vidéo.");
        // The path travels in `text`, the field "say" uses, so `kind` must be read before `text`
        // is interpreted.
        command.text = QString::fromStdString(file->get<std::string>());
    }
    // Kinds without a check above, such as play or status, arrive here as they are; extra members
    // on their lines are ignored.
    return command;
}

QByteArray headlessEventLine(const char* name, std::chrono::milliseconds time, const Json& members)
{
    Json line = {{"event", name}, {"t", time.count()}};
    // Members are copied over the two fixed ones, so a member called "event" or "t" would replace
    // them.
    for (const auto& [key, value] : members.items())
        line[key] = value;
    // An indent of -1 keeps the object on one line, and line breaks inside strings are escaped, so
    // the one added below is the only one. With `replace`, invalid UTF-8 becomes a replacement
    // character, where the default would throw.
    std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    text += '\n';
    return QByteArray::fromStdString(text);
}

} // namespace quorvel
