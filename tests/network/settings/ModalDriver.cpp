/*
 * Answers modal dialogs while the test that opened them is blocked in their event loop. A timer
 * looks for the active modal window and gives each new one to the next handler queued by expect,
 * so handlers must be queued in the order the dialogs will appear. Windows with no handler left
 * are recorded and rejected, which keeps a surprise dialog from hanging the test.
 */
#include "ModalDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QPixmap>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

namespace zerova::test {

namespace {
const char* const kHandled = "zerovaTestHandled";
}

ModalDriver::ModalDriver()
{
    m_timer.setInterval(10);
    // The timer also fires inside a dialog's nested event loop; that is what lets poll run while
    // exec() has not returned.
    QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
    m_timer.start();
}

ModalDriver::~ModalDriver() = default;

void ModalDriver::expect(Handler handler)
{
    m_handlers.push_back(std::move(handler));
}

QString ModalDriver::describe(QWidget* window)
{
    if (auto* box = qobject_cast<QMessageBox*>(window))
        return box->windowTitle() + QStringLiteral(": ") + box->text();
    return window->windowTitle();
}

void ModalDriver::poll()
{
    QWidget* window = QApplication::activeModalWidget();
    if (!window || window->property(kHandled).toBool())
        return;
    // Marked before the handler runs, since a window that stays open would otherwise be handled
    // again at the next tick, 10 ms later.
    window->setProperty(kHandled, true);
    if (m_handlers.empty()) {
        m_unexpected.append(describe(window));
        if (auto* dialog = qobject_cast<QDialog*>(window))
            dialog->reject();
        return;
    }
    // Taken off the queue before the call: the handler may open another modal window, and the
    // nested poll must then find the next handler at the front.
    Handler handler = std::move(m_handlers.front());
    m_handlers.pop_front();
    handler(window);
}

ModalDriver::Handler ModalDriver::answerBox(const QString& button)
{
    // The handler keeps a pointer to the driver, so it must not outlive it.
    return [this, button](QWidget* window) {
        m_answered.append(describe(window));
        auto* box = qobject_cast<QMessageBox*>(window);
        if (!box) {
            if (auto* dialog = qobject_cast<QDialog*>(window))
                dialog->reject();
            return;
        }
        for (QAbstractButton* candidate : box->buttons()) {
            // The text must match exactly, including any "&" that marks a shortcut. With no such
            // button the box is rejected, so the test does not hang.
            if (candidate->text() == button) {
                candidate->click();
                return;
            }
        }
        box->reject();
    };
}

ModalDriver::Handler ModalDriver::fillPeer(const PeerConfig& peer, bool accept, bool* okEnabled)
{
    return [peer, accept, okEnabled](QWidget* window) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (!dialog)
            return;
        dialog->findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(peer.name);
        dialog->findChild<QLineEdit*>(QStringLiteral("aeTitleEdit"))->setText(peer.aeTitle);
        dialog->findChild<QLineEdit*>(QStringLiteral("hostEdit"))->setText(peer.host);
        dialog->findChild<QSpinBox*>(QStringLiteral("portSpin"))->setValue(peer.port);
        QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        // Read after the fields are filled, so it tells whether the dialog accepts this peer. The
        // pointer is kept until the dialog appears, so its target must live that long.
        if (okEnabled)
            *okEnabled = ok->isEnabled();
        if (accept && ok->isEnabled())
            ok->click();
        else
            dialog->reject();
    };
}

void saveShot(QWidget* widget, const QString& name)
{
    const QString folder = QStringLiteral(ZEROVA_ARTEFACT_DIR) + QStringLiteral("/network_settings");
    QDir().mkpath(folder);
    // Lets pending layout and paint events run, so the picture shows the widget's current state.
    QApplication::processEvents();
    widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace zerova::test
