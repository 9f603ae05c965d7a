// DataTransferPage: filters and date ranges, the study and series tables, the local filter.
#include "DataTransferPage.h"
#include "TableColumnFit.h"

#include "database/DicomDisplayText.h"
#include "foundation/LogManager.h"

#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

namespace {

// A key the record lacks gives an empty string, so an absent attribute shows as a blank cell.
QString valueOf(const QMap<QString, QString>& record, const QString& key)
{
    return record.value(key);
}

// A, else B: the value of A when the record holds key A (also when empty), else B's.
QString either(const QMap<QString, QString>& record, const QString& first, const QString& second)
{
    return record.contains(first) ? record.value(first) : record.value(second);
}

// 5 March 2026 becomes "20260305"; an invalid date becomes an empty string.
QString dicomDate(const QDate& date)
{
    return date.toString(QStringLiteral("yyyyMMdd"));
}

// The date a field holds, or a null date while it shows "no date" (its minimum).
QDate dateIn(const QDateEdit* edit)
{
    return edit->date() == edit->minimumDate() ? QDate() : edit->date();
}

// Every cell holds its text and shows the whole of it as a tool tip, whatever its column's width.
void fillRow(QTableWidget* table, int row, const QStringList& cells, const QString& uid)
{
    // Cells go in by position, so their order must match the table's columns, and the row must
    // already be inserted.
    for (int column = 0; column < cells.size(); ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        item->setToolTip(cells[column]);
        table->setItem(row, column, item);
    }
    // The UID travels on the row's vertical header item under Qt::UserRole, where rowUid() reads
    // it back. The table takes ownership of this item and of the cells.
    auto* header = new QTableWidgetItem();
    header->setData(Qt::UserRole, uid);
    table->setVerticalHeaderItem(row, header);
}

} // namespace

// Turns the chosen time range into the query's date text: one day, "start-end", a range open at
// one side, or empty for no date limit. The case numbers are the combo's positions and must stay
// in step with those in onTimeRangeChanged().
QString DataTransferPage::currentDateRange() const
{
    const QDate today = QDate::currentDate();
    const auto range = [&](const QDate& start) { return dicomDate(start) + QLatin1Char('-') + dicomDate(today); };
    switch (timeRangeCombo->currentIndex()) {
    case 1: {
        const QDate start = dateIn(startDateEdit);
        const QDate end = dateIn(endDateEdit);
        // With only a start of 1 March 2026 the text is "20260301-"; with only an end it is
        // "-20260301"; with neither, the date does not limit the query.
        if (start.isValid() && end.isValid())
            return dicomDate(start) + QLatin1Char('-') + dicomDate(end);
        if (start.isValid())
            return dicomDate(start) + QLatin1Char('-');
        if (end.isValid())
            return QLatin1Char('-') + dicomDate(end);
        return QString();
    }
    case 2:
        return dicomDate(today);
    case 3:
        return dicomDate(today.addDays(-1));
    case 4:
        // Both ends count, so going back two days covers three: on 10 March 2026 this gives
        // "20260308-20260310". The next case goes back six days to cover seven in the same way.
        return range(today.addDays(-2));
    case 5:
        return range(today.addDays(-6));
    case 6:
        // addMonths() falls back to the month's last day when the day does not exist: 31 March
        // 2026 starts the range at 28 February.
        return range(today.addMonths(-1));
    case 7:
        return range(today.addMonths(-3));
    case 8:
        return range(today.addYears(-1));
    default:
        return QString();
    }
}

// Shows the date fields for the custom range only, but fills them for the presets too, so that
// switching from a preset to custom starts from that preset's dates.
void DataTransferPage::onTimeRangeChanged(int index)
{
    const bool custom = index == 1;
    for (QWidget* widget : {static_cast<QWidget*>(startDateLabel), static_cast<QWidget*>(startDateEdit),
                            static_cast<QWidget*>(endDateLabel), static_cast<QWidget*>(endDateEdit),
                            static_cast<QWidget*>(clearDatesButton)})
        widget->setVisible(custom);
    const QDate today = QDate::currentDate();
    QDate start;
    QDate end = today;
    switch (index) {
    case 2: start = today; break;
    case 3: start = end = today.addDays(-1); break;
    case 4: start = today.addDays(-2); break;
    case 5: start = today.addDays(-6); break;
    case 6: start = today.addMonths(-1); break;
    case 7: start = today.addMonths(-3); break;
    case 8: start = today.addYears(-1); break;
    // The custom entry and the entry without a range leave the fields' dates as they are.
    default: return;
    }
    startDateEdit->setDate(start);
    endDateEdit->setDate(end);
}

