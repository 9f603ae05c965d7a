// The network data page offscreen: filters and date ranges (under libfaketime), the study and
// series tables and the local filter, pulling by C-MOVE and C-GET with the page lock, the
// "序列已存在" choices, progress, the image table in instance-number order with thumbnails,
// double clicks, a failed pull, a refill while thumbnails load; and the whole road against a
// real dcmqrscp with the workers connected as the main window connects them, with a screenshot.
#include "../database/DatabaseFixtures.h"
#include "NetworkTestSupport.h"
#include "RetrievePeers.h"
#include "TestSupport.h"

#include "database/DataManager.h"
#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"
#include "foundation/PeerConfig.h"
#include "network/DataTransferManager.h"
#include "network/NetworkClientManager.h"
#include "network/NetworkRequestWorkers.h"
#include "network/page/DataTransferPage.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QRegularExpression>

#include <algorithm>
#include <iostream>
#include <memory>
#include <utility>

using namespace zerova::test;

namespace {

// The peer the fixture configures. Its AE title, address and port come back as literals in the
// expected signal arguments, so a change here has to be made there as well.
const PeerConfig kPeer{QStringLiteral("Archive"), QStringLiteral("ARCH"), QStringLiteral("127.0.0.1"), 11112};

// Looks a widget up by object name, which ties these tests to the names the page gives its
// widgets. A helper that returns a value cannot use ASSERT, so a missing widget is recorded as a
// failure and null is still returned to the caller.
template <typename T>
T* child(QWidget* page, const char* name)
{
    T* widget = page->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// What a message box showed; answered by a timer with the button of `answer` (text), or the
// default/escape button when empty.
struct BoxSeen
{
    QString title;
    QString text;
    int count = 0;
};

// Must be called before the action that opens the box: a modal box blocks that action in its own
// event loop, and this timer fires inside that loop. By the time the blocked call returns, the
// shared record is filled and can be read. It is shared because the timer may outlive the caller,
// or the caller the timer.
std::shared_ptr<BoxSeen> answerBoxes(const QString& answer)
{
    auto seen = std::make_shared<BoxSeen>();
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    // The timer is also the context object, so deleting it ends the connection and releases the
    // captured record.
    QObject::connect(timer, &QTimer::timeout, timer, [seen, answer, timer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen->title = box->windowTitle();
        seen->text = box->text();
        ++seen->count;
        QAbstractButton* chosen = nullptr;
        // Standard buttons are found by their role, so a translated label on them does not matter.
        if (answer == QStringLiteral("Yes") || answer == QStringLiteral("No"))
            chosen = box->button(answer == QStringLiteral("Yes") ? QMessageBox::Yes : QMessageBox::No);
        // Other answers are compared with the visible label, without the ampersand that marks a
        // shortcut: "&OK" counts as "OK". The remove() works on a temporary copy, so the button
        // keeps its text.
        for (QAbstractButton* button : box->buttons()) {
            if (!chosen && !answer.isEmpty() && button->text().remove(QLatin1Char('&')) == answer)
                chosen = button;
        }
        // Also reached when the label asked for matches no button. The default button is then
        // pressed, or the first one if the box has no default, so a wrong label shows up in what
        // the test checks afterwards.
        if (!chosen)
            chosen = box->defaultButton() ? static_cast<QAbstractButton*>(box->defaultButton()) : box->buttons().first();
        chosen->click();
    });
    timer->start();
    // With the timer as context, this shot is dropped if the timer has already answered and gone.
    QTimer::singleShot(4000, timer, &QObject::deleteLater); // a box that never came is not waited for
    // One answer per call; the timer goes once it has answered.
    QObject::connect(timer, &QTimer::timeout, timer, [seen, timer] {
        // Slots run in the order they were connected, so this one sees the count raised by the
        // answering slot in the same tick. A second box needs a second call of answerBoxes().
        if (seen->count > 0)
            timer->deleteLater();
    });
    return seen;
}

// Sends the events to the viewport, because visualRect() is in viewport coordinates and the
// viewport is the widget that receives mouse events for the cells.
void clickCell(QTableWidget* table, int row, int column, bool twice = false)
{
    const QRect rect = table->visualRect(table->model()->index(row, column));
    // A double click as a mouse gives it: a click, then the double-click press and its release.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
    // The first click may have started a pull, which disables the table. The double-click events
    // are then left out, since a user could not deliver them either.
    if (twice && table->isEnabled()) {
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, rect.center());
    }
}

// The smallest study answer the tests need. Further keys are added with insert(), which also
// replaces a value that is already there, as the long description in the table test does.
QMap<QString, QString> studyRecord(const QString& uid, const QString& id, const QString& name)
{
    return {{QStringLiteral("StudyInstanceUID"), uid}, {QStringLiteral("PatientID"), id},
            {QStringLiteral("PatientName"), name}, {QStringLiteral("StudyDescription"), QStringLiteral("Chest")}};
}

// Writes `numbers.size()` images of one series into the study database; colour ones when asked.
void importSeries(const QByteArray& study, const QByteArray& series, const QList<QByteArray>& numbers,
                  bool colour = false, const QList<QPair<DcmTagKey, QByteArray>>& extra = {})
{
    // One folder per series UID keeps the numbered files of different series apart.
    const QString folder = testRoot() + QStringLiteral("/page-source/") + QString::fromLatin1(series);
    int i = 0;
    for (const QByteArray& number : numbers) {
        DicomFileSpec spec;
        spec.studyUid = study;
        spec.seriesUid = series;
        // The SOP instance UID follows the position in the list, not the instance number.
        // Importing the same series a second time therefore writes the same UIDs and files again:
        // {"1","2"} followed by {"1"} names two different images, not three.
        spec.sopUid = series + "." + QByteArray::number(++i);
        spec.instanceNumber = number;
        spec.colour = colour;
        spec.rows = spec.columns = 64;
        spec.extra = extra;
        const QString path = folder + QStringLiteral("/%1.dcm").arg(i);
        ASSERT_TRUE(writeDicomFile(path, spec));
        ASSERT_TRUE(DataManager::instance()->importDicomFileToDatabase(path));
    }
}

// Gives each test a new page over an emptied study database. The managers and the configuration
// are singletons that live on between tests, so SetUp() puts back the peer list and the protocol
// that tests change.
class Page : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        LogManager::instance()->initialize(testRoot() + QStringLiteral("/logs"));
        DataManager::instance();
        // The local AE title the page sends with a pull request. The same text is handed to
        // dcmqrscp in the end-to-end test, so the two must stay equal.
        GlobalConfig::instance()->setLocalAETitle(QStringLiteral("ZEROVA"));
        // The tests still expect pictures in the image table with this switched off, so those do
        // not depend on the setting.
        GlobalConfig::instance()->setThumbnailGenerationEnabled(false);
        // A box no test answers must not hang the program: it is closed after a while (one that
        // was already open at the previous tick, so a box the test is about to answer is left alone).
        auto* safety = new QTimer(qApp);
        QObject::connect(safety, &QTimer::timeout, [] {
            // A QPointer becomes null when its box is destroyed, so a new box that happens to get
            // the same address is not taken for the old one. With a tick of 5 s, a box opened at
            // second 1 is noted at second 5 and closed at second 10. answerBoxes() gives up after
            // 4 s, before that can happen.
            static QPointer<QMessageBox> seenBefore;
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box == seenBefore) {
                ADD_FAILURE() << "unanswered box: " << box->text().toStdString();
                // reject() ends the box's event loop and lets the blocked test go on, already
                // marked as failed. Forgetting the box afterwards gives the next one its full
                // waiting time.
                box->reject();
                box = nullptr;
            }
            seenBefore = box;
        });
        safety->start(5000);
    }
    void SetUp() override
    {
        // The database, the peer list and the protocol are set before the page exists, because the
        // page takes its peer from the configuration when it is built. A test that changes the
        // list later has to call loadPeerList() or build another page.
        resetStudyDatabase();
        GlobalConfig::instance()->setPeerList({kPeer});
        GlobalConfig::instance()->setRetrieveProtocol(RETRIEVE_C_MOVE);
        page = std::make_unique<DataTransferPage>(nullptr);
        page->resize(1500, 950);
        // The page has to be shown: the tests ask for isVisible(), for column widths after layout
        // and for cell positions to click on.
        page->show();
    }
    // Runs after the test body has returned, so its spies and the Wiring object, which point at
    // the page, are already destroyed.
    void TearDown() override { page.reset(); }

    // A study listed and selected, and its series listed.
    void listStudyAndSeries(const QString& study, const QStringList& series)
    {
        page->handleQueryResults({studyRecord(study, QStringLiteral("P1"), QStringLiteral("Li^Lei"))});
        // Selects the study without a mouse click, so cellClicked is not emitted. The selection
        // matters because a pull request carries the study UID along with the series UID.
        child<QTableWidget>(page.get(), "studyTable")->setCurrentCell(0, 1);
        QList<QMap<QString, QString>> records;
        for (const QString& uid : series)
            records.append({{QStringLiteral("SeriesInstanceUID"), uid}, {QStringLiteral("Modality"), QStringLiteral("CT")}});
        page->handleSeriesQueryResults(records);
    }

    QString status() { return child<QLabel>(page.get(), "statusLabel")->text(); }

    std::unique_ptr<DataTransferPage> page;
};

} // namespace

