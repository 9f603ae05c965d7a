/*
 * Shows modal message boxes with their text taken literally; the three public calls differ only in
 * icon, buttons and default, and go through runBox(). exec() runs its own event loop, so timers
 * and other events are handled before a call returns.
 */
#include "PlainMessageBox.h"

namespace maskforge {

namespace {

QMessageBox::StandardButton runBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                   const QString& text, QMessageBox::StandardButtons buttons,
                                   QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    return QMessageBox::StandardButton(box.exec());
}

} // namespace

QMessageBox::StandardButton askYesNoPlain(QWidget* parent, const QString& title, const QString& text)
{
    const QMessageBox::StandardButton answer =
        runBox(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // Whatever is not Yes counts as No, so callers have just two answers to tell apart.
    return answer == QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::No;
}

void warnPlain(QWidget* parent, const QString& title, const QString& text)
{
    runBox(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void informPlain(QWidget* parent, const QString& title, const QString& text)
{
    runBox(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

} // namespace maskforge
