// Ui_TextInputDialog: the form of TextInputDialog (a label, a multi-line text field and the
// OK and Cancel buttons in a vertical layout), built on the dialog by setupUi.
#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QTextEdit>
#include <QVBoxLayout>

class Ui_TextInputDialog
{
public:
    // Plain pointers, null until setupUi runs; the dialog owns the objects through Qt parenting,
    // so this class deletes none of them.
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* label = nullptr;
    QTextEdit* textEdit = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog)
    {
        // A name the caller has already given the dialog is kept.
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("TextInputDialog"));
        // A starting size, not a fixed one: the user can still resize the dialog.
        dialog->resize(450, 280);
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setSpacing(12);
        verticalLayout->setContentsMargins(16, 16, 16, 16);

        label = new QLabel(dialog);
        label->setObjectName(QStringLiteral("label"));
        // Styled here because the sheet TextInputDialog sets has no QLabel rule.
        label->setStyleSheet(QStringLiteral("color: rgb(255, 255, 255); font-size: 12px;"));
        verticalLayout->addWidget(label);

        textEdit = new QTextEdit(dialog);
        textEdit->setObjectName(QStringLiteral("textEdit"));
        textEdit->setMinimumHeight(120);
        verticalLayout->addWidget(textEdit);

        buttonBox = new QDialogButtonBox(dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        verticalLayout->addWidget(buttonBox);

        dialog->setWindowTitle(QStringLiteral("输入标注文本"));
        label->setText(QStringLiteral("请输入标注内容:"));
        // The button box merely emits signals; these connections close the dialog and make exec()
        // return Accepted or Rejected. Without them OK and Cancel would do nothing.
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    }
};
