// TextInputDialog: the small modal dialog in which the text of an arrow label or a text
// annotation is typed (a multi-line field with OK and Cancel). Run with exec(); Accepted means
// OK. The text is handed out untrimmed; callers trim it.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QDialog>
#include <QString>

class QWidget;
class Ui_TextInputDialog;

class ZEROVACORE_EXPORT TextInputDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TextInputDialog(QWidget* parent = nullptr);
    ~TextInputDialog() override;

    // The plain text of the field.
    QString getText() const;
    // Sets the plain text of the field and selects all of it.
    void setText(const QString& text);

private:
    Ui_TextInputDialog* ui = nullptr;
};
