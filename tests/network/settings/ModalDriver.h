// Answers the modal dialogs and message boxes that a page opens, in the order they appear, so
// that tests can press buttons whose slots run exec(). A modal window that no handler expects
// is recorded and rejected, so a test never hangs on a box it did not foresee.
#pragma once

#include "foundation/PeerConfig.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

class QWidget;

namespace zerova::test {

class ModalDriver
{
public:
    using Handler = std::function<void(QWidget*)>;

    ModalDriver();
    ~ModalDriver();

    // The next modal window that appears goes to `handler`, which must close it.
    void expect(Handler handler);
    int pending() const { return int(m_handlers.size()); }
    // "title: text" of each modal window that appeared without a handler.
    QStringList unexpected() const { return m_unexpected; }
    // "title: text" of each message box answered by a handler.
    QStringList answered() const { return m_answered; }

    // Presses the box's button captioned `button` (rejects it when there is none).
    Handler answerBox(const QString& button);
    // Fills a PeerConfigDialog with `peer` and presses OK (Cancel when `accept` is false, or when
    // OK is disabled; `okEnabled` then tells which).
    static Handler fillPeer(const PeerConfig& peer, bool accept = true, bool* okEnabled = nullptr);

    static QString describe(QWidget* window);

private:
    void poll();

    QTimer m_timer;
    std::deque<Handler> m_handlers;
    QStringList m_unexpected;
    QStringList m_answered;
};

// Saves a picture of `widget` as "<artefacts>/network_settings/<name>.png".
void saveShot(QWidget* widget, const QString& name);

} // namespace zerova::test
