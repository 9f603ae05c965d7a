// FilmPrintConfigDialog: the modal "打印机配置" dialog in which the user keeps the list of DICOM
// printers (add, edit, delete, test the connection) and the default film print parameters.
//
// Reads both from GlobalConfig once, at construction, and writes both on "确定"; then announces
// the printers' names with printerListChanged. A printer needs a name of letters only, a usable
// AE title (GlobalConfig::isValidAETitle) and a host; names are unique. When the settings
// refuse or fail to store the values, the user is told, the dialog stays open and nothing is
// announced. GUI thread.
#pragma once

#include "foundation/FilmPrintConfig.h"
#include "foundation/PrinterConfig.h"
#include "foundation/ZerovaCoreExport.h"

#include <QDialog>
#include <QList>
#include <QStringList>

class QComboBox;
class QGroupBox;
class QPushButton;
class QSpinBox;
class QTableWidget;

class ZEROVACORE_EXPORT FilmPrintConfigDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FilmPrintConfigDialog(QWidget* parent = nullptr);

    void setPrintConfig(const FilmPrintConfig& config);
    FilmPrintConfig getPrintConfig() const { return printConfig; }
    void setPrinterList(const QList<PrinterConfig>& printers);
    QList<PrinterConfig> getPrinterList() const { return printerList; }

Q_SIGNALS:
    void printerListChanged(QStringList printers);

private Q_SLOTS:
    void onAddPrinterClicked();
    void onEditPrinterClicked();
    void onDeletePrinterClicked();
    void onTestConnectionClicked();
    void onPrinterSelectionChanged();
    void onOkClicked();
    void onCancelClicked();

private:
    void setupUI();
    void setupConnections();
    void loadConfig();
    bool saveConfig();
    void updatePrinterTable();
    void updateButtonState();
    bool showPrinterEditDialog(PrinterConfig& printer, bool isEdit, int editedRow = -1);
    bool nameTaken(const QString& name, int exceptRow) const;

    QGroupBox* printerGroup = nullptr;
    QTableWidget* printerTable = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* editButton = nullptr;
    QPushButton* deleteButton = nullptr;
    QPushButton* testButton = nullptr;
    QGroupBox* paramGroup = nullptr;
    QComboBox* resolutionCombo = nullptr;
    QComboBox* magnificationCombo = nullptr;
    QComboBox* borderDensityCombo = nullptr;
    QComboBox* mediumTypeCombo = nullptr;
    QComboBox* filmDestinationCombo = nullptr;
    QComboBox* priorityCombo = nullptr;
    QSpinBox* copiesSpin = nullptr;
    QSpinBox* illuminationSpin = nullptr;
    QSpinBox* reflectedLightSpin = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QList<PrinterConfig> printerList;
    FilmPrintConfig printConfig;
};
