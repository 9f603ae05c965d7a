// BatchImportDialog: lets the user pick temporary studies for a batch import.
//
// Lists the studies it is given (loaded from a folder or an archive, not yet imported) with a
// check box per row and, when "导入" is pressed with at least one box checked, accepts with the
// checked rows' Study Instance UIDs in table order. It imports nothing itself: the data
// management page does that with getSelectedStudyIds(). Run it with exec().
#pragma once

#include "Study.h"

#include "foundation/ZerovaCoreExport.h"

#include <QDialog>
#include <QList>
#include <QString>

class QHBoxLayout;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

class ZEROVACORE_EXPORT BatchImportDialog : public QDialog
{
    Q_OBJECT
public:
    BatchImportDialog(const QList<Study>& studies, QWidget* parent = nullptr);
    ~BatchImportDialog() override;

    // The studyId of every checked row, in table order; meaningful after the dialog was accepted.
    QList<QString> getSelectedStudyIds() const;

private Q_SLOTS:
    void onImportClicked();
    void onSelectAllClicked();
    void onUnselectAllClicked();

private:
    void setupUI();
    void populateStudyTable();
    void setAllChecked(bool checked);

    QList<Study> studies;
    QList<QString> selectedStudyIds;
    QVBoxLayout* mainLayout = nullptr;
    QTableWidget* studyTable = nullptr;
    QHBoxLayout* buttonLayout = nullptr;
    QPushButton* selectAllButton = nullptr;
    QPushButton* unselectAllButton = nullptr;
    QPushButton* importButton = nullptr;
    QPushButton* cancelButton = nullptr;
};
