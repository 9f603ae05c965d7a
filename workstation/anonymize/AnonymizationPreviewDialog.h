// AnonymizationPreviewDialog: the confirmation shown before an anonymising run. A table of the
// fields of one file with their current and anonymised values (DcmAnonymizer's preview rows), or
// a note when no file could be previewed, an optional line about the run (mode, destination), and
// "取消" / "确认脱敏". Shared by every dialog that anonymises (folder anonymisation, exports,
// upload).
#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

class DcmAnonymizer;
class QTableWidget;

class AnonymizationPreviewDialog : public QDialog
{
    Q_OBJECT
public:
    // `modeText` (shown in `modeColour`) is left out when empty. The size follows the parent:
    // at least 580 x 500, as wide as the parent and two thirds of its height.
    AnonymizationPreviewDialog(const QString& levelName, const QList<QStringList>& rows, const QString& modeText,
                               const QString& modeColour, QWidget* parent);

    QTableWidget* table() const { return rowTable; }

    // The preview rows of the first of the files that yields any (empty when none does).
    static QList<QStringList> firstPreview(const DcmAnonymizer& anonymizer, const QStringList& dicomFiles);

private:
    QTableWidget* rowTable = nullptr;
};
