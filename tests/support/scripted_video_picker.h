#pragma once

#include "presentation/screens/home/video_picker.h"

#include <QCoro/QCoroTimer>

#include <chrono>
#include <optional>

// Stands in for the file dialog: answers each question with `next` (nothing
// means cancelled) from the event loop, as the real dialog does.
class ScriptedVideoPicker : public quorvel::VideoPicker {
public:
    std::optional<QString> next;
    int asked = 0;

    QCoro::Task<std::optional<QString>> pickVideo() override
    {
        ++asked;
        const std::optional<QString> answer = next;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return answer;
    }
};
