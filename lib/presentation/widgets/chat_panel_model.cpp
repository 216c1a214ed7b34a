/*
 * Merges a room's message stream with the outbox's lines into list rows, and sends the typed text
 * through that outbox. A new container or room leads to follow(), which picks the stream; changes
 * of the stream and of the outbox then both go through showRows() to showMessages(), which tells
 * the view of them as removed and inserted rows or as a reset. send() clears the input, hands the
 * text to the outbox and may raise the sending flag, which falls when the outbox reports that same
 * line.
 */
#include "presentation/widgets/chat_panel_model.h"

#include "data/services/firebase_chat_service.h"
#include "data/services/user_session_notifier.h"
#include "presentation/widgets/chat_rules.h"

#include <algorithm>

namespace quorvel {

namespace {

// How far a row's line is on its way, as the delegate tells it apart.
QString deliveryOf(const OutboxEntry* line)
{
    if (!line)
        return {};
    switch (line->state) {
    case OutboxEntry::State::Pending:
        return QStringLiteral("pending");
    case OutboxEntry::State::Failed:
        return QStringLiteral("failed");
    // Both read the same as a row without an outbox line: nothing to show.
    case OutboxEntry::State::Delivered:
    case OutboxEntry::State::Dropped:
        break;
    }
    return {};
}

} // namespace

ChatPanelModel::ChatPanelModel(QObject* parent) : QAbstractListModel(parent) {}

int ChatPanelModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so a valid parent, which is a row, has no children.
    return parent.isValid() ? 0 : count();
}