// ---- date ranges under libfaketime: a child prints what the page would send ----

ZEROVA_TEST_CHILD(printDateRanges)
{
    DataManager::instance();
    DataTransferPage page(nullptr);
    auto* range = page.findChild<QComboBox*>(QStringLiteral("timeRangeCombo"));
    auto* start = page.findChild<QDateEdit*>(QStringLiteral("startDateEdit"));
    auto* end = page.findChild<QDateEdit*>(QStringLiteral("endDateEdit"));
    // Entries 0 and 1 are left out: they stand for all time and for the custom range, which do not
    // depend on today's date. A printed line looks like "4=20240329-20240331|20240329|20240331":
    // index, range to be sent, start field, end field.
    for (int index = 2; index <= 8; ++index) {
        range->setCurrentIndex(index);
        std::cout << index << '=' << page.currentDateRange().toStdString() << '|'
                  << start->date().toString(QStringLiteral("yyyyMMdd")).toStdString() << '|'
                  << end->date().toString(QStringLiteral("yyyyMMdd")).toStdString() << '\n';
    }
    return 0;
}

// Each date needs a process of its own, because libfaketime is loaded through LD_PRELOAD when a
// program starts and cannot be slipped into the one already running.
TEST(PageDates, RangesFollowTheCalendarAcrossMonthEndsAndLeapDays)
{
    struct Case
    {
        const char* today;
        QStringList expected; // indexes 2..8: today, yesterday, 3 days, week, month, 3 months, year
    };
    // Ranges include today: on 2024-03-31, three days start on the 29th and a week on the 25th.
    // Going back by months or years keeps the day where it exists and otherwise takes the last day
    // of the month: 31 March less one month is 29 February in 2024 and 28 February in 2023, and 29
    // February 2024 less one year is 28 February 2023.
    const QList<Case> cases = {
        {"2024-03-31", {"20240331", "20240330", "20240329-20240331", "20240325-20240331", "20240229-20240331",
                        "20231231-20240331", "20230331-20240331"}},
        {"2023-03-31", {"20230331", "20230330", "20230329-20230331", "20230325-20230331", "20230228-20230331",
                        "20221231-20230331", "20220331-20230331"}},
        {"2024-03-03", {"20240303", "20240302", "20240301-20240303", "20240226-20240303", "20240203-20240303",
                        "20231203-20240303", "20230303-20240303"}},
        {"2024-02-29", {"20240229", "20240228", "20240227-20240229", "20240223-20240229", "20240129-20240229",
                        "20231129-20240229", "20230228-20240229"}},
        {"2025-01-01", {"20250101", "20241231", "20241230-20250101", "20241226-20250101", "20241201-20250101",
                        "20241001-20250101", "20240101-20250101"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.today);
        // The "@" sets a start time from which the clock runs on, and ten in the morning is far
        // enough from midnight that a slow start does not change the day. If the library is not at
        // this path, the loader only warns and goes on, so the child uses the real date and the
        // comparisons fail.
        const ChildResult result = runChild(
            QStringLiteral("printDateRanges"), {},
            {QStringLiteral("LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"),
             QStringLiteral("FAKETIME=@%1 10:00:00").arg(QString::fromLatin1(c.today)),
             QStringLiteral("FAKETIME_DONT_RESET=1"), QStringLiteral("QT_QPA_PLATFORM=offscreen")});
        ASSERT_EQ(result.exitCode, 0) << result.stdErr.constData();
        // Keeps the seven result lines and drops whatever else the child wrote to its standard
        // output, such as log lines.
        const QStringList lines = QString::fromUtf8(result.stdOut).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                      .filter(QRegularExpression(QStringLiteral("^[2-8]=")));
        ASSERT_EQ(lines.size(), 7) << result.stdOut.constData();
        for (int i = 0; i < 7; ++i) {
            // "4=20240329-20240331|20240329|20240331" gives the range in parts[0] and the two
            // fields in parts[1] and parts[2]. For a single day both fields are equal and are
            // folded into one date before the comparison.
            const QStringList parts = lines[i].section(QLatin1Char('='), 1).split(QLatin1Char('|'));
            EXPECT_EQ(parts[0], c.expected[i]) << "index " << i + 2;
            // The fields show the same range.
            const QString shown = parts[1] == parts[2] ? parts[1] : parts[1] + QLatin1Char('-') + parts[2];
            EXPECT_EQ(shown, c.expected[i]) << "index " << i + 2;
        }
    }
}

// No worker is connected here. The spies record what the page asks for, and the test hands the
// answers back through the page's public methods.
TEST_F(Page, QueryTablesAndLocalFilter)
{
    QSignalSpy studies(page.get(), &DataTransferPage::queryStudiesRequested);
    QSignalSpy series(page.get(), &DataTransferPage::querySeriesRequested);
    auto* query = child<QPushButton>(page.get(), "queryButton");
    auto* modality = child<QComboBox>(page.get(), "modalityCombo");
    auto* range = child<QComboBox>(page.get(), "timeRangeCombo");
    auto* start = child<QDateEdit>(page.get(), "startDateEdit");
    auto* end = child<QDateEdit>(page.get(), "endDateEdit");
    EXPECT_EQ(child<QLineEdit>(page.get(), "aeTitleEdit")->text(), QStringLiteral("ARCH"));
    EXPECT_EQ(status(), QStringLiteral("就绪"));

    // All modalities and all time: empty texts.
    query->click();
    ASSERT_EQ(studies.size(), 1);
    EXPECT_EQ(studies[0], (QVariantList{QStringLiteral("ARCH"), QStringLiteral("127.0.0.1"), 11112, QString(), QString()}));
    EXPECT_FALSE(query->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("正在查询..."));
    // Stands in for the end of the query. click() does nothing on a disabled button, so without
    // this the next query would not be sent and the count of four below would not be reached.
    page->enableQueryStudiesButton();

    // CT and a custom range, start after end, as the fields hold it; then cleared dates.
    modality->setCurrentIndex(1);
    range->setCurrentIndex(1);
    EXPECT_TRUE(start->isVisible());
    start->setDate(QDate(2024, 3, 10));
    end->setDate(QDate(2024, 3, 1));
    query->click();
    page->enableQueryStudiesButton();
    child<QPushButton>(page.get(), "clearDatesButton")->click();
    EXPECT_EQ(start->text().trimmed(), QString());
    // Its calendar opens on the current month, not on the cleared state's.
    QTest::mouseClick(start, Qt::LeftButton, {}, QPoint(start->width() - 10, start->height() / 2)); // the arrow
    ASSERT_TRUE(QTest::qWaitFor([&] { return start->calendarWidget()->isVisible(); }, 2000));
    EXPECT_EQ(start->calendarWidget()->yearShown(), QDate::currentDate().year());
    EXPECT_EQ(start->calendarWidget()->monthShown(), QDate::currentDate().month());
    // The calendar sits in a popup window of its own. Hiding that window closes it without
    // choosing a day, and the field must still be blank afterwards.
    start->calendarWidget()->window()->hide();
    EXPECT_EQ(start->text().trimmed(), QString());
    query->click();
    page->enableQueryStudiesButton();
    start->setDate(QDate(2024, 3, 1));
    query->click();
    // The four queries in order: everything, CT with reversed dates, both dates cleared, and a
    // start date alone. The last gives an open range, "20240301-", because the end field is still
    // cleared.
    ASSERT_EQ(studies.size(), 4);
    EXPECT_EQ(studies[1][3].toString(), QStringLiteral("CT"));
    EXPECT_EQ(studies[1][4].toString(), QStringLiteral("20240310-20240301"));
    EXPECT_EQ(studies[2][4].toString(), QString());
    EXPECT_EQ(studies[3][4].toString(), QStringLiteral("20240301-"));

    // Results: sex from PatientGender only when PatientSex is absent.
    auto withGender = studyRecord(QStringLiteral("1.2.3.1"), QStringLiteral("LAB01"), QStringLiteral("Wang^Wu"));
    withGender.insert(QStringLiteral("PatientGender"), QStringLiteral("M"));
    auto withBoth = studyRecord(QStringLiteral("1.2.3.2"), QStringLiteral("P2"), QStringLiteral("Zhao^Liu"));
    withBoth.insert(QStringLiteral("PatientSex"), QStringLiteral("F"));
    withBoth.insert(QStringLiteral("PatientGender"), QStringLiteral("M"));
    withBoth.insert(QStringLiteral("InstitutionName"), QStringLiteral("Hospital"));
    page->handleQueryResults({withGender, withBoth, studyRecord(QStringLiteral("1.2.3.3"), QStringLiteral("P3"), QStringLiteral("Sun^Qi"))});
    auto* studyTable = child<QTableWidget>(page.get(), "studyTable");
    ASSERT_EQ(studyTable->rowCount(), 3);
    EXPECT_EQ(studyTable->item(0, 3)->text(), QStringLiteral("男"));
    EXPECT_EQ(studyTable->item(1, 3)->text(), QStringLiteral("女"));
    EXPECT_EQ(studyTable->item(1, 7)->text(), QStringLiteral("Hospital"));
    EXPECT_TRUE(query->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("查询完成，共找到 3 条记录"));

    // Local filter: blanks around the text, case ignored; blanks only list everything.
    auto* filter = child<QLineEdit>(page.get(), "filterEdit");
    // Trimmed to "ab", this matches the patient ID "LAB01" in spite of its case and nothing in the
    // other two records.
    filter->setText(QStringLiteral("  ab "));
    child<QPushButton>(page.get(), "searchButton")->click();
    ASSERT_EQ(studyTable->rowCount(), 1);
    EXPECT_EQ(studyTable->item(0, 1)->text(), QStringLiteral("LAB01"));
    // A filtered row opens its series like any other.
    clickCell(studyTable, 0, 2);
    ASSERT_EQ(series.size(), 1);
    EXPECT_EQ(series[0][3].toString(), QStringLiteral("1.2.3.1"));
    filter->setText(QStringLiteral("   "));
    QTest::keyClick(filter, Qt::Key_Return);
    EXPECT_EQ(studyTable->rowCount(), 3);
    EXPECT_TRUE(filter->text().isEmpty());

    // Series: the number under "序列号", the UID on the row and in the number's tool tip; an
    // empty answer says so and leaves no state.
    page->handleSeriesQueryResults({{{QStringLiteral("SeriesInstanceUID"), QStringLiteral("1.2.3.1.7")},
                                     {QStringLiteral("SeriesNumber"), QStringLiteral("7")},
                                     {QStringLiteral("Manufacturer"), QStringLiteral("Acme")}}});
    auto* seriesTable = child<QTableWidget>(page.get(), "seriesTable");
    EXPECT_EQ(seriesTable->horizontalHeaderItem(0)->text(), QStringLiteral("序列号"));
    EXPECT_EQ(seriesTable->item(0, 0)->text(), QStringLiteral("7"));
    EXPECT_EQ(seriesTable->item(0, 0)->toolTip(), QStringLiteral("序列UID: 1.2.3.1.7"));
    // The vertical header item carries the series UID, so a row can be identified whatever number
    // its first column shows. The end-to-end test finds its rows this way.
    EXPECT_EQ(seriesTable->verticalHeaderItem(0)->data(Qt::UserRole).toString(), QStringLiteral("1.2.3.1.7"));
    EXPECT_EQ(seriesTable->item(0, 5)->text(), QStringLiteral("Acme"));
    page->handleSeriesQueryResults({});
    EXPECT_EQ(status(), QStringLiteral("未找到序列数据"));
    EXPECT_EQ(page->pullState(QStringLiteral("1.2.3.1.7")), NotPulled);
    EXPECT_EQ(seriesTable->rowCount(), 0);

    // Without a configured peer nothing is sent: the warning is shown instead.
    GlobalConfig::instance()->setPeerList({});
    // A second page is built because the fixture's page took its peer while the list still had
    // one.
    DataTransferPage empty(nullptr);
    QSignalSpy none(&empty, &DataTransferPage::queryStudiesRequested);
    const auto box = answerBoxes(QString());
    empty.findChild<QPushButton*>(QStringLiteral("queryButton"))->click();
    EXPECT_EQ(box->title, QStringLiteral("输入错误"));
    EXPECT_EQ(box->text, QStringLiteral("请填写完整的对端配置信息"));
    EXPECT_EQ(none.size(), 0);
}

// Checks the formatting of the values first, then the column widths at a wide, a narrow and again
// a wide page, because the widths must follow the page in both directions.
TEST_F(Page, TablesNameWhatTheyListAndShowReadableValuesInFullWidth)
{
    page->resize(1900, 1000);
    auto* studyTable = child<QTableWidget>(page.get(), "studyTable");
    auto* seriesTable = child<QTableWidget>(page.get(), "seriesTable");
    auto* imageTable = child<QTableWidget>(page.get(), "imageTable");
    // Relies on each table being a direct child of its group box. With another widget between them
    // the cast gives null.
    const auto title = [](QTableWidget* table) { return qobject_cast<QGroupBox*>(table->parentWidget())->title(); };
    // The width a column's widest cell asks for, as the view measures it when it elides.
    const auto needed = [](QTableWidget* table, int column) {
        // The table classes redeclare sizeHintForColumn() as protected, while it is public in
        // QAbstractItemView. Calling through the base reaches the same virtual function.
        return static_cast<const QAbstractItemView*>(table)->sizeHintForColumn(column);
    };
    EXPECT_EQ(title(studyTable), QStringLiteral("检查"));
    EXPECT_EQ(title(seriesTable), QStringLiteral("序列"));
    EXPECT_EQ(title(imageTable), QStringLiteral("图像"));

    // Dates, times and sex codes as the data page shows them; values in no known form as they are.
    struct Case
    {
        QString sex, studyDate, studyTime, birthDate, birthTime;
        QStringList shown; // columns 3, 5, 6, 8, 9
    };
    // Covers full and short forms: "0930" becomes 09:30, "07" becomes 07:00, and the fraction of a
    // second is dropped. " o" is read in spite of its blank and small letter. "20230230" names a
    // day that does not exist and "256000" an hour that does not exist, so both are shown
    // unchanged.
    const QList<Case> cases = {
        {"M", "20240101", "081500", "19791231", "0930", {"男", "2024-01-01", "08:15:00", "1979-12-31", "09:30"}},
        {"F", "20240229", "235959.123456", "", "", {"女", "2024-02-29", "23:59:59", "", ""}},
        {" o", "2024.03.05", "07", "20230230", "256000", {"其他", "2024-03-05", "07:00", "20230230", "256000"}},
        {"", "", "", "yesterday", "12:30:45", {"", "", "", "yesterday", "12:30:45"}},
    };
    QList<QMap<QString, QString>> records;
    for (int i = 0; i < cases.size(); ++i) {
        auto record = studyRecord(QStringLiteral("1.2.3.%1").arg(i), QStringLiteral("P%1").arg(i), QStringLiteral("N"));
        record.insert(QStringLiteral("PatientSex"), cases[i].sex);
        record.insert(QStringLiteral("StudyDate"), cases[i].studyDate);
        record.insert(QStringLiteral("StudyTime"), cases[i].studyTime);
        record.insert(QStringLiteral("PatientBirthDate"), cases[i].birthDate);
        record.insert(QStringLiteral("PatientBirthTime"), cases[i].birthTime);
        records.append(record);
    }
    // Long names and ids, and a long description, as a real archive answers them.
    auto longOne = studyRecord(QStringLiteral("1.2.3.9"), QStringLiteral("HOSP-2024-000123456789"),
                               QStringLiteral("Zhangsanfeng^Wudangshan^Laozu"));
    longOne.insert(QStringLiteral("StudyDescription"), QStringLiteral("CT Chest Abdomen Pelvis with contrast, arterial and venous phase"));
    longOne.insert(QStringLiteral("StudyType"), QStringLiteral("CT"));
    records.append(longOne);
    page->handleQueryResults(records);
    ASSERT_EQ(studyTable->rowCount(), cases.size() + 1);
    // Leaves out the last row, the one with the long texts. It is there for the width checks
    // below.
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const QList<int> columns = {3, 5, 6, 8, 9};
        for (int c = 0; c < columns.size(); ++c)
            EXPECT_EQ(studyTable->item(i, columns[c])->text(), cases[i].shown[c]) << "column " << columns[c];
    }

    page->handleSeriesQueryResults(
        {{{QStringLiteral("SeriesInstanceUID"), QStringLiteral("1.2.3.9.1")}, {QStringLiteral("SeriesNumber"), QStringLiteral("2")},
          {QStringLiteral("SeriesDescription"), QStringLiteral("Phantom 512x512 Head Axial 5mm standard kernel")},
          {QStringLiteral("InstitutionName"), QStringLiteral("First People's Hospital of Somewhere")}},
         {{QStringLiteral("SeriesInstanceUID"), QStringLiteral("1.2.3.9.2")}, {QStringLiteral("SeriesNumber"), QStringLiteral("1003")},
          {QStringLiteral("SeriesDescription"), QStringLiteral("Phantom 512x512 Head Axial 1mm bone kernel")}}});
    // Lets the pending layout and resize events run, since the widths are read directly
    // afterwards. The same wait follows each resize of the page.
    QTest::qWait(100);

    // Every shown column but the description is at least as wide as its widest text; the
    // description takes what is left, so the table has no empty band and it is the widest
    // column; each cell's tool tip holds its whole text.
    const auto shownWidth = [](QTableWidget* table) {
        int total = 0;
        for (int column = 0; column < table->columnCount(); ++column)
            total += table->isColumnHidden(column) ? 0 : table->columnWidth(column);
        return total;
    };
    for (const auto& [table, spare] : {std::pair{studyTable, 11}, std::pair{seriesTable, 2}}) {
        SCOPED_TRACE(table->objectName().toStdString());
        int widest = 0;
        for (int column = 0; column < table->columnCount(); ++column) {
            if (table->isColumnHidden(column))
                continue;
            widest = std::max(widest, table->columnWidth(column));
            if (column != spare)
                EXPECT_GE(table->columnWidth(column), needed(table, column)) << "column " << column;
            for (int row = 0; row < table->rowCount(); ++row) {
                // The first column of the series table is excepted because its tool tip holds the
                // series UID instead of the number shown.
                if (column != 0 || table != seriesTable)
                    EXPECT_EQ(table->item(row, column)->toolTip(), table->item(row, column)->text());
            }
        }
        EXPECT_EQ(shownWidth(table), table->viewport()->width());
        EXPECT_EQ(table->columnWidth(spare), widest);
    }
    // The two series descriptions that share their first words are both whole.
    EXPECT_GE(seriesTable->columnWidth(2), needed(seriesTable, 2));

    // A narrow page: names and ids keep their width, the description a readable one, and the
    // table scrolls sideways; a wide page gives the description the room again.
    page->resize(900, 950);
    QTest::qWait(100);
    EXPECT_GE(studyTable->columnWidth(2), needed(studyTable, 2));
    EXPECT_GE(studyTable->columnWidth(1), needed(studyTable, 1));
    EXPECT_GE(studyTable->columnWidth(11), 200);
    EXPECT_GT(shownWidth(studyTable), studyTable->viewport()->width());
    page->resize(1900, 1000);
    QTest::qWait(100);
    EXPECT_EQ(shownWidth(studyTable), studyTable->viewport()->width());
    EXPECT_GT(studyTable->columnWidth(11), 300);

    // Pictures at both screen sizes, for people to look at.
    const QString artefacts = QStringLiteral(ZEROVA_ARTEFACT_DIR);
    // QPixmap::save() does not create folders, so the target has to exist first.
    QDir().mkpath(artefacts);
    EXPECT_TRUE(page->grab().save(artefacts + QStringLiteral("/network_page_tables_1920.png")));
    page->resize(1280, 800);
    QTest::qWait(100);
    EXPECT_TRUE(page->grab().save(artefacts + QStringLiteral("/network_page_tables_1280.png")));
}

