/*
 * Lets the user edit the list of remote printers and the default print parameters, working on
 * copies until they are confirmed. loadConfig fills printerList and printConfig from GlobalConfig,
 * the table and form show them, and the add, edit and delete handlers change printerList and
 * rebuild the table. OK runs saveConfig, which reads the form back, stores both parts and
 * announces the printer names; Cancel closes without storing. Table row i stands for
 * printerList[i], a link the button handlers depend on. The connection test uses the selected
 * entry of the working list, so a printer can be tried before it is saved.
 */
#include "FilmPrintConfigDialog.h"

#include "FilmPrintSCU.h"

#include "foundation/GlobalConfig.h"
#include "foundation/GlobalStyles.h"
#include "foundation/LogManager.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

using namespace GlobalStyles;

void logLine(const QString& message)
{
    LogManager::instance()->log(LogManager::Info, QStringLiteral("[FilmPrintConfigDialog] ") + message, false);
}

// The numbered places are filled in argument order and may repeat: %1 is the panel colour for both
// the box and its popup list, %3 the accent for hover and selection.
QString comboStyle()
{
    return QStringLiteral("QComboBox { background-color: %1; color: white; border: 1px solid %2; border-radius: 6px;"
                          " padding: 8px 12px; font-size: 13px; }"
                          "QComboBox:hover { border-color: %3; }"
                          "QComboBox::drop-down { border: none; width: 20px; }"
                          "QComboBox QAbstractItemView { background-color: %1; color: white;"
                          " selection-background-color: %3; border: 1px solid %2; }")
        .arg(COLOR_BG_PANEL, COLOR_BORDER_DARK, COLOR_ACCENT_BLUE);
}

QString spinStyle()
{
    return QStringLiteral("QSpinBox { background-color: %1; color: white; border: 1px solid %2; border-radius: 6px;"
                          " padding: 6px; font-size: 13px; }"
                          "QSpinBox:focus { border-color: %3; }"
                          "QSpinBox::up-button, QSpinBox::down-button { width: 16px; }")
        .arg(COLOR_BG_PANEL, COLOR_BORDER_DARK, COLOR_ACCENT_BLUE);
}

QString lineEditStyle()
{
    return QStringLiteral("QLineEdit { background-color: %1; color: white; border: 1px solid %2; border-radius: 6px;"
                          " padding: 8px 12px; font-size: 13px; }"
                          "QLineEdit:focus { border-color: %3; }")
        .arg(COLOR_BG_PANEL, COLOR_BORDER_DARK, COLOR_ACCENT_BLUE);
}

// Eight colours are matched to the places by position, so an argument added or moved shifts the
// meaning of those after it. %3 serves both normal and selected text.
QString printerTableStyle()
{
    return QStringLiteral("QTableWidget { background-color: %1; alternate-background-color: %2; color: %3;"
                          " gridline-color: %4; border: none; border-radius: 8px; font-size: 12px; outline: none; }"
                          "QTableWidget::item { padding: 4px; border: none; }"
                          "QTableWidget::item:selected { background-color: %5; color: %3; }"
                          "QTableWidget::item:hover { background-color: %6; }"
                          "QHeaderView::section { background-color: %7; color: %8; padding: 10px; font-weight: bold;"
                          " font-size: 12px; border: none; }"
                          "*:focus { outline: none; }")
        .arg(COLOR_TABLE_BG, COLOR_TABLE_ALT, COLOR_TEXT_DARK, COLOR_TABLE_GRID, COLOR_TABLE_SELECTED,
             COLOR_TABLE_HOVER, COLOR_TABLE_HEADER, COLOR_TEXT_GRAY);
}

// Created without a parent; the form layout it is added to gives it one. The initial text must be
// among the items, because a combo that is not editable ignores unknown text and would stay on the
// first item.
QComboBox* makeCombo(const QStringList& items, const QString& initial, const QString& objectName)
{
    auto* combo = new QComboBox;
    combo->setObjectName(objectName);
    combo->addItems(items);
    combo->setCurrentText(initial);
    combo->setStyleSheet(comboStyle());
    // Room for the padded text whatever the dialog's height.
    combo->setMinimumHeight(GlobalStyles::getScaledSize(34, 30));
    return combo;
}

