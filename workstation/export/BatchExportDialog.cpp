/*
 * Lets the user pick series across studies, a target folder and the export options, and holds
 * those choices for the caller; it writes no series data itself. populateSeriesList builds one
 * flat list in which a header row precedes the series of each study, and the selection and search
 * methods tell the two kinds apart by flags and item data. Check marks, folder and anonymisation
 * switch all feed updateExportButtonState, which decides whether export is possible.
 * onExportClicked asks for the preview if needed, stores the settings and accepts; the getters
 * then report the choices.
 */
#include "BatchExportDialog.h"

#include "ExportDataDialog.h"

#include "anonymize/CustomAnonRuleDialog.h"
#include "anonymize/DcmAnonymizer.h"
#include "database/DataManager.h"
#include "storage/QuorvelDataManager.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

const QString kOrganisation = QStringLiteral("Quorvel");
const QString kScope = QStringLiteral("Export");
// Series rows carry these beside the series ID in Qt::UserRole. Headers have none of them, so code
// that reads them must pick out the series rows first or accept empty values.
constexpr int kHasMasksRole = Qt::UserRole + 1;
constexpr int kTextRole = Qt::UserRole + 2;
constexpr int kPatientIdRole = Qt::UserRole + 3;
constexpr int kPatientNameRole = Qt::UserRole + 4;
const QString kHint = QStringLiteral("QLabel { color: #888; font-size: 10px; }");

// Relies on populateSeriesList giving headers an empty string where series rows hold their ID.
bool isHeader(const QListWidgetItem* item)
{
    return item->data(Qt::UserRole).toString().isEmpty();
}

// Tests the flag and not the check state, because populateSeriesList makes series rows checkable
// and gives headers no flags at all.
bool isSeriesRow(const QListWidgetItem* item)
{
    return (item->flags() & Qt::ItemIsUserCheckable) != 0;
}

} // namespace

BatchExportDialog::BatchExportDialog(QWidget* parent) : QDialog(parent)
{
    baseDir = QSettings(kOrganisation, kScope).value(QStringLiteral("lastExportDir")).toString();
    setupUI();
}

// Any one of three signs is enough: a count of at least 1, a listed mask file or a mask record.
// Missing fields read as 0 or as an empty array, so an empty object gives false.
bool BatchExportDialog::seriesHasMasks(const QJsonObject& segData)
{
    if (segData.value(QStringLiteral("maskCount")).toInt() >= 1)
        return true;
    return !segData.value(QStringLiteral("maskFiles")).toArray().isEmpty() ||
           !segData.value(QStringLiteral("masks")).toArray().isEmpty();
}

