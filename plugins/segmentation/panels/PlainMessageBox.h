// Message boxes of the segmentation panels whose texts carry mask names and file paths. A
// static QMessageBox call guesses the text format and would render a name like "<b>x" as rich
// text; these always show the text as written.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace maskforge {

// A question with Yes and No, No the default; the button the user chose (No when the box was
// closed).
QMessageBox::StandardButton askYesNoPlain(QWidget* parent, const QString& title, const QString& text);
void warnPlain(QWidget* parent, const QString& title, const QString& text);
void informPlain(QWidget* parent, const QString& title, const QString& text);

} // namespace maskforge