// Plays the worker and the client by hand, so each stage of a pull can be checked at rest: locked,
// in progress, completed, opened, refused while locked, and failed.
TEST_F(Page, PullsLockTheListShowsImagesInOrderAndFailuresUnlock)
{
    const QString study = QStringLiteral("1.2.826.0.1.3680043.2.1125.800");
    const QString first = study + QStringLiteral(".1");
    const QString second = study + QStringLiteral(".2");
    auto* seriesTable = child<QTableWidget>(page.get(), "seriesTable");
    auto* imageTable = child<QTableWidget>(page.get(), "imageTable");
    auto* progress = child<QProgressBar>(page.get(), "progressBar");
    auto* exit = child<QPushButton>(page.get(), "exitButton");
    NetworkClientManager* client = NetworkClientManager::instance();

    // Both rounds use the same page, so the second one also shows that the protocol is read when a
    // pull starts and not when the page is built. The emptied database makes sure that the first
    // click meets no local copy and raises no question.
    for (const bool get : {false, true}) {
        SCOPED_TRACE(get ? "C-GET" : "C-MOVE");
        resetStudyDatabase();
        GlobalConfig::instance()->setRetrieveProtocol(get ? RETRIEVE_C_GET : RETRIEVE_C_MOVE);
        listStudyAndSeries(study, {first, second});
        // Created inside the loop, so the counts start from zero for each protocol.
        QSignalSpy moves(page.get(), &DataTransferPage::moveSeriesRequested);
        QSignalSpy gets(page.get(), &DataTransferPage::getSeriesRequested);
        QSignalSpy opened(page.get(), &DataTransferPage::open2DViewerRequested);

        clickCell(seriesTable, 0, 1);
        QSignalSpy& asked = get ? gets : moves;
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ((get ? moves : gets).size(), 0);
        EXPECT_EQ(asked[0], (QVariantList{QStringLiteral("ARCH"), QStringLiteral("127.0.0.1"), 11112, first, study,
                                          QStringLiteral("ZEROVA")}));
        EXPECT_EQ(status(), get ? QStringLiteral("正在使用GET方式拉取序列数据...")
                                : QStringLiteral("正在使用MOVE方式拉取序列数据..."));
        EXPECT_TRUE(page->isPullLocked());
        EXPECT_FALSE(exit->isEnabled());
        EXPECT_FALSE(seriesTable->isEnabled());
        // The lock covers the whole list: the series that was not clicked is reported as being
        // pulled too, and goes back to not pulled when the first one completes.
        EXPECT_EQ(page->pullState(second), Pulling);

        // Progress from the client; a total of 0 changes nothing.
        if (get)
            Q_EMIT client->getProgressUpdated(3, 12);
        else
            Q_EMIT client->moveProgressUpdated(3, 12);
        QCoreApplication::processEvents();
        // 3 of 12 images is 25 per cent. The bar must still stand at 25 after the report with a
        // total of 0, from which no percentage can be worked out.
        EXPECT_EQ(progress->value(), 25);
        EXPECT_EQ(status(), QStringLiteral("正在拉取序列数据... (3/12)"));
        Q_EMIT client->moveProgressUpdated(5, 0);
        EXPECT_EQ(progress->value(), 25);

        // Success: the images in instance-number order, then the unnumbered one.
        importSeries(study.toLatin1(), first.toLatin1(), {"10", "2", ""}, false,
                     {{DCM_SeriesNumber, "5"}, {DCM_AcquisitionDate, "20240102"}, {DCM_AcquisitionTime, "102030"}});
        // The images must be in the database before this call, because the page fills its table
        // from there. The order is numeric: as text, "10" would come before "2".
        page->handleSeriesRetrieveCompleted(first);
        EXPECT_FALSE(page->isPullLocked());
        EXPECT_TRUE(exit->isEnabled());
        EXPECT_EQ(page->pullState(first), Pulled);
        EXPECT_EQ(page->pullState(second), NotPulled);
        ASSERT_EQ(imageTable->rowCount(), 3);
        EXPECT_EQ(imageTable->columnCount(), 7);
        EXPECT_EQ(imageTable->item(0, 2)->text(), QStringLiteral("2"));
        EXPECT_EQ(imageTable->item(1, 2)->text(), QStringLiteral("10"));
        EXPECT_EQ(imageTable->item(2, 2)->text(), QString());
        EXPECT_EQ(imageTable->item(0, 1)->text(), QStringLiteral("5"));
        EXPECT_EQ(imageTable->item(0, 1)->toolTip(), QStringLiteral("序列UID: ") + first);
        EXPECT_EQ(imageTable->item(0, 4)->text(), QStringLiteral("2024-01-02"));
        EXPECT_EQ(imageTable->item(0, 5)->text(), QStringLiteral("10:20:30"));
        EXPECT_EQ(status(), QStringLiteral("序列拉取完成，共加载 3 张图像"));
        EXPECT_EQ(progress->value(), 100);
        // The rows appear at once and their pictures follow later, so the test runs the event loop
        // until each row has one, for at most 10 s.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            for (int row = 0; row < 3; ++row) {
                if (imageTable->item(row, 0)->data(Qt::DecorationRole).value<QPixmap>().isNull())
                    return false;
            }
            return true;
        }, 10000));
        EXPECT_EQ(imageTable->item(0, 0)->text(), QString());

        // Double clicks open a pulled series; the series row's click lists it again first.
        clickCell(imageTable, 1, 2, true);
        // The click half of this must not ask for another pull, because the series is already
        // here. The request count after the next step confirms it: 2, one for each series.
        clickCell(seriesTable, 0, 0, true);
        EXPECT_EQ(opened.size(), 2);
        // The second series: its double click starts a pull, nothing opens.
        clickCell(seriesTable, 1, 0, true);
        // The click has locked the page, so clickCell() sent no double-click and the count of
        // opened viewers stays where it was.
        EXPECT_EQ(opened.size(), 2);
        EXPECT_EQ(asked.size(), 2);
        EXPECT_TRUE(page->isPullLocked());

        // A click while locked only tells the user to wait.
        // (the table itself is disabled while locked: the click arrives as its signal)
        const auto box = answerBoxes(QString());
        // Emitted directly, so this call blocks in the message box until the timer armed above has
        // pressed its button.
        Q_EMIT seriesTable->cellClicked(0, 0);
        EXPECT_EQ(box->title, QStringLiteral("提示"));
        EXPECT_EQ(asked.size(), 2);

        // The failed pull unlocks the page; the pulled series stays pulled.
        if (get)
            Q_EMIT client->getError(QStringLiteral("C-GET操作失败"));
        else
            Q_EMIT client->moveError(QStringLiteral("C-MOVE操作失败"));
        // Gives a queued connection the chance to deliver the error before the page is examined.
        QCoreApplication::processEvents();
        EXPECT_FALSE(page->isPullLocked());
        EXPECT_TRUE(seriesTable->isEnabled());
        EXPECT_EQ(page->pullState(second), NotPulled);
        EXPECT_EQ(page->pullState(first), Pulled);
        EXPECT_EQ(progress->value(), 0);
        // The client's reason is on the status line, not a guess at the network.
        EXPECT_EQ(status(), get ? QStringLiteral("序列获取失败: C-GET操作失败")
                                : QStringLiteral("序列拉取失败: C-MOVE操作失败"));
    }
}