void BatchExportDialog::setupUI()
{
    setWindowTitle(QStringLiteral("批量导出"));
    setModal(true);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        resize(qMax(560, screen->size().width() / 3), qMax(580, screen->size().height() / 2));
    setStyleSheet(QStringLiteral(
        "QDialog { background-color: #2b2b2b; color: #cccccc; } QLabel, QCheckBox, QGroupBox { color: #cccccc; }"
        "QListWidget { background-color: #1e1e1e; color: #cccccc; } QLineEdit { background-color: #1e1e1e; color: #cccccc; }"
        "QPushButton#exportButton { background-color: #9B59B6; color: white; border: none; border-radius: 4px; }"
        "QPushButton#exportButton:hover { background-color: #8E44AD; }"
        "QPushButton#exportButton:disabled { background-color: #555; color: #888; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(16, 16, 16, 16);

    auto* listGroup = new QGroupBox(QStringLiteral("导出序列列表"), this);
    auto* listLayout = new QVBoxLayout(listGroup);
    auto* searchRow = new QHBoxLayout;
    searchEdit = new QLineEdit(listGroup);
    searchEdit->setPlaceholderText(QStringLiteral("搜索患者ID、姓名、序列描述..."));
    searchEdit->setMinimumWidth(180);
    selectAllButton = new QPushButton(QStringLiteral("全选"), listGroup);
    selectNoneButton = new QPushButton(QStringLiteral("全不选"), listGroup);
    selectWithMasksButton = new QPushButton(QStringLiteral("仅选有Mask"), listGroup);
    searchRow->addWidget(searchEdit, 1);
    searchRow->addWidget(selectAllButton);
    searchRow->addWidget(selectNoneButton);
    searchRow->addWidget(selectWithMasksButton);
    listLayout->addLayout(searchRow);
    seriesList = new QListWidget(listGroup);
    seriesList->setSelectionMode(QAbstractItemView::NoSelection);
    seriesList->setMinimumHeight(200);
    seriesList->setMaximumHeight(400);
    listLayout->addWidget(seriesList);
    // Has to run before the options are built, because it sets hasDicomSeries, which decides below
    // whether the anonymisation panel is shown.
    populateSeriesList();
    auto* listHint = new QLabel(QStringLiteral("勾选需要导出的序列，支持跨检查多选"), listGroup);
    listHint->setStyleSheet(kHint);
    listLayout->addWidget(listHint);
    layout->addWidget(listGroup);

    auto* locationGroup = new QGroupBox(QStringLiteral("保存位置"), this);
    auto* locationLayout = new QVBoxLayout(locationGroup);
    auto* pathRow = new QHBoxLayout;
    pathEdit = new QLineEdit(locationGroup);
    pathEdit->setReadOnly(true);
    pathEdit->setPlaceholderText(QStringLiteral("请选择导出基础目录..."));
    browseButton = new QPushButton(QStringLiteral("浏览"), locationGroup);
    browseButton->setFixedSize(60, 28);
    pathRow->addWidget(pathEdit, 1);
    pathRow->addWidget(browseButton);
    locationLayout->addLayout(pathRow);
    auto* pathHint = new QLabel(QStringLiteral("每个序列将导出到独立子目录: 患者ID_序列描述"), locationGroup);
    pathHint->setStyleSheet(kHint);
    locationLayout->addWidget(pathHint);
    layout->addWidget(locationGroup);

    auto* optionsGroup = new QGroupBox(QStringLiteral("导出选项"), this);
    auto* optionsLayout = new QVBoxLayout(optionsGroup);
    masksCheck = new QCheckBox(QStringLiteral("携带 Mask 标注数据"), optionsGroup);
    masksCheck->setChecked(true);
    optionsLayout->addWidget(masksCheck);
    anonPanel = new QWidget(optionsGroup);
    auto* anonLayout = new QVBoxLayout(anonPanel);
    anonLayout->setContentsMargins(0, 0, 0, 0);
    anonLayout->setSpacing(2);
    auto* anonRow = new QHBoxLayout;
    anonCheck = new QCheckBox(QStringLiteral("DICOM脱敏"), anonPanel);
    anonCheck->setToolTip(QStringLiteral("移除患者姓名、ID、出生日期等隐私信息，仅影响DICOM格式文件"));
    levelLabel = new QLabel(QStringLiteral("方案:"), anonPanel);
    levelCombo = new QComboBox(anonPanel);
    // The level is stored as item data, and the code reads it from there instead of using the
    // index, so reordering the items would not change what is exported or saved.
    for (int level = 0; level <= 3; ++level)
        levelCombo->addItem(DcmAnonymizer::getLevelName(level), level);
    levelCombo->setEnabled(false);
    editRulesButton = new QPushButton(QStringLiteral("编辑规则"), anonPanel);
    editRulesButton->setToolTip(QStringLiteral("编辑自定义脱敏规则"));
    editRulesButton->setFixedSize(70, 26);
    editRulesButton->hide();
    anonRow->addWidget(anonCheck);
    anonRow->addWidget(levelLabel);
    anonRow->addWidget(levelCombo);
    anonRow->addWidget(editRulesButton);
    anonRow->addStretch();
    anonLayout->addLayout(anonRow);
    anonHint = new QLabel(QStringLiteral("仅影响DICOM格式文件，保留诊断所需技术信息"), anonPanel);
    anonHint->setWordWrap(true);
    anonHint->setStyleSheet(kHint);
    anonLayout->addWidget(anonHint);
    optionsLayout->addWidget(anonPanel);
    // Hiding the panel does not change the checkbox, and isAnonymizeEnabled does not look at
    // visibility. Clearing the check keeps anonymisation off when there is no DICOM series.
    if (!hasDicomSeries) {
        anonPanel->hide();
        anonCheck->setChecked(false);
    }
    layout->addWidget(optionsGroup);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancelButton = new QPushButton(QStringLiteral("取消"), this);
    cancelButton->setFixedSize(80, 32);
    exportButton = new QPushButton(QStringLiteral("导出"), this);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    exportButton->setFixedSize(80, 32);
    buttons->addWidget(cancelButton);
    buttons->addWidget(exportButton);
    layout->addLayout(buttons);

    connect(browseButton, &QPushButton::clicked, this, &BatchExportDialog::onChangeDirClicked);
    // toggled is sent once the box has its new state, so the methods called here can read it
    // through isAnonymizeEnabled.
    connect(anonCheck, &QCheckBox::toggled, this, [this](bool checked) {
        onAnonymizeToggled(checked);
        levelCombo->setEnabled(checked);
        levelLabel->setEnabled(checked);
    });
    connect(levelCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        editRulesButton->setVisible(anonCheck->isChecked() && levelCombo->itemData(index).toInt() == 3);
    });
    connect(editRulesButton, &QPushButton::clicked, this, [this] { CustomAnonRuleDialog::editStoredRules(this); });
    // Connected after the list was filled. From here on each change of a check mark, by the user
    // or by the selection buttons, recounts the selection.
    connect(seriesList, &QListWidget::itemChanged, this, &BatchExportDialog::updateExportButtonState);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(exportButton, &QPushButton::clicked, this, &BatchExportDialog::onExportClicked);
    connect(selectAllButton, &QPushButton::clicked, this, &BatchExportDialog::onSelectAll);
    connect(selectNoneButton, &QPushButton::clicked, this, &BatchExportDialog::onSelectNone);
    connect(selectWithMasksButton, &QPushButton::clicked, this, &BatchExportDialog::onSelectWithMasks);
    connect(searchEdit, &QLineEdit::textChanged, this, &BatchExportDialog::onSearchTextChanged);

    // findData returns -1 when the stored number is not one of the levels 0 to 3, for example 7;
    // the combo then stays on its first item.
    const int levelIndex = levelCombo->findData(QSettings(kOrganisation, kScope).value(QStringLiteral("lastAnonLevel"), 0).toInt());
    if (levelIndex >= 0) {
        const QSignalBlocker blocker(levelCombo);
        levelCombo->setCurrentIndex(levelIndex);
    }
    updateExportButtonState();
}

// Rebuilds the list from the database: it first collects the studies and groups the series by
// study ID, then adds a header and its rows per group. Check marks set earlier are lost, as new
// rows start out checked.
void BatchExportDialog::populateSeriesList()
{
    seriesList->setUpdatesEnabled(false);
    seriesList->clear();
    QuorvelDataManager* store = QuorvelDataManager::instance();
    DataManager* data = store->getDataManager();
    struct StudyInfo {
        QString patientId, patientName, description;
    };
    QMap<QString, StudyInfo> studies;
    for (const Study& study : data->getStudyList())
        studies.insert(study.studyId, {study.patientId, study.patientName, study.studyDescription});
    // QMap sorts by key, so the groups appear in the order of their study IDs, while the series
    // within a group keep the order of getSeriesList.
    QMap<QString, QList<Series>> groups;
    hasDicomSeries = false;
    // The stored image rows: the series row's instance count is not kept up to date by imports.
    const auto imageCount = [data](const Series& series) {
        const int stored = data->getImageCount(series.seriesId, false);
        // Without stored image rows the series' own number is used: 0 stored and 120 in the series
        // row shows 120.
        return stored > 0 ? stored : series.numberOfSeriesRelatedInstances;
    };
    for (const Series& series : data->getSeriesList()) {
        groups[series.studyId].append(series);
        // An empty format counts as DICOM, here and in the row text below. One such series is
        // enough to offer anonymisation.
        const QString format = series.volumeFormat.isEmpty() ? QStringLiteral("dicom") : series.volumeFormat;
        hasDicomSeries = hasDicomSeries || format == QLatin1String("dicom");
    }
    {
        // Keeps itemChanged from being sent for each flag, check mark and data value set below,
        // which would otherwise recount the selection on a list that is still half built.
        const QSignalBlocker blocker(seriesList);
        for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
            // A series whose study is not in the study list gets an empty StudyInfo, so it is
            // still listed, under "未知患者" and "未知检查".
            const StudyInfo study = studies.value(it.key());
            QString patient = study.patientId.isEmpty() ? QStringLiteral("未知患者") : study.patientId;
            if (!study.patientName.isEmpty())
                patient += QLatin1Char(' ') + QuorvelDataManager::displayPersonName(study.patientName);
            auto* header = new QListWidgetItem(
                QStringLiteral("--- %1 | %2 ---")
                    .arg(patient, study.description.isEmpty() ? QStringLiteral("未知检查") : study.description),
                seriesList);
            // Without flags the header can be neither checked nor selected, and isSeriesRow is
            // false for it.
            header->setFlags(Qt::NoItemFlags);
            header->setForeground(QColor(QStringLiteral("#9B59B6")));
            header->setBackground(QColor(QStringLiteral("#2a2a3a")));
            header->setData(Qt::UserRole, QString());
            for (const Series& series : it.value()) {
                const QString format = series.volumeFormat.isEmpty() ? QStringLiteral("dicom") : series.volumeFormat;
                const bool masks = seriesHasMasks(store->getSegData(series.seriesId));
                const QString text =
                    QStringLiteral("  %1 | %2 | %3 (%4张)%5 [%6]")
                        .arg(series.seriesDescription.isEmpty() ? QStringLiteral("未知序列") : series.seriesDescription,
                             format == QLatin1String("dicom") ? QStringLiteral("DICOM") : format.toUpper(),
                             series.modality.isEmpty() ? QStringLiteral("-") : series.modality,
                             QString::number(imageCount(series)),
                             masks ? QStringLiteral(" +Mask") : QString(),
                             QuorvelDataManager::segStatusDisplayName(store->getSegStatus(series.seriesId)));
                auto* row = new QListWidgetItem(text, seriesList);
                row->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
                // Rows start checked, so the user removes what is not wanted instead of collecting
                // what is.
                row->setCheckState(Qt::Checked);
                row->setData(Qt::UserRole, series.seriesId);
                row->setData(kHasMasksRole, masks);
                row->setData(kTextRole, text);
                // The patient appears in the header and not in the row text, so the ID and name
                // are kept on the row for the search to find.
                row->setData(kPatientIdRole, study.patientId);
                row->setData(kPatientNameRole, study.patientName);
            }
        }
    }
    seriesList->setUpdatesEnabled(true);
    // During the call from setupUI the panel has not been made yet, and setupUI does this step
    // itself later on.
    if (anonPanel) {
        anonPanel->setVisible(hasDicomSeries);
        if (!hasDicomSeries)
            anonCheck->setChecked(false);
    }
}