// The minimum date stands for "no date" in these fields: dateIn() reads it as null, which leaves
// that side of the custom range open.
void DataTransferPage::clearDates()
{
    startDateEdit->setDate(startDateEdit->minimumDate());
    endDateEdit->setDate(endDateEdit->minimumDate());
}

// Returns the UID fillRow() stored on the row, or an empty string after putting the fitting
// message in the status: noItemText when the row has no header item, emptyText when it has one
// without a UID. Callers only need to stop on an empty result.
QString DataTransferPage::rowUid(QTableWidget* table, int row, const QString& noItemText, const QString& emptyText)
{
    const QTableWidgetItem* header = table->verticalHeaderItem(row);
    const QString uid = header ? header->data(Qt::UserRole).toString() : QString();
    if (uid.isEmpty())
        updateStatus(header ? emptyText : noItemText);
    return uid;
}

bool DataTransferPage::readPeer(QString* aeTitle, QString* ip, int* port)
{
    *aeTitle = aeTitleEdit->text();
    *ip = ipEdit->text();
    *port = portEdit->text().toInt();
    // toInt() gives 0 for text that is not a number, so the port check catches empty and
    // non-numeric input as well as zero and negative values.
    if (aeTitle->isEmpty() || ip->isEmpty() || *port <= 0) {
        QMessageBox::warning(this, QStringLiteral("输入错误"), QStringLiteral("请填写完整的对端配置信息"),
                             QMessageBox::Ok);
        return false;
    }
    return true;
}

void DataTransferPage::onQueryStudiesClicked()
{
    QString aeTitle;
    QString ip;
    int port = 0;
    // The combo's first entry means any modality and is sent as an empty string, not as its label.
    const QString modality = modalityCombo->currentIndex() == 0 ? QString() : modalityCombo->currentText();
    const QString dateRange = currentDateRange();
    if (!readPeer(&aeTitle, &ip, &port))
        return;
    // Disabled only after the peer's details pass, so refused input leaves the button usable;
    // handleQueryResults() enables it again.
    queryButton->setEnabled(false);
    updateStatus(QStringLiteral("正在查询..."));
    Q_EMIT queryStudiesRequested(aeTitle, ip, port, modality, dateRange);
}

// Adds one study at the table's end, for fresh results and for the local filter alike, so both
// show the same cells. The UID fills the first and the last cell besides being kept on the row.
void DataTransferPage::appendStudyRow(const QMap<QString, QString>& record)
{
    const int row = studyTable->rowCount();
    studyTable->insertRow(row);
    const QString uid = valueOf(record, QStringLiteral("StudyInstanceUID"));
    // Dates, times and the sex read as on the data page.
    using namespace DicomDisplayText;
    fillRow(studyTable, row,
            {uid, valueOf(record, QStringLiteral("PatientID")), valueOf(record, QStringLiteral("PatientName")),
             sexText(either(record, QStringLiteral("PatientSex"), QStringLiteral("PatientGender"))),
             valueOf(record, QStringLiteral("PatientAge")), dateText(valueOf(record, QStringLiteral("StudyDate"))),
             timeText(valueOf(record, QStringLiteral("StudyTime"))),
             either(record, QStringLiteral("Department"), QStringLiteral("InstitutionName")),
             dateText(valueOf(record, QStringLiteral("PatientBirthDate"))),
             timeText(valueOf(record, QStringLiteral("PatientBirthTime"))),
             valueOf(record, QStringLiteral("ReferringPhysician")),
             valueOf(record, QStringLiteral("StudyDescription")),
             either(record, QStringLiteral("StudyType"), QStringLiteral("Modality")), uid},
            uid);
}