// Two images are in the database before the series is listed, so a click on it has to ask what to
// do with the copy that is already here.
TEST_F(Page, LocalCopyChoices)
{
    const QString study = QStringLiteral("1.2.826.0.1.3680043.2.1125.810");
    const QString series = study + QStringLiteral(".1");
    importSeries(study.toLatin1(), series.toLatin1(), {"1", "2"});
    auto* seriesTable = child<QTableWidget>(page.get(), "seriesTable");
    auto* imageTable = child<QTableWidget>(page.get(), "imageTable");
    QSignalSpy moves(page.get(), &DataTransferPage::moveSeriesRequested);

    // One row per button: the button to press, the state of the series afterwards, the pull
    // requests sent so far, the images left in the database, and the rows in the image table.
    struct Case
    {
        QString answer;
        SeriesPullState state;
        int requests;
        int localImages;
        int imageRows;
    };
    for (const Case& c : {Case{QStringLiteral("取消"), NotPulled, 0, 2, 0},
                          Case{QStringLiteral("显示本地数据"), Pulled, 0, 2, 2},
                          // the local copy stays until the new one has arrived
                          Case{QStringLiteral("重新拉取"), Pulling, 1, 2, 0}}) {
        SCOPED_TRACE(c.answer.toStdString());
        // Removes the rows the previous choice left, so the row count below belongs to this choice
        // alone. Listing the series again also resets its pull state; otherwise the series shown
        // in the second case would count as pulled in the third and no question would come.
        imageTable->setRowCount(0);
        listStudyAndSeries(study, {series});
        const auto box = answerBoxes(c.answer);
        clickCell(seriesTable, 0, 0);
        EXPECT_EQ(box->title, QStringLiteral("序列已存在"));
        EXPECT_EQ(page->pullState(series), c.state);
        // The spy lives outside the loop, so this is a running total: 0, 0, then 1.
        EXPECT_EQ(moves.size(), c.requests);
        EXPECT_EQ(DataManager::instance()->getImagesList(series).size(), c.localImages);
        EXPECT_EQ(imageTable->rowCount(), c.imageRows);
    }
    // An already pulled series lists again without asking.
    Q_EMIT NetworkClientManager::instance()->moveError(QStringLiteral("x"));
    QCoreApplication::processEvents();
    // This repeats the UID of the first image, so the series still has two images and not three.
    importSeries(study.toLatin1(), series.toLatin1(), {"1"});
    page->handleSeriesRetrieveCompleted(series);
    imageTable->setRowCount(0);
    // No answer is prepared on purpose. If the page asked here, the box would stay open until the
    // fixture's safety timer closed it and recorded a failure.
    clickCell(seriesTable, 0, 0);
    EXPECT_EQ(imageTable->rowCount(), 2);
}