// Goes by the check mark alone: a checked row that the search has hidden is still returned,
// counted on the button and exported.
QStringList BatchExportDialog::getSelectedSeriesIds() const
{
    QStringList ids;
    for (int i = 0; i < seriesList->count(); ++i) {
        const QListWidgetItem* item = seriesList->item(i);
        if (isSeriesRow(item) && item->checkState() == Qt::Checked)
            ids.append(item->data(Qt::UserRole).toString());
    }
    return ids;
}

bool BatchExportDialog::isIncludeMasks() const
{
    return masksCheck->isChecked();
}

bool BatchExportDialog::isAnonymizeEnabled() const
{
    return anonCheck->isChecked() && anonCheck->isEnabled();
}

// Returns 0 when anonymisation is off, but 0 is also the first level of the combo. A caller has to
// ask isAnonymizeEnabled to tell the two apart.
int BatchExportDialog::getAnonLevel() const
{
    return isAnonymizeEnabled() ? levelCombo->currentData().toInt() : 0;
}

void BatchExportDialog::onChangeDirClicked()
{
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("选择导出基础目录"),
                                                             baseDir.isEmpty() ? QDir::homePath() : baseDir,
                                                             QFileDialog::ShowDirsOnly);
    // A cancelled folder dialog returns an empty string, and the earlier folder stays.
    if (chosen.isEmpty())
        return;
    baseDir = chosen;
    // The order matters: updateExportButtonState looks at the text of pathEdit, which
    // updatePathDisplay has to fill first.
    updatePathDisplay();
    updateExportButtonState();
}

