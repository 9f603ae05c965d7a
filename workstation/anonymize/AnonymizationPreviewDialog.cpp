/*
 * Lays out a modal yes/no question from preview rows that the caller has computed beforehand, so
 * building the dialog reads no file. firstPreview is a static helper that can produce those rows
 * from a file list before a dialog exists. The constructor does all the widget work, and the
 * answer leaves through exec(): the confirm button accepts, the cancel button rejects. An empty
 * row list is a normal input and still lets the user confirm.
 */
#include "AnonymizationPreviewDialog.h"

#include "DcmAnonymizer.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

AnonymizationPreviewDialog::AnonymizationPreviewDialog(const QString& levelName, const QList<QStringList>& rows,
                                                       const QString& modeText, const QString& modeColour,
                                                       QWidget* parent)
    : QDialog(parent)
{
    setModal(true);
    setWindowTitle(QStringLiteral("脱敏预览确认 - %1").arg(levelName));
    const int parentWidth = parent ? parent->width() : 0;
    const int parentHeight = parent ? parent->height() : 0;
    // A 1200 x 900 parent gives 1200 x 600; a 600 x 600 parent gives 600 x 500, because two thirds
    // of its height is only 400. Without a parent both sizes count as 0 and the minimum applies.
    resize(qMax(580, parentWidth), qMax(500, parentHeight * 2 / 3));
    setStyleSheet(QStringLiteral(
        "QDialog { background-color: #2b2b2b; color: #cccccc; }QLabel { color: #cccccc; font-size: 12px; }"
        "QPushButton { border: none; border-radius: 4px; font-size: 12px; padding: 6px 16px; }"
        "QTableWidget { background-color: #1e1e1e; color: #cccccc;   border: 1px solid #555; gridline-color: #3a3a3a; "
        "font-size: 11px; }QHeaderView::section { background-color: #333; color: #ccc;   border: 1px solid #555; "
        "padding: 4px; font-size: 11px; }"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("以下字段将被脱敏处理（基于首个DICOM文件预览）:"), this));

    if (!rows.isEmpty()) {
        // The table is created only when there are rows, so table() returns null after an empty
        // preview.
        rowTable = new QTableWidget(int(rows.size()), 3, this);
        rowTable->setHorizontalHeaderLabels({QStringLiteral("字段"), QStringLiteral("当前值"), QStringLiteral("脱敏后")});
        for (int r = 0; r < rows.size(); ++r) {
            // A row with fewer than three values leaves its last cells without an item, and values
            // past the third are ignored.
            for (int c = 0; c < 3 && c < rows[r].size(); ++c) {
                auto* item = new QTableWidgetItem(rows[r][c]);
                // Long values can be cut off in the cell; the tooltip carries the full text.
                item->setToolTip(rows[r][c]);
                if (c == 2)
                    item->setForeground(QColor(QStringLiteral("#E74C3C")));
                rowTable->setItem(r, c, item);
            }
        }
        rowTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
        rowTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
        rowTable->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
        rowTable->verticalHeader()->setVisible(false);
        rowTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
        rowTable->setSelectionBehavior(QAbstractItemView::SelectRows);
        layout->addWidget(rowTable, 1);
    } else {
        auto* none = new QLabel(QStringLiteral("未找到可预览的DICOM文件，但脱敏仍将执行。"), this);
        none->setStyleSheet(QStringLiteral("QLabel { color: #E67E22; }"));
        layout->addWidget(none);
        layout->addStretch(1);
    }

    if (!modeText.isEmpty()) {
        auto* mode = new QLabel(modeText, this);
        mode->setObjectName(QStringLiteral("modeLabel"));
        // The colour goes into the style sheet as given, so it must be in a form style sheets
        // accept, such as #27AE60.
        mode->setStyleSheet(QStringLiteral("QLabel { color: %1; font-weight: bold; }").arg(modeColour));
        layout->addWidget(mode);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setStyleSheet(QStringLiteral("QPushButton { background-color: #555; color: white; }"));
    auto* confirm = new QPushButton(QStringLiteral("确认脱敏"), this);
    confirm->setStyleSheet(QStringLiteral("QPushButton { background-color: #E67E22; color: white; }"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    // The button row was created without a parent; adding it here hands it to the main layout.
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
}

QList<QStringList> AnonymizationPreviewDialog::firstPreview(const DcmAnonymizer& anonymizer, const QStringList& dicomFiles)
{
    // The search ends at the first file with rows: if the first of three files yields none and the
    // second does, the third is never previewed.
    for (const QString& file : dicomFiles) {
        QList<QStringList> rows = anonymizer.previewAnonymization(file);
        if (!rows.isEmpty())
            return rows;
    }
    return {};
}