QSpinBox* makeSpin(int minimum, int maximum, int initial, const QString& objectName)
{
    auto* spin = new QSpinBox;
    spin->setObjectName(objectName);
    // The range has to come before the value: a new QSpinBox allows 0 to 99, so an initial 2000
    // set first would be cut to 99.
    spin->setRange(minimum, maximum);
    spin->setValue(initial);
    spin->setStyleSheet(spinStyle());
    spin->setMinimumHeight(GlobalStyles::getScaledSize(30, 26));
    return spin;
}

QPushButton* makeButton(const QString& text, const QString& style, const QString& objectName)
{
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setStyleSheet(style);
    return button;
}

// Selects an entry by exact, case-sensitive text. An unknown value, such as "High" where the list
// has "HIGH", leaves the present selection alone instead of emptying the box, and saveConfig then
// stores what the box shows.
void selectExisting(QComboBox* combo, const QString& value)
{
    const int index = combo->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

} // namespace

FilmPrintConfigDialog::FilmPrintConfigDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("打印机配置"));
    setMinimumSize(getScaledSize(600, 500), getScaledSize(500, 400));
    setStyleSheet(dialogStyle());
    setupUI();
    // Never smaller than its content needs on small screens.
    setMinimumSize(minimumSize().expandedTo(layout()->minimumSize()));
    // The connections need the widgets from setupUI, and loadConfig comes last because it writes
    // into those widgets.
    setupConnections();
    loadConfig();
}