// The argument has no name because updatePathDisplay reads the checkbox itself.
void BatchExportDialog::onAnonymizeToggled(bool)
{
    updatePathDisplay();
    updateExportButtonState();
}

// Export needs at least one checked series and a path on display. With 5 series checked and no
// path the button reads "导出(5)" but stays disabled.
void BatchExportDialog::updateExportButtonState()
{
    const int selected = int(getSelectedSeriesIds().size());
    exportButton->setEnabled(selected > 0 && !pathEdit->text().isEmpty());
    exportButton->setText(selected > 0 ? QStringLiteral("导出(%1)").arg(selected) : QStringLiteral("导出"));
}

void BatchExportDialog::updatePathDisplay()
{
    if (baseDir.isEmpty()) {
        pathEdit->clear();
        return;
    }
    // With anonymisation on, the field holds a note after the folder, so its text is not a usable
    // path. Take the folder from baseDir; the tooltip shows it without the note.
    pathEdit->setText(isAnonymizeEnabled() ? baseDir + QStringLiteral("  (子目录将添加 _anon 后缀)") : baseDir);
    pathEdit->setToolTip(baseDir);
}

// Takes the level straight from the combo, so it is meant for when anonymisation is on, which
// onExportClicked checks first. The result false stops the export.
bool BatchExportDialog::showAnonymizationPreview()
{
    return ExportDataDialog::confirmAnonymizationPreview(this, levelCombo->currentData().toInt(), getSelectedSeriesIds());
}

