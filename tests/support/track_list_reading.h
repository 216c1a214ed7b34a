#pragma once

#include "presentation/video/track_list_model.h"

#include <QStringList>

namespace quorvel {

// What a track menu shows: the label of each row, in order.
inline QStringList labels(const TrackListModel& model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result.append(model.data(model.index(row), TrackListModel::LabelRole).toString());
    return result;
}

// The row the menu shows chosen; -1 for none.
inline int selectedRow(const TrackListModel& model)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.data(model.index(row), TrackListModel::SelectedRole).toBool())
            return row;
    }
    return -1;
}

} // namespace quorvel
