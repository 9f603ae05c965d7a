// DicomTagDialog: every data element of one DICOM image as a table (tag, VR, value
// multiplicity, value length, dictionary name, value), with the items of sequences indented
// under their sequence, and a search box that hides the rows not containing the search text.
//
// Values are decoded by the data set's Specific Character Set; binary values longer than 100
// bytes are summarised by their length, and texts are cut at 200 characters. Sequences nested
// deeper than kMaxSequenceNesting levels are listed without their items (logged), so a hostile
// file cannot exhaust the stack.
//
// The data set is read only while the table is filled: the dialog keeps its own texts and may
// outlive the image. Modeless; the image context menu deletes it when it is closed.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QString>

class DcmDataset;
class DcmMetaInfo;
class DcmObject;
class QLineEdit;
class QPushButton;
class QTableWidget;

class ZEROVACORE_EXPORT DicomTagDialog : public QDialog
{
    Q_OBJECT
public:
    struct TagRowData
    {
        QString tagText;
        QString vrText;
        QString vmText;
        QString lengthText;
        QString descriptionText;
        QString valueText;
    };

    static constexpr int kMaxSequenceNesting = 64;
    // Usual width of the tag column; it grows to show the widest (most nested) tag whole.
    static constexpr int kTagColumnWidth = 100;

    explicit DicomTagDialog(QWidget* parent = nullptr);
    ~DicomTagDialog() override;

    // Lists the meta information (when given) and then the data set; both may be null. Neither
    // is owned or kept beyond this call's table.
    void setDataset(DcmDataset* dataset, DcmMetaInfo* metaInfo);

    const QList<TagRowData>& rowData() const { return rows; }
    QTableWidget* table() const { return tableWidget; }
    QLineEdit* searchBox() const { return searchEdit; }

private Q_SLOTS:
    void onSearchTextChanged(QString text);

private:
    void setupUI();
    void populateTable();
    void traverseElements(DcmObject* object, int depth);
    QString formatTagValue(DcmObject* element);
    QString convertDicomString(const char* text, bool personName = false);
    void filterRows(const QString& text);
    QString getVRDescription(const QString& vr);
    void appendRow(const TagRowData& row, bool itemRow);
    void fitTagColumn();

    QTableWidget* tableWidget = nullptr;
    QLineEdit* searchEdit = nullptr;
    QPushButton* closeButton = nullptr;
    DcmDataset* currentDataset = nullptr;
    DcmMetaInfo* currentMetaInfo = nullptr;
    QList<TagRowData> rows;
    // The Specific Character Set of the data set being listed.
    QByteArray characterSets;
    bool nestingLimitLogged = false;
};