void FilmPrintConfigDialog::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    const int spacing = getScaledSize(15, 12);
    layout->setSpacing(spacing);
    layout->setContentsMargins(spacing, spacing, spacing, spacing);

    printerGroup = new QGroupBox(QStringLiteral("远程打印机"), this);
    printerGroup->setStyleSheet(groupBoxStyle());
    auto* printerLayout = new QVBoxLayout(printerGroup);
    // Sorting stays off: the handlers use the row number as an index into printerList, and sorted
    // rows would make them act on the wrong printer.
    printerTable = new QTableWidget(0, 4, printerGroup);
    printerTable->setObjectName(QStringLiteral("printerTable"));
    printerTable->setHorizontalHeaderLabels(
        {QStringLiteral("名称"), QStringLiteral("AE Title"), QStringLiteral("主机"), QStringLiteral("端口")});
    printerTable->horizontalHeader()->setStretchLastSection(true);
    printerTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Whole-row, single selection makes the current row name exactly one printer. In-place editing
    // is off, so changes go through the editor and its checks.
    printerTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    printerTable->setSelectionMode(QAbstractItemView::SingleSelection);
    printerTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    printerTable->verticalHeader()->setVisible(false);
    printerTable->verticalHeader()->setDefaultSectionSize(getScaledSize(36, 32));
    printerTable->setStyleSheet(printerTableStyle());
    printerTable->setMinimumHeight(getScaledSize(150, 120));
    printerLayout->addWidget(printerTable);
    auto* buttonRow = new QHBoxLayout;
    addButton = makeButton(QStringLiteral("添加"), smallButtonStyle(), QStringLiteral("addButton"));
    editButton = makeButton(QStringLiteral("编辑"), smallButtonStyle(), QStringLiteral("editButton"));
    deleteButton = makeButton(QStringLiteral("删除"), smallButtonStyle(), QStringLiteral("deleteButton"));
    testButton = makeButton(QStringLiteral("测试连接"), smallButtonStyle(), QStringLiteral("testButton"));
    for (QPushButton* b : {addButton, editButton, deleteButton, testButton})
        buttonRow->addWidget(b);
    buttonRow->addStretch();
    // Disabled until a row is current; updateButtonState takes over from here.
    editButton->setEnabled(false);
    deleteButton->setEnabled(false);
    testButton->setEnabled(false);
    printerLayout->addLayout(buttonRow);
    layout->addWidget(printerGroup);

    paramGroup = new QGroupBox(QStringLiteral("打印参数"), this);
    paramGroup->setStyleSheet(groupBoxStyle());
    auto* form = new QFormLayout(paramGroup);
    form->setLabelAlignment(Qt::AlignRight);
    form->setSpacing(10);
    // The initial values of the form show just until loadConfig applies the stored configuration.
    // An item text is also the value that saveConfig stores, so renaming an item changes the saved
    // setting.
    resolutionCombo = makeCombo({QStringLiteral("STANDARD"), QStringLiteral("HIGH")}, QStringLiteral("STANDARD"),
                                QStringLiteral("resolutionCombo"));
    magnificationCombo =
        makeCombo({QStringLiteral("REPLICATE"), QStringLiteral("BILINEAR"), QStringLiteral("CUBIC")},
                  QStringLiteral("BILINEAR"), QStringLiteral("magnificationCombo"));
    borderDensityCombo = makeCombo({QStringLiteral("BLACK"), QStringLiteral("WHITE")}, QStringLiteral("BLACK"),
                                   QStringLiteral("borderDensityCombo"));
    mediumTypeCombo =
        makeCombo({QStringLiteral("PAPER"), QStringLiteral("CLEAR FILM"), QStringLiteral("BLUE FILM")},
                  QStringLiteral("BLUE FILM"), QStringLiteral("mediumTypeCombo"));
    filmDestinationCombo = makeCombo({QStringLiteral("MAGAZINE"), QStringLiteral("PROCESSOR")},
                                     QStringLiteral("PROCESSOR"), QStringLiteral("filmDestinationCombo"));
    priorityCombo = makeCombo({QStringLiteral("LOW"), QStringLiteral("MED"), QStringLiteral("HIGH")},
                              QStringLiteral("MED"), QStringLiteral("priorityCombo"));
    // These ranges also limit loaded values: a stored copy count of 150 would show as 99 and be
    // saved as 99.
    copiesSpin = makeSpin(1, 99, 1, QStringLiteral("copiesSpin"));
    illuminationSpin = makeSpin(0, 10000, 2000, QStringLiteral("illuminationSpin"));
    reflectedLightSpin = makeSpin(0, 10000, 10, QStringLiteral("reflectedLightSpin"));
    form->addRow(QStringLiteral("分辨率:"), resolutionCombo);
    form->addRow(QStringLiteral("放大类型:"), magnificationCombo);
    form->addRow(QStringLiteral("边框密度:"), borderDensityCombo);
    form->addRow(QStringLiteral("介质类型:"), mediumTypeCombo);
    form->addRow(QStringLiteral("胶片目标:"), filmDestinationCombo);
    form->addRow(QStringLiteral("打印优先级:"), priorityCombo);
    form->addRow(QStringLiteral("打印份数:"), copiesSpin);
    form->addRow(QStringLiteral("照明亮度:"), illuminationSpin);
    form->addRow(QStringLiteral("反射光:"), reflectedLightSpin);
    layout->addWidget(paramGroup);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    okButton = makeButton(QStringLiteral("确定"), blueButtonStyle(), QStringLiteral("okButton"));
    cancelButton = makeButton(QStringLiteral("取消"), darkButtonStyle(), QStringLiteral("cancelButton"));
    bottom->addWidget(okButton);
    bottom->addWidget(cancelButton);
    layout->addLayout(bottom);
}

void FilmPrintConfigDialog::setupConnections()
{
    connect(addButton, &QPushButton::clicked, this, &FilmPrintConfigDialog::onAddPrinterClicked);
    connect(editButton, &QPushButton::clicked, this, &FilmPrintConfigDialog::onEditPrinterClicked);
    connect(deleteButton, &QPushButton::clicked, this, &FilmPrintConfigDialog::onDeletePrinterClicked);
    connect(testButton, &QPushButton::clicked, this, &FilmPrintConfigDialog::onTestConnectionClicked);
    // Keeps edit, delete and test in step with the table as the user picks rows.
    connect(printerTable, &QTableWidget::itemSelectionChanged, this, &FilmPrintConfigDialog::onPrinterSelectionChanged);
    connect(okButton, &QPushButton::clicked, this, &FilmPrintConfigDialog::onOkClicked);
    connect(cancelButton, &QPushButton::clicked, this, &FilmPrintConfigDialog::onCancelClicked);
}

// Takes working copies of both settings. Later edits touch these copies, and GlobalConfig sees
// them in saveConfig.
void FilmPrintConfigDialog::loadConfig()
{
    printerList = GlobalConfig::instance()->getPrinterList();
    setPrintConfig(GlobalConfig::instance()->getDefaultPrintConfig());
    updatePrinterTable();
}

