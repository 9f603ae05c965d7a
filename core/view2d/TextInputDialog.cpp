/*
 * Wraps the form built by setupUi in a styled modal dialog and passes plain text in and out of its
 * field.
 */
#include "TextInputDialog.h"

#include "Ui_TextInputDialog.h"

#include <QTextCursor>

TextInputDialog::TextInputDialog(QWidget* parent) : QDialog(parent), ui(new Ui_TextInputDialog)
{
    ui->setupUi(this);
    setModal(true);
    setStyleSheet(QStringLiteral(
        "QDialog { background-color: rgb(44, 46, 67); color: rgb(255, 255, 255); }"
        "QTextEdit { background-color: rgb(55, 58, 82); color: rgb(255, 255, 255);"
        " border: 1px solid rgb(80, 82, 100); border-radius: 4px; padding: 8px; font-size: 12px; }"
        "QDialogButtonBox { background-color: transparent; }"
        "QPushButton { background-color: rgb(60, 62, 80); color: rgb(255, 255, 255);"
        " border: 1px solid rgb(80, 82, 100); border-radius: 6px; padding: 8px 20px; font-size: 12px;"
        " min-width: 60px; }"
        "QPushButton:hover { background-color: rgb(80, 82, 100); }"
        "QPushButton:pressed { background-color: rgb(100, 102, 120); }"));
}

TextInputDialog::~TextInputDialog()
{
    // Frees just the form object, which has no QObject parent; the widgets it points to are
    // children of the dialog and go with it.
    delete ui;
}

QString TextInputDialog::getText() const
{
    return ui->textEdit->toPlainText();
}

void TextInputDialog::setText(const QString& text)
{
    ui->textEdit->setPlainText(text);
    // With everything selected, the first key typed replaces the old text.
    ui->textEdit->selectAll();
}