// Starts a second filling straight after the first, without running the event loop in between, so
// thumbnails made for the first table can arrive when the second is already in place.
TEST_F(Page, ThumbnailsOfAnEarlierFillingNeverLandInTheNewTable)
{
    const QByteArray study = "1.2.826.0.1.3680043.2.1125.820";
    QList<QByteArray> many;
    for (int i = 1; i <= 40; ++i)
        many.append(QByteArray::number(i));
    // Forty images give the first filling plenty of work that is still going on when the table is
    // replaced. Colour against grey makes a picture in the wrong place recognisable.
    importSeries(study, study + ".1", many, true); // colour: red on the left
    importSeries(study, study + ".2", {"1", "2"});  // grey
    auto* imageTable = child<QTableWidget>(page.get(), "imageTable");
    page->handleSeriesRetrieveCompleted(QString::fromLatin1(study + ".1"));
    page->handleSeriesRetrieveCompleted(QString::fromLatin1(study + ".2"));
    ASSERT_EQ(imageTable->rowCount(), 2);
    const auto thumbnail = [&](int row) { return imageTable->item(row, 0)->data(Qt::DecorationRole).value<QPixmap>(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !thumbnail(0).isNull() && !thumbnail(1).isNull(); }, 10000));
    QTest::qWait(1500); // anything of the first filling still in flight has arrived by now
    for (int row = 0; row < 2; ++row) {
        const QImage image = thumbnail(row).toImage();
        // A point in the left half, where the colour images are red. In a grey picture the three
        // channels are equal, so a thumbnail from the first series would fail the comparison.
        const QColor left = image.pixelColor(image.width() / 4, image.height() / 2);
        EXPECT_EQ(left.red(), left.green()) << "row " << row;
        EXPECT_EQ(left.green(), left.blue()) << "row " << row;
    }
}