void FilmPrintConfigDialog::setPrintConfig(const FilmPrintConfig& config)
{
    // The whole structure is kept, not just the fields shown, so a field without a widget passes
    // through saveConfig unchanged.
    printConfig = config;
    selectExisting(resolutionCombo, config.resolutionID);
    selectExisting(magnificationCombo, config.magnificationType);
    selectExisting(borderDensityCombo, config.borderDensity);
    selectExisting(mediumTypeCombo, config.mediumType);
    selectExisting(filmDestinationCombo, config.filmDestination);
    selectExisting(priorityCombo, config.printPriority);
    copiesSpin->setValue(config.numberOfCopies);
    illuminationSpin->setValue(config.printIllumination);
    reflectedLightSpin->setValue(config.reflectedAmbientLight);
}

// Replaces the working list and the table, discarding unsaved printer edits; nothing is stored
// until OK.
void FilmPrintConfigDialog::setPrinterList(const QList<PrinterConfig>& printers)
{
    printerList = printers;
    updatePrinterTable();
}

// Rebuilds the table from printerList and must follow each change to that list, or rows and
// indexes drift apart.
void FilmPrintConfigDialog::updatePrinterTable()
{
    printerTable->setRowCount(int(printerList.size()));
    for (int i = 0; i < printerList.size(); ++i) {
        const PrinterConfig& p = printerList[i];
        // The table takes ownership of the new item and deletes the one it replaces, so repeated
        // refreshes do not leak.
        printerTable->setItem(i, 0, new QTableWidgetItem(p.name));
        printerTable->setItem(i, 1, new QTableWidgetItem(p.aeTitle));
        printerTable->setItem(i, 2, new QTableWidgetItem(p.host));
        printerTable->setItem(i, 3, new QTableWidgetItem(QString::number(p.port)));
    }
    // Called explicitly because a refresh can change the row count without the user selecting
    // anything; with the last printer gone, the buttons must go grey.
    updateButtonState();
}

void FilmPrintConfigDialog::updateButtonState()
{
    // currentRow is -1 when no cell is current, as in an empty table.
    const bool hasRow = printerTable->currentRow() >= 0;
    editButton->setEnabled(hasRow);
    deleteButton->setEnabled(hasRow);
    testButton->setEnabled(hasRow);
}

void FilmPrintConfigDialog::onPrinterSelectionChanged() { updateButtonState(); }

// Compares names exactly, so callers pass the upper-case form that the editor produces. exceptRow
// leaves out the entry being edited; -1 matches no row and so checks the full list.
bool FilmPrintConfigDialog::nameTaken(const QString& name, int exceptRow) const
{
    for (int i = 0; i < printerList.size(); ++i)
        if (i != exceptRow && printerList[i].name == name)
            return true;
    return false;
}

