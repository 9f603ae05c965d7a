// Answers the modal windows a widget opens (message boxes, file and colour dialogs, the
// plug-in's own dialogs) from a timer, one step per window, in order: each step sees the next
// modal window that appears and returns whether it handled it. A window no step handles is
// recorded in `boxes` as "unexpected <class>|<text>" and closed, so keep one script alive at a
// time.
#pragma once

#include <QColor>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

namespace masklisttest {

class ModalScript
{
public:
    ModalScript();
    ~ModalScript();
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    using Step = std::function<bool(QWidget*)>;
    ModalScript& then(Step step);

    // A message box: its title, text and whether it showed the text as plain text are recorded,
    // then `button` is clicked.
    ModalScript& answerBox(int button);
    // A file dialog: picks the name filter (when not empty), types `names` (one name, or several
    // quoted names for an open dialog) in folder `folder` and accepts.
    ModalScript& chooseFiles(const QString& folder, const QStringList& names, const QString& nameFilter = {});
    ModalScript& cancelFileDialog();
    // The colour dialog: sets `color` and accepts (an invalid colour cancels).
    ModalScript& chooseColor(const QColor& color);

    bool finished() const { return steps.empty(); }
    // The message boxes seen: "title|text", and the unexpected windows.
    QStringList boxes;
    // Whether every box seen showed its text as plain text.
    bool allPlainText = true;

    // Runs `action` on `context` once the event loop runs again (answers are never given
    // from within a step).
    static void later(QObject* context, const std::function<void()>& action);

private:
    void poll();

    QTimer timer;
    std::deque<Step> steps;
    QPointer<QWidget> last;
};

} // namespace masklisttest