// Works on the rows the search leaves visible. Hidden rows keep their state, so series can be
// gathered over several searches.
void BatchExportDialog::onSelectAll()
{
    for (int i = 0; i < seriesList->count(); ++i) {
        QListWidgetItem* item = seriesList->item(i);
        if (isSeriesRow(item) && !item->isHidden())
            item->setCheckState(Qt::Checked);
    }
}

// Unlike the other two selection buttons this one also clears hidden rows, so no checked series is
// left behind a search filter.
void BatchExportDialog::onSelectNone()
{
    for (int i = 0; i < seriesList->count(); ++i) {
        QListWidgetItem* item = seriesList->item(i);
        if (isSeriesRow(item))
            item->setCheckState(Qt::Unchecked);
    }
}

// Sets the visible rows both ways: those with masks are checked and those without are unchecked,
// whatever they were before. Hidden rows stay as they are.
void BatchExportDialog::onSelectWithMasks()
{
    for (int i = 0; i < seriesList->count(); ++i) {
        QListWidgetItem* item = seriesList->item(i);
        if (isSeriesRow(item) && !item->isHidden())
            item->setCheckState(item->data(kHasMasksRole).toBool() ? Qt::Checked : Qt::Unchecked);
    }
}

// Hides rows without touching their check marks. Both sides are put in lower case, and since the
// row text includes format, modality and status, a search for "dicom" or "+mask" finds rows as
// well.
void BatchExportDialog::onSearchTextChanged(const QString& text)
{
    const QString needle = text.toLower();
    for (int i = 0; i < seriesList->count(); ++i) {
        QListWidgetItem* item = seriesList->item(i);
        if (needle.isEmpty()) {
            item->setHidden(false);
        } else if (isHeader(item)) {
            // Headers are hidden for now; the second pass shows those that have a matching row
            // below them.
            item->setHidden(true);
        } else {
            const bool match = item->data(kTextRole).toString().toLower().contains(needle) ||
                               item->data(kPatientIdRole).toString().toLower().contains(needle) ||
                               item->data(kPatientNameRole).toString().toLower().contains(needle);
            item->setHidden(!match);
        }
    }
    // A header stays only above at least one shown series row.
    QListWidgetItem* header = nullptr;
    bool shown = false;
    // Runs one step past the last row on purpose. A header is settled when the next one is met,
    // and the extra step with a null item settles the last. For header A, a hidden row, header B
    // and a shown row, A is hidden at B and B is shown at the end.
    for (int i = 0; i <= seriesList->count(); ++i) {
        QListWidgetItem* item = i < seriesList->count() ? seriesList->item(i) : nullptr;
        if (!item || isHeader(item)) {
            if (header)
                header->setHidden(!shown);
            header = item;
            shown = false;
        } else if (!item->isHidden()) {
            shown = true;
        }
    }
}

void BatchExportDialog::onExportClicked()
{
    // The preview comes before anything is stored, so a refusal leaves the dialog open and the
    // settings unchanged.
    if (isAnonymizeEnabled() && !showAnonymizationPreview())
        return;
    QSettings settings(kOrganisation, kScope);
    if (!baseDir.isEmpty())
        settings.setValue(QStringLiteral("lastExportDir"), baseDir);
    settings.setValue(QStringLiteral("lastAnonLevel"), getAnonLevel());
    // Writes the settings out now, so that the status read next includes a failure to write.
    settings.sync();
    // A failed save costs the remembered folder and level, not the export: the user is warned and
    // the dialog is still accepted.
    if (settings.status() != QSettings::NoError)
        QMessageBox::warning(this, QStringLiteral("批量导出"), QStringLiteral("无法保存导出设置。"));
    accept();
}