// Runs a modal editor prefilled from printer and returns true only if the input was accepted and
// passed the checks. printer is written at the very end, so on cancel or a failed check the
// caller's object is unchanged. editedRow matters only when isEdit is true.
bool FilmPrintConfigDialog::showPrinterEditDialog(PrinterConfig& printer, bool isEdit, int editedRow)
{
    QDialog editor(this);
    editor.setObjectName(QStringLiteral("printerEditor"));
    editor.setWindowTitle(isEdit ? QStringLiteral("编辑打印机") : QStringLiteral("添加打印机"));
    editor.setStyleSheet(dialogStyle());
    editor.setMinimumWidth(getScaledSize(350, 300));
    auto* form = new QFormLayout(&editor);
    const int margin = getScaledSize(15, 12);
    form->setSpacing(getScaledSize(8, 6));
    form->setContentsMargins(margin, margin, margin, margin);
    // The fields are children of the editor, which lives on the stack, so they are destroyed with
    // it on return. Their texts can still be read after exec because the editor is merely hidden
    // by then.
    auto makeEdit = [&](const QString& text, const QString& placeholder, const QString& objectName) {
        auto* edit = new QLineEdit(text, &editor);
        edit->setObjectName(objectName);
        edit->setPlaceholderText(placeholder);
        edit->setStyleSheet(lineEditStyle());
        return edit;
    };
    QLineEdit* nameEdit = makeEdit(printer.name, QStringLiteral("仅限英文字母"), QStringLiteral("nameEdit"));
    QLineEdit* aeEdit = makeEdit(printer.aeTitle, QStringLiteral("仅限英文字母"), QStringLiteral("aeTitleEdit"));
    QLineEdit* hostEdit =
        makeEdit(printer.host, QStringLiteral("IP地址，如 192.168.1.100"), QStringLiteral("hostEdit"));
    // A port below 1 counts as unset and is shown as 104. The spin box keeps the result within 1
    // to 65535, so the port needs no check after the dialog closes.
    QSpinBox* portSpin = makeSpin(1, 65535, printer.port < 1 ? 104 : printer.port, QStringLiteral("portSpin"));
    form->addRow(QStringLiteral("名称:"), nameEdit);
    form->addRow(QStringLiteral("AE Title:"), aeEdit);
    form->addRow(QStringLiteral("主机:"), hostEdit);
    form->addRow(QStringLiteral("端口:"), portSpin);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* ok = makeButton(QStringLiteral("确定"), blueButtonStyle(), QStringLiteral("editorOk"));
    QPushButton* cancel = makeButton(QStringLiteral("取消"), darkButtonStyle(), QStringLiteral("editorCancel"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    form->addRow(buttons);
    connect(ok, &QPushButton::clicked, &editor, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, &editor, &QDialog::reject);

    if (editor.exec() != QDialog::Accepted)
        return false;
    // Trimming comes before the empty check, so a field holding just spaces counts as missing.
    const QString name = nameEdit->text().trimmed();
    const QString ae = aeEdit->text().trimmed();
    const QString host = hostEdit->text().trimmed();
    editor.close();
    if (name.isEmpty() || ae.isEmpty() || host.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("请填写所有必填字段"));
        return false;
    }
    // Built once and reused on later calls. The anchors make the whole name count: "AB" passes,
    // while "AB1" and "A B" are refused.
    static const QRegularExpression letters(QStringLiteral("^[A-Za-z]+$"));
    if (!letters.match(name).hasMatch()) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("名称仅限英文字母"));
        return false;
    }
    // The title is checked in upper case because that is the form stored below.
    if (!GlobalConfig::isValidAETitle(ae.toUpper())) {
        QMessageBox::warning(this, QStringLiteral("警告"),
                             QStringLiteral("AE Title 无效：最多16个可打印字符，不能含反斜杠"));
        return false;
    }
    // Covers edits alone; for a new printer onAddPrinterClicked makes the same check after return.
    // Leaving out editedRow lets a printer keep its own name: saving "ab" over its own "AB" is no
    // conflict.
    if (isEdit && nameTaken(name.toUpper(), editedRow)) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("已存在同名打印机"));
        return false;
    }
    // Upper case gives each name one spelling, so "ab" and "AB" cannot both be entered as
    // different printers.
    printer.name = name.toUpper();
    printer.aeTitle = ae.toUpper();
    printer.host = host;
    printer.port = portSpin->value();
    return true;
}

void FilmPrintConfigDialog::onAddPrinterClicked()
{
    PrinterConfig printer;
    // Sets the port the editor starts with.
    printer.port = 104;
    if (!showPrinterEditDialog(printer, false))
        return;
    // The name is already in upper case here, and -1 compares it with every existing printer. A
    // duplicate is refused before the list changes.
    if (nameTaken(printer.name, -1)) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("已存在同名打印机"));
        return;
    }
    printerList.append(printer);
    updatePrinterTable();
    logLine(QStringLiteral("printer added: %1").arg(printer.name));
}

void FilmPrintConfigDialog::onEditPrinterClicked()
{
    const int row = printerTable->currentRow();
    // The row is checked again even though the button is disabled without one, because it is used
    // directly as a list index.
    if (row < 0 || row >= printerList.size())
        return;
    // The editor works on a copy, which replaces the entry only after success. The row is passed
    // on so that the entry is not reported as a duplicate of itself.
    PrinterConfig copy = printerList[row];
    if (!showPrinterEditDialog(copy, true, row))
        return;
    printerList[row] = copy;
    updatePrinterTable();
    logLine(QStringLiteral("printer edited: %1").arg(copy.name));
}