// ---- the whole road against dcmqrscp, workers connected as the main window connects them ----

namespace {

// The main window's handlers of the page's requests, as far as the page relies on them.
class Wiring : public QObject
{
public:
    // Each request gets its own worker and thread. The results are received with this object as
    // context, so they arrive in the main thread and the page is not touched from a worker's
    // thread.
    explicit Wiring(DataTransferPage* page) : m_page(page)
    {
        connect(page, &DataTransferPage::queryStudiesRequested, this,
                [this](QString ae, QString ip, int port, QString modality, QString range) {
                    auto* worker = new QueryStudiesWorker;
                    run(worker, &QueryStudiesWorker::queryStudiesFinished,
                        [=] { worker->performQueryStudiesWithFilters(ae, ip, port, modality, range); });
                    connect(worker, &QueryStudiesWorker::queryStudiesFinished, this,
                            [this](bool ok, QList<QMap<QString, QString>> records, QString message) {
                                // A failed query passes an empty list, which clears the old rows.
                                // The status is set after it because handleQueryResults() writes a
                                // status of its own, which would otherwise hide the reason for the
                                // failure.
                                m_page->handleQueryResults(ok ? records : QList<QMap<QString, QString>>());
                                m_page->updateStatus(ok ? QStringLiteral("查询完成，找到 %1 条记录").arg(records.size())
                                                        : QStringLiteral("查询失败: ") + message);
                                m_page->enableQueryStudiesButton();
                            });
                });
        connect(page, &DataTransferPage::querySeriesRequested, this,
                [this](QString ae, QString ip, int port, QString study) {
                    auto* worker = new SeriesQueryWorker;
                    run(worker, &SeriesQueryWorker::queryFinished, [=] { worker->querySeries(ae, ip, port, study); });
                    connect(worker, &SeriesQueryWorker::queryFinished, this,
                            [this](bool ok, QList<QMap<QString, QString>> records, QString message) {
                                if (ok) {
                                    m_page->handleSeriesQueryResults(records);
                                    m_page->updateStatus(QStringLiteral("序列查询成功"));
                                } else {
                                    m_page->updateStatus(QStringLiteral("序列查询失败: ") + message);
                                }
                                m_page->enableQueryStudiesButton();
                            });
                });
        connect(page, &DataTransferPage::moveSeriesRequested, this,
                [this](QString ae, QString ip, int port, QString series, QString study, QString local) {
                    auto* worker = new MoveSeriesWorker(ae, ip, port, series, study, local);
                    run(worker, &MoveSeriesWorker::moveFinished, [worker] { worker->startMove(); });
                    // On failure there is nothing to tell the page here: it listens to the
                    // client's own error signal, which unlocks it and puts the reason on the
                    // status line.
                    connect(worker, &MoveSeriesWorker::moveFinished, this, [this](bool ok, QString uid, QString) {
                        if (ok) {
                            m_page->updateStatus(QStringLiteral("序列拉取成功"));
                            m_page->handleSeriesRetrieveCompleted(uid);
                        }
                        ++finishedPulls;
                    });
                });
        // The last argument, the local AE title, is not used: C-GET brings the images back over
        // the same association, so no move destination has to be named.
        connect(page, &DataTransferPage::getSeriesRequested, this,
                [this](QString ae, QString ip, int port, QString series, QString study, QString) {
                    auto* worker = new GetSeriesWorker(ae, ip, port, series, study);
                    run(worker, &GetSeriesWorker::getFinished, [worker] { worker->startGet(); });
                    connect(worker, &GetSeriesWorker::getFinished, this, [this](bool ok, QString uid, QString) {
                        if (ok) {
                            m_page->handleSeriesRetrieveCompleted(uid);
                            // Set after the page has handled the completion, so this text replaces
                            // the page's own. The end-to-end test checks for it at the end. The
                            // C-MOVE handler works the other way round and leaves the page's text
                            // standing.
                            m_page->updateStatus(QStringLiteral("序列获取完成"));
                        } else {
                            m_page->enableQueryStudiesButton();
                        }
                        // Raised last, so whoever waits for the count finds the page already
                        // updated.
                        ++finishedPulls;
                    });
                });
    }