QVariant ChatPanelModel::data(const QModelIndex& index, int role) const
{
    // Keeps an index past the end, or one of another model, from reaching at() below.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ChatMessageModel& message = _messages.at(index.row());
    const bool system = message.type == MessageType::system;
    const bool own = message.senderId == _userId;
    switch (role) {
    case ContentRole:
        return message.content;
    case SenderNameRole:
        return message.senderName;
    case IsSystemRole:
        return system;
    case IsOwnRole:
        return own;
    case StartsGroupRole:
        return chat_rules::startsGroup(_messages, index.row());
    case ShowNameRole:
        // The user's own rows show no name, even where they start a group.
        return !own && chat_rules::startsGroup(_messages, index.row());
    case NameColorRole:
        return chat_rules::nameColor(message.senderId);
    case BubbleColorRole:
        return chat_rules::bubbleColor(own);
    case TextColorRole:
        return chat_rules::bubbleTextColor(own);
    case TimeRole:
        return chat_rules::timeText(message.sendingInstant());
    case HasLinksRole:
        // System lines are not searched for links.
        return !system && !chat_rules::links(message.content).isEmpty();
    case DeliveryRole:
        return deliveryOf(outboxEntry(index.row()));
    case FailureRole: {
        const OutboxEntry* line = outboxEntry(index.row());
        return line ? line->failure : QString();
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatPanelModel::roleNames() const
{
    return {{ContentRole, "content"},     {SenderNameRole, "senderName"},   {IsSystemRole, "isSystem"},
            {IsOwnRole, "isOwn"},         {StartsGroupRole, "startsGroup"}, {ShowNameRole, "showName"},
            {NameColorRole, "nameColor"}, {BubbleColorRole, "bubbleColor"}, {TextColorRole, "textColor"},
            {TimeRole, "time"},           {HasLinksRole, "hasLinks"},       {DeliveryRole, "delivery"},
            {FailureRole, "failure"}};
}

void ChatPanelModel::setContainer(ProviderContainer* container)
{
    if (_container == container)
        return;
    _container = container;
    Q_EMIT containerChanged();
    follow();
}

void ChatPanelModel::setRoomId(const QString& roomId)
{
    if (_roomId == roomId)
        return;
    _roomId = roomId;
    Q_EMIT roomIdChanged();
    follow();
}

void ChatPanelModel::setOutbox(ChatOutbox* outbox)
{
    if (_outbox == outbox)
        return;
    // Drops both connections made below, so the former outbox can no longer refresh the rows or
    // end the sending flag.
    if (_outbox)
        _outbox->disconnect(this);
    _outbox = outbox;
    if (_outbox) {
        connect(_outbox, &ChatOutbox::changed, this, [this] {
            // Rows first: the loop looks lines up by the rows as they now stand.
            showRows();
            // A line's way (pending, failed, delivered) changes without its row.
            for (int row = 0; row < _messages.size(); ++row) {
                if (outboxEntry(row))
                    Q_EMIT dataChanged(index(row), index(row), {DeliveryRole, FailureRole});
            }
        });
        connect(_outbox, &ChatOutbox::reported, this, [this](const QString& id) {
            // Reports of lines other than the one send() waits for leave the flag alone.
            if (id == _sendingId) {
                _sendingId.clear();
                setSending(false);
            }
        });
    }
    Q_EMIT outboxChanged();
    // Without an outbox the rows fall back to the stream's messages alone.
    showRows();
}

const OutboxEntry* ChatPanelModel::outboxEntry(int row) const
{
    // Null also without an outbox or for a row out of range, so callers need to test only the
    // result.
    return _outbox && row >= 0 && row < _messages.size() ? _outbox->find(_messages.at(row).id) : nullptr;
}

void ChatPanelModel::setUserId(const QString& userId)
{
    if (_userId == userId)
        return;
    _userId = userId;
    Q_EMIT userIdChanged();
    // No roles are named, so the view rereads them all: isOwn, showName and the bubble's two
    // colours follow from the user id. An empty list has no row to name.
    if (!_messages.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(_messages.size()) - 1));
}

void ChatPanelModel::setInputText(const QString& text)
{
    if (_inputText == text)
        return;
    const chat_rules::LimitedEdit edit = chat_rules::limitEdit(_inputText, text);
    // Set on each changed text, so an edit that fits clears the warning left by one that was cut.
    setLengthWarning(edit.cut ? chat_rules::tooLongText.toString() : QString());
    _inputText = edit.text;
    Q_EMIT inputTextChanged();
    // Comes after inputTextChanged, so a field bound to the text already holds the cut version
    // when it places its caret.
    if (edit.cut)
        Q_EMIT inputCut(int(edit.cursor));
}

QString ChatPanelModel::lengthCounter() const
{
    return chat_rules::lengthCounter(_inputText.size());
}

void ChatPanelModel::setLengthWarning(const QString& warning)
{
    if (_lengthWarning == warning)
        return;
    _lengthWarning = warning;
    Q_EMIT lengthWarningChanged();
}

QUrl ChatPanelModel::linkAt(const QString& content, int position) const
{
    for (const chat_rules::Link& link : chat_rules::links(content)) {
        // The end is exclusive: a link with start 4 and length 10 covers positions 4 to 13.
        if (position >= link.start && position < link.start + link.length)
            return link.url;
    }
    return {};
}

void ChatPanelModel::openLink(const QUrl& url)
{
    // Schemes are compared whole and without regard to case; any other scheme, plain http
    // included, does nothing.
    if (url.scheme().compare(u"https", Qt::CaseInsensitive) == 0) {
        if (_container)
            _container->options().openUrl(url);
    } else if (url.scheme().compare(u"quorvel", Qt::CaseInsensitive) == 0) {
        Q_EMIT inviteLinkActivated(url.toString(QUrl::FullyEncoded));
    }
}

void ChatPanelModel::follow()
{
    // Otherwise the stream of the former room would go on calling deliver.
    if (_stream)
        _stream->disconnect(this);
    _stream = _container && !_roomId.isEmpty() ? &_container->chatMessagesProvider(_roomId) : nullptr;
    if (!_stream) {
        // With no stream the rows are the outbox's lines, if it has any, and loading stays true
        // until a stream delivers.
        showRows();
        setLoading(true);
        return;
    }
    // A stream that already has a value shows it at once.
    const auto deliver = [this] {
        showRows();
        // Set after the rows, so whoever reacts to the end of loading finds the new list in place.
        setLoading(_stream->isLoading());
        if (!_stream->isLoading())
            Q_EMIT messagesDelivered();
    };
    connect(_stream, &StreamEntrySignals::changed, this, deliver);
    deliver();
}

void ChatPanelModel::showRows()
{
    // The stream's value as it is now: the outbox may tell of a change
    // before the stream's own signal has reached this model.
    const QList<ChatMessageModel> listed =
        _stream ? _stream->value().value_or(QList<ChatMessageModel>()) : QList<ChatMessageModel>();
    showMessages(_outbox ? _outbox->merged(listed) : listed);
}

void ChatPanelModel::showMessages(const QList<ChatMessageModel>& messages)
{
    const qsizetype before = _messages.size();
    // A delivery usually adds messages at the end, and once the list is full
    // drops the oldest at the front. Those are told to the view as removed and
    // inserted rows, so the list keeps its place; anything else resets it.
    const qsizetype dropped = _messages.isEmpty() ? 0 : (messages.isEmpty() ? -1 : _messages.indexOf(messages.first()));
    // Rows A B C and a new list B C D give dropped 1 and kept 2: A is removed, and D is inserted
    // at row 2. With no rows yet dropped is 0 and everything is inserted. It is -1, which forces a
    // reset, when the new list is empty or its first message is not among the rows.
    const qsizetype kept = before - std::max<qsizetype>(dropped, 0);
    // The length test must come first, since std::equal reads `kept` elements from the new list
    // without knowing its end. One kept row that differs is enough for a reset.
    const bool continues = dropped >= 0 && kept <= messages.size() &&
                           std::equal(_messages.cbegin() + dropped, _messages.cend(), messages.cbegin());
    if (!continues) {
        beginResetModel();
        _messages = messages;
        endResetModel();
    } else {
        if (dropped > 0) {
            // Both ends are inclusive: dropped 2 removes rows 0 and 1.
            beginRemoveRows({}, 0, int(dropped) - 1);
            _messages.remove(0, dropped);
            endRemoveRows();
            // The new first message starts a group whatever preceded it.
            if (!_messages.isEmpty())
                Q_EMIT dataChanged(index(0), index(0));
        }
        if (messages.size() > kept) {
            beginInsertRows({}, int(kept), int(messages.size()) - 1);
            // The rows now equal the first `kept` messages of the new list, so assigning all of it
            // only adds the rows announced above.
            _messages = messages;
            endInsertRows();
        }
    }
    // Compared over the whole change: one message dropped and one added leaves the count as it
    // was, and no signal is sent.
    if (_messages.size() != before)
        Q_EMIT countChanged();
}

void ChatPanelModel::setLoading(bool loading)
{
    if (_loading == loading)
        return;
    _loading = loading;
    Q_EMIT loadingChanged();
}

void ChatPanelModel::setSending(bool sending)
{
    if (_sending == sending)
        return;
    _sending = sending;
    Q_EMIT sendingChanged();
}

void ChatPanelModel::send()
{
    _send();
}

void ChatPanelModel::_send()
{
    const QString text = _inputText.trimmed();
    // This and the session check come before the field is cleared, so an ignored send keeps what
    // was typed.
    if (text.isEmpty() || _sending || !_container || !_outbox)
        return;
    const std::optional<UserSessionModel> session = _container->userSessionProvider().state();
    if (!session)
        return;

    // `text` is a copy of its own, so clearing the field does not touch what is sent.
    setInputText(QString());
    // The field is held to the length limit, so the outbox refuses nothing
    // given here but what could not be sent anyway.
    const Result<QString> said = _outbox->say(text, session->id, session->name);
    if (said.isFailure())
        return;
    // Sending lasts until the line's first try has come to something, unless
    // it already waits behind another.
    const OutboxEntry* line = _outbox->find(said.data());
    if (line && line->state == OutboxEntry::State::Pending && !line->reportedPending) {
        // Stored before the flag is raised, since the reported handler lowers the flag only for
        // this id.
        _sendingId = said.data();
        setSending(true);
    }
}

void ChatPanelModel::retry(int row)
{
    // A line is found only when there is an outbox, so _outbox needs no check of its own.
    if (const OutboxEntry* line = outboxEntry(row))
        _outbox->retry(line->message.id);
}

} // namespace quorvel
