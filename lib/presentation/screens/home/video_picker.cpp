#include "presentation/screens/home/video_picker.h"

#include <utility>

namespace quorvel {

FileDialogVideoPicker::~FileDialogVideoPicker()
{
    answer({});
}

QCoro::Task<std::optional<QString>> FileDialogVideoPicker::pickVideo()
{
    answer({});
    const auto question = std::make_shared<Question>();
    m_open = question;
    Q_EMIT openRequested();
    co_await question->answered;
    co_return question->path;
}

void FileDialogVideoPicker::answer(const QUrl& file)
{
    const std::shared_ptr<Question> question = std::exchange(m_open, nullptr);
    if (!question)
        return;
    if (file.isLocalFile() && !file.toLocalFile().isEmpty())
        question->path = file.toLocalFile();
    question->answered.complete();
}

} // namespace quorvel