    // Counts failed pulls as well as successful ones, so a test waiting on it goes on at once
    // after a failure and reports it through its own checks.
    int finishedPulls = 0;

private:
    // Runs one job in a thread of its own and clears up after it: the worker's finished signal
    // stops the thread's event loop, and the end of the thread releases both objects.
    template <typename Worker, typename Signal, typename Start>
    void run(Worker* worker, Signal finished, Start start)
    {
        auto* thread = new QThread;
        worker->moveToThread(thread);
        // The worker is the context object, so the job runs in the worker's thread and not in the
        // one that started it.
        connect(thread, &QThread::started, worker, start);
        connect(worker, finished, thread, &QThread::quit);
        // Qt still carries out deferred deletions for objects of a thread that is finishing, so
        // the worker is destroyed there. The thread object belongs to the thread that created it
        // and is deleted by that one's event loop.
        connect(thread, &QThread::finished, worker, &QObject::deleteLater);
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
    }

    DataTransferPage* m_page;
};

} // namespace

// Query, series list, a pull with each protocol and the way out of the page, using the real
// workers, client and storage service. The waits run the event loop, without which no worker
// result would reach the page.
TEST_F(Page, QueryAndPullFromDcmqrscpEndToEnd)
{
    const QByteArray study = "1.2.826.0.1.3680043.2.1125.830";
    const QString folder = testRoot() + QStringLiteral("/page-peer-source");
    // Removes what an earlier run may have left, so the peer is loaded with just the files written
    // below.
    QDir(folder).removeRecursively();
    const QList<QPair<DcmTagKey, QByteArray>> details = {{DCM_PatientSex, "M"}, {DCM_StudyDate, "20240105"},
                                                         {DCM_StudyTime, "081500"}, {DCM_PatientBirthDate, "19800229"},
                                                         {DCM_StudyDescription, "Chest CT"}};
    // The two series differ in number of images (4 and 3) and in series number (3 and 1001), so a
    // mix-up between them shows in the checks. Their shared details come back as the values of the
    // study row.
    QStringList files = writeRetrieveSeries(folder, study, study + ".1", 4, "1.2.840.10008.5.1.4.1.1.2", "CT", false, 64,
                                            details + QList<QPair<DcmTagKey, QByteArray>>{{DCM_SeriesNumber, "3"}});
    files += writeRetrieveSeries(folder, study, study + ".2", 3, "1.2.840.10008.5.1.4.1.1.1.1", "DX", true, 64,
                                 details + QList<QPair<DcmTagKey, QByteArray>>{{DCM_SeriesNumber, "1001"}});

    // With C-MOVE the peer sends the images over a new association to this port, so the same
    // number goes to the configuration and to dcmqrscp. It is set before the transfer manager is
    // initialised.
    const int storagePort = freePort();
    GlobalConfig::instance()->setStoragePort(storagePort);
    DataTransferManager transfer;
    transfer.initialize();
    // Publishes a pointer to a local object through the application, so it is taken back at the
    // end of the test.
    qApp->setProperty("dataTransferManager", QVariant::fromValue(&transfer));
    RetrievePeer peer;
    ASSERT_TRUE(peer.startDcmqrscp(testRoot() + QStringLiteral("/page-qr"), files, QStringLiteral("ZEROVA"), storagePort))
        << peer.process.output().constData();
    GlobalConfig::instance()->setPeerList({{QStringLiteral("dcmqrscp"), peer.aeTitle, QStringLiteral("127.0.0.1"), peer.port}});
    // The fixture built the page with another peer, and the changed configuration has to be loaded
    // into it before the query.
    page->loadPeerList();
    Wiring wiring(page.get());

    child<QPushButton>(page.get(), "queryButton")->click();
    auto* studyTable = child<QTableWidget>(page.get(), "studyTable");
    // The status is printed on a timeout because it holds the reason of a failed query.
    ASSERT_TRUE(QTest::qWaitFor([&] { return studyTable->rowCount() == 1; }, 20000)) << status().toStdString();
    // The archive's codes and dates as the data page shows them.
    EXPECT_EQ(studyTable->item(0, 3)->text(), QStringLiteral("男"));
    EXPECT_EQ(studyTable->item(0, 5)->text(), QStringLiteral("2024-01-05"));
    EXPECT_EQ(studyTable->item(0, 6)->text(), QStringLiteral("08:15:00"));
    EXPECT_EQ(studyTable->item(0, 8)->text(), QStringLiteral("1980-02-29"));
    clickCell(studyTable, 0, 1);
    auto* seriesTable = child<QTableWidget>(page.get(), "seriesTable");
    ASSERT_TRUE(QTest::qWaitFor([&] { return seriesTable->rowCount() == 2; }, 20000)) << status().toStdString();
    // Finds a row by its UID, so the test does not depend on the order in which the archive
    // answers. Gives -1 when the series is not listed.
    const auto rowOf = [&](const QByteArray& series) {
        for (int row = 0; row < seriesTable->rowCount(); ++row) {
            if (seriesTable->verticalHeaderItem(row)->data(Qt::UserRole).toString() == QString::fromLatin1(series))
                return row;
        }
        return -1;
    };
    // "序列号" holds the archive's series numbers.
    ASSERT_GE(rowOf(study + ".1"), 0);
    ASSERT_GE(rowOf(study + ".2"), 0);
    EXPECT_EQ(seriesTable->item(rowOf(study + ".1"), 0)->text(), QStringLiteral("3"));
    EXPECT_EQ(seriesTable->item(rowOf(study + ".2"), 0)->text(), QStringLiteral("1001"));

    auto* imageTable = child<QTableWidget>(page.get(), "imageTable");
    // The CT series by C-MOVE, the DX series by C-GET.
    for (const bool get : {false, true}) {
        SCOPED_TRACE(get ? "C-GET" : "C-MOVE");
        GlobalConfig::instance()->setRetrieveProtocol(get ? RETRIEVE_C_GET : RETRIEVE_C_MOVE);
        // Taken before the click, so the wait below is for this pull and not satisfied by the one
        // before.
        const int before = wiring.finishedPulls;
        const int row = rowOf(study + (get ? ".2" : ".1"));
        ASSERT_GE(row, 0);
        clickCell(seriesTable, row, 1);
        EXPECT_TRUE(page->isPullLocked());
        ASSERT_TRUE(QTest::qWaitFor([&] { return wiring.finishedPulls > before; }, 30000));
        QCoreApplication::processEvents();
        EXPECT_FALSE(page->isPullLocked());
        EXPECT_EQ(imageTable->rowCount(), get ? 3 : 4);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !imageTable->item(0, 0)->data(Qt::DecorationRole).value<QPixmap>().isNull(); }, 10000));
        EXPECT_EQ(imageTable->item(0, 2)->text(), QStringLiteral("1"));
        EXPECT_EQ(imageTable->item(0, 1)->text(), get ? QStringLiteral("1001") : QStringLiteral("3"));
    }
    // This is the text of the C-GET handler, since that pull ran last.
    EXPECT_EQ(status(), QStringLiteral("序列获取完成"));

    // The screenshot, with the details shown, for people to look at.
    child<QToolButton>(page.get(), "detailsButton")->click();
    QTest::qWait(500);
    const QString artefacts = QStringLiteral(ZEROVA_ARTEFACT_DIR);
    QDir().mkpath(artefacts);
    EXPECT_TRUE(page->grab().save(artefacts + QStringLiteral("/network_data_page.png")));

    // Leaving: No keeps everything, Yes empties the page.
    QSignalSpy left(page.get(), &DataTransferPage::switchToDataManagementPage);
    // Armed before the button is clicked, since that click does not return until the question has
    // been answered.
    auto no = answerBoxes(QStringLiteral("No"));
    child<QPushButton>(page.get(), "exitButton")->click();
    EXPECT_EQ(no->title, QStringLiteral("确认退出"));
    EXPECT_EQ(left.size(), 0);
    EXPECT_EQ(studyTable->rowCount(), 1);
    // The first helper answered its one box, so the second question needs a new one.
    auto yes = answerBoxes(QStringLiteral("Yes"));
    child<QPushButton>(page.get(), "exitButton")->click();
    EXPECT_EQ(left.size(), 1);
    EXPECT_EQ(studyTable->rowCount(), 0);
    EXPECT_EQ(imageTable->rowCount(), 0);
    EXPECT_EQ(status(), QStringLiteral("就绪"));
    // The transfer manager is destroyed when this function returns. Clearing the property keeps
    // later code from finding a pointer to it.
    qApp->setProperty("dataTransferManager", QVariant());
}