void DataTransferPage::handleQueryResults(const QList<QMap<QString, QString>>& results)
{
    studyTable->setRowCount(0);
    // The full list is kept because the local filter rebuilds the table from it without asking the
    // peer again.
    studyResults = results;
    for (const auto& record : results)
        appendStudyRow(record);
    studyColumns->fit();
    queryButton->setEnabled(true);
    updateStatus(QStringLiteral("查询完成，共找到 %1 条记录").arg(results.size()));
}

void DataTransferPage::onStudyItemClicked(int row, int /*column*/)
{
    if (row < 0 || row >= studyTable->rowCount())
        return;
    const QString studyUid = rowUid(studyTable, row, QStringLiteral("无法获取检查信息"), QStringLiteral("无效的检查ID"));
    if (studyUid.isEmpty())
        return;
    QString aeTitle;
    QString ip;
    int port = 0;
    if (!readPeer(&aeTitle, &ip, &port))
        return;
    seriesGroup->show();
    updateStatus(QStringLiteral("正在查询序列..."));
    // The former study's series and images go before the request is sent, so they don't stand
    // under the newly chosen study while the answer is awaited.
    seriesTable->setRowCount(0);
    imageTable->setRowCount(0);
    Q_EMIT querySeriesRequested(aeTitle, ip, port, studyUid);
}

void DataTransferPage::handleSeriesQueryResults(const QList<QMap<QString, QString>>& results)
{
    seriesTable->setRowCount(0);
    // Pull states belong to the series listed now; each new series with a UID starts as NotPulled
    // below.
    pullStates.clear();
    for (const auto& record : results) {
        const int row = seriesTable->rowCount();
        seriesTable->insertRow(row);
        const QString uid = valueOf(record, QStringLiteral("SeriesInstanceUID"));
        // The "序列号" column shows the series number; the UID stays on the row (its vertical
        // header item, which clicks and double clicks read) and in the number's tool tip.
        fillRow(seriesTable, row,
                {valueOf(record, QStringLiteral("SeriesNumber")),
                 valueOf(record, QStringLiteral("Modality")), valueOf(record, QStringLiteral("SeriesDescription")),
                 either(record, QStringLiteral("PerformingPhysician"), QStringLiteral("ReferringPhysician")),
                 either(record, QStringLiteral("InstitutionName"), QStringLiteral("Department")),
                 valueOf(record, QStringLiteral("Manufacturer"))},
                uid);
        if (!uid.isEmpty()) {
            // This must follow fillRow(), which creates the cell and gives it the plain number as
            // its tool tip. A series without a UID keeps that tip and gets no pull state.
            seriesTable->item(row, 0)->setToolTip(QStringLiteral("序列UID: %1").arg(uid));
            pullStates.insert(uid, NotPulled);
        }
    }
    seriesColumns->fit();
    if (results.isEmpty()) {
        updateStatus(QStringLiteral("未找到序列数据"));
        LogManager::instance()->log(LogManager::Info, QStringLiteral("序列查询完成，未找到任何数据"), false);
    } else {
        const QString text = QStringLiteral("序列查询完成，找到 %1 条记录").arg(results.size());
        updateStatus(text);
        LogManager::instance()->log(LogManager::Info, text, false);
    }
}

// Rebuilds the table from the studies of the last query whose patient ID, name or description
// contains the text, ignoring case. studyResults itself is not changed, so shortening the text
// brings rows back.
void DataTransferPage::onLocalFilterChanged()
{
    const QString text = filterEdit->text().trimmed();
    // Text of spaces only counts as empty too; onClearLocalFilter() then wipes the field and lists
    // all studies.
    if (text.isEmpty()) {
        onClearLocalFilter();
        return;
    }
    studyTable->setRowCount(0);
    for (const auto& record : std::as_const(studyResults)) {
        if (record.value(QStringLiteral("PatientID")).contains(text, Qt::CaseInsensitive) ||
            record.value(QStringLiteral("PatientName")).contains(text, Qt::CaseInsensitive) ||
            record.value(QStringLiteral("StudyDescription")).contains(text, Qt::CaseInsensitive))
            appendStudyRow(record);
    }
    studyColumns->fit();
}

void DataTransferPage::onClearLocalFilter()
{
    filterEdit->clear();
    studyTable->setRowCount(0);
    for (const auto& record : std::as_const(studyResults))
        appendStudyRow(record);
    studyColumns->fit();
}