void FilmPrintConfigDialog::onDeletePrinterClicked()
{
    const int row = printerTable->currentRow();
    if (row < 0 || row >= printerList.size())
        return;
    // Copied rather than referenced, since the log line needs the name after the entry has been
    // removed.
    const QString name = printerList[row].name;
    const auto answer =
        QMessageBox::question(this, QStringLiteral("确认删除"), QStringLiteral("确定要删除打印机 \"%1\" 吗？").arg(name),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    // Anything but an explicit Yes keeps the printer.
    if (answer != QMessageBox::Yes)
        return;
    printerList.removeAt(row);
    updatePrinterTable();
    logLine(QStringLiteral("printer deleted: %1").arg(name));
}

void FilmPrintConfigDialog::onTestConnectionClicked()
{
    const int row = printerTable->currentRow();
    if (row < 0 || row >= printerList.size())
        return;
    // A copy, so the test and the message after it do not depend on the list.
    const PrinterConfig printer = printerList[row];
    // The test blocks until the client returns (its time-outs bound the wait); a cancel button
    // could not stop it, so the busy window shows none.
    QProgressDialog progress(QStringLiteral("正在测试连接..."), QString(), 0, 0, this);
    progress.setObjectName(QStringLiteral("testProgress"));
    progress.setCancelButton(nullptr);
    progress.setWindowModality(Qt::WindowModal);
    // Without this, QProgressDialog waits for a while before it appears. Minimum and maximum are
    // both 0, which shows a busy bar instead of a percentage.
    progress.setMinimumDuration(0);
    progress.show();
    // Gives the window a chance to paint before the blocking call stops the event loop. User input
    // is left out so that no click can start another action in the meantime.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QString error;
    bool ok = false;
    {
        FilmPrintSCU client;
        // If initialize fails, testConnection is not run.
        ok = client.initialize(printer) && client.testConnection();
        // Must be read inside the block, while the client still exists.
        error = client.getLastError();
    }
    progress.close();
    // Name and host fill the first two places and the port the third, giving for example "AB
    // (HOST:104)". Both result messages use this text.
    const QString where = QStringLiteral("%1 (%2:%3)").arg(printer.name, printer.host).arg(printer.port);
    if (ok)
        QMessageBox::information(this, QStringLiteral("测试成功"), QStringLiteral("成功连接到打印机 ") + where);
    else
        QMessageBox::warning(this, QStringLiteral("测试失败"),
                             QStringLiteral("无法连接到打印机 %1\n\n错误: %2").arg(where, error));
}

// Copies the form into printConfig, stores both settings and returns whether that worked. On
// failure it shows the reason and emits nothing.
bool FilmPrintConfigDialog::saveConfig()
{
    printConfig.resolutionID = resolutionCombo->currentText();
    printConfig.magnificationType = magnificationCombo->currentText();
    printConfig.borderDensity = borderDensityCombo->currentText();
    printConfig.mediumType = mediumTypeCombo->currentText();
    printConfig.filmDestination = filmDestinationCombo->currentText();
    printConfig.printPriority = priorityCombo->currentText();
    printConfig.numberOfCopies = copiesSpin->value();
    printConfig.printIllumination = illuminationSpin->value();
    printConfig.reflectedAmbientLight = reflectedLightSpin->value();
    GlobalConfig* config = GlobalConfig::instance();
    // The printer list is stored first; if that fails, the print parameters are not attempted and
    // lastError gives the reason.
    if (!config->setPrinterList(printerList) || !config->setDefaultPrintConfig(printConfig)) {
        const QString reason = config->lastError();
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("保存打印机配置失败: %1").arg(reason));
        logLine(QStringLiteral("settings not saved: %1").arg(reason));
        return false;
    }
    QStringList names;
    for (const PrinterConfig& p : std::as_const(printerList))
        names << p.name;
    // Sent only after both settings were accepted, so listeners do not learn of printers that
    // failed to save. The names are in table order, and the list is empty when no printers remain.
    Q_EMIT printerListChanged(names);
    return true;
}

void FilmPrintConfigDialog::onOkClicked()
{
    // A failed save keeps the dialog open with the user's entries, so they can try again or
    // cancel.
    if (saveConfig())
        accept();
}

// Closes without calling saveConfig, which leaves the pending edits in the dialog's own copies.
void FilmPrintConfigDialog::onCancelClicked() { reject(); }
