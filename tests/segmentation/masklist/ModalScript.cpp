/*
 * Answers modal windows while the code under test is blocked in them. A test queues steps
 * beforehand; a timer, which keeps firing inside a dialog's own event loop, hands each new modal
 * window to the first step in the queue. A step returns true if the window is of its kind, after
 * arranging the answer through later(). A window that no step accepts is noted in boxes and
 * closed.
 */
#include "ModalScript.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

namespace masklisttest {

ModalScript::ModalScript()
{
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
    timer.start();
}

ModalScript::~ModalScript() = default;

ModalScript& ModalScript::then(Step step)
{
    steps.push_back(std::move(step));
    return *this;
}

void ModalScript::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    // last keeps a window from being handled twice: the answer is only scheduled, so the same
    // window may still be open at the next tick.
    if (!modal || modal == last.data() || !modal->isVisible())
        return;
    last = modal;
    if (!steps.empty()) {
        Step step = steps.front();
        // A step that returns false stays at the front of the queue for a later window, and the
        // present one is treated as unexpected.
        if (step(modal)) {
            steps.pop_front();
            return;
        }
    }
    // A window nobody expected: recorded and closed, so a test fails instead of hanging.
    auto* box = qobject_cast<QMessageBox*>(modal);
    boxes << QStringLiteral("unexpected %1|%2").arg(QString::fromLatin1(modal->metaObject()->className()),
                                                    box ? box->text() : modal->windowTitle());
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        later(dialog, [dialog] { dialog->reject(); });
    else
        later(modal, [modal] { modal->close(); });
}

void ModalScript::later(QObject* context, const std::function<void()>& action)
{
    // Never from within the poll: an action that opens another window (a dialog's own
    // warning) would run its event loop inside this timer's slot, where the timer cannot fire
    // again to answer it.
    QTimer::singleShot(0, context, action);
}

ModalScript& ModalScript::answerBox(int button)
{
    return then([this, button](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box)
            return false;
        // Title and text are recorded as "title|text" before the answer, so a test can compare
        // them after the box is gone.
        boxes << box->windowTitle() + QLatin1Char('|') + box->text();
        // What the user reads is the box's label: it must not interpret markup.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        // Once false it stays false, so one check at the end covers all boxes answered.
        allPlainText = allPlainText && box->textFormat() == Qt::PlainText && label &&
                       label->textFormat() == Qt::PlainText;
        // If the box lacks the wanted button it is rejected, so the test does not hang.
        if (QAbstractButton* chosen = box->button(QMessageBox::StandardButton(button)))
            later(chosen, [chosen] { chosen->click(); });
        else
            later(box, [box] { box->reject(); });
        return true;
    });
}

ModalScript& ModalScript::chooseFiles(const QString& folder, const QStringList& names, const QString& nameFilter)
{
    return then([folder, names, nameFilter](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (!dialog)
            return false;
        // The filter and folder are set before the name is typed, so that changing them cannot
        // alter the text afterwards.
        if (!nameFilter.isEmpty())
            dialog->selectNameFilter(nameFilter);
        dialog->setDirectory(folder);
        QString typed;
        if (names.size() == 1) {
            typed = names.first();
        } else {
            QStringList quoted;
            // Several names must be quoted to be read as separate files: a.nii and b.nii become
            // "a.nii" "b.nii". A single name is typed as it is.
            for (const QString& name : names)
                quoted << QLatin1Char('"') + name + QLatin1Char('"');
            typed = quoted.join(QLatin1Char(' '));
        }
        // This line edit exists only in Qt's own file dialog, not in a native one.
        if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            edit->setText(typed);
        // QFileDialog::accept, reached through the base.
        later(dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
        return true;
    });
}

ModalScript& ModalScript::cancelFileDialog()
{
    return then([](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (!dialog)
            return false;
        later(dialog, [dialog] { dialog->reject(); });
        return true;
    });
}

// An invalid colour stands for cancelling: the dialog's colour is left alone and the dialog is
// rejected.
ModalScript& ModalScript::chooseColor(const QColor& color)
{
    return then([color](QWidget* widget) {
        auto* dialog = qobject_cast<QColorDialog*>(widget);
        if (!dialog)
            return false;
        if (color.isValid())
            dialog->setCurrentColor(color);
        later(dialog, [dialog, color] { color.isValid() ? dialog->accept() : dialog->reject(); });
        return true;
    });
}

} // namespace masklisttest
