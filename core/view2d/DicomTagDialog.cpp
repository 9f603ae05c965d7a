/*
 * Fills a table with the elements of a DICOM data set and its meta header, and filters it by a
 * search text. setDataset stores the two pointers and calls populateTable, which resets the state
 * of the last fill, fetches the character sets and walks both objects with traverseElements. That
 * walk formats an element through formatTagValue, adds it through appendRow to the table and the
 * rows list alike, and calls itself for the items of sequences. Row heights, tag column width and
 * the current search are applied once the rows exist.
 */
#include "DicomTagDialog.h"

#include "data/DicomCharset.h"
#include "foundation/GlobalStyles.h"
#include "foundation/LogManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionViewItem>
#include <QAbstractItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kValueCharacters = 200;
constexpr Uint32 kBinarySummaryBytes = 100;
// Up to this length the toolkit's text of all values is taken at once; longer values are read
// value by value until enough text for the cut is there.
constexpr Uint32 kWholeTextBytes = 64 * 1024;
// Counted in undecoded bytes: 4 * 200 + 16 = 816, so even text made of four-byte characters still
// yields more than 200 of them and gets its cut mark.
constexpr std::size_t kEnoughTextBytes = 4 * kValueCharacters + 16;

bool isBinaryVR(DcmEVR vr)
{
    switch (vr) {
    case EVR_OB:
    case EVR_OD:
    case EVR_OF:
    case EVR_OW:
    case EVR_ox:
    case EVR_UNKNOWN:
    case EVR_UNKNOWN2B: return true;
    default: return false;
    }
}

// The dictionary is shared, so it is locked for reading, and the name is copied into a QString
// before the unlock because the entry belongs to the dictionary. A return added between lock and
// unlock would leave it locked. A tag without an entry gives an empty text.
QString dictionaryName(const DcmTagKey& key)
{
    const DcmDataDictionary& dictionary = dcmDataDict.rdlock();
    const DcmDictEntry* entry = dictionary.findEntry(key, nullptr);
    const QString name = entry && entry->getTagName() ? QString::fromLatin1(entry->getTagName()) : QString();
    dcmDataDict.rdunlock();
    return name;
}

} // namespace

DicomTagDialog::DicomTagDialog(QWidget* parent) : QDialog(parent)
{
    setupUI();
}

DicomTagDialog::~DicomTagDialog() = default;

void DicomTagDialog::setupUI()
{
    setWindowTitle(QStringLiteral("DICOM标签"));
    setMinimumSize(900, 600);
    // Three quarters of the screen, with a cap: 1920 x 1080 gives 1440 x 810, cut to 1200 x 800.
    // On 1366 x 768 the height comes to 576 and the minimum of 600 wins.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        resize(std::min(available.width() * 3 / 4, 1200), std::min(available.height() * 3 / 4, 800));
    }
    setStyleSheet(GlobalStyles::dialogStyle());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);

    tableWidget = new QTableWidget(this);
    tableWidget->setColumnCount(6);
    tableWidget->setHorizontalHeaderLabels({QStringLiteral("标签编号"), QStringLiteral("值类型"),
                                            QStringLiteral("值数量"), QStringLiteral("长度"),
                                            QStringLiteral("描述"), QStringLiteral("值")});
    // Five widths for six columns: the value column is last and takes the remaining width through
    // setStretchLastSection.
    const int widths[] = {kTagColumnWidth, 60, 60, 60, 200};
    for (int i = 0; i < 5; ++i)
        tableWidget->setColumnWidth(i, widths[i]);
    tableWidget->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    tableWidget->horizontalHeader()->setStretchLastSection(true);
    tableWidget->setStyleSheet(GlobalStyles::tableStyle());
    tableWidget->setAlternatingRowColors(true);
    tableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidget->verticalHeader()->setVisible(false);
    tableWidget->setShowGrid(true);
    layout->addWidget(tableWidget);

    auto* bottom = new QHBoxLayout;
    searchEdit = new QLineEdit(this);
    searchEdit->setPlaceholderText(QStringLiteral("查找文本"));
    searchEdit->setMaximumWidth(200);
    searchEdit->setStyleSheet(
        QStringLiteral("QLineEdit {    background-color: %1;    color: white;    border: 1px solid "
                       "%2;    border-radius: 6px;    padding: 8px 12px;    font-size: 13px;}"
                       "QLineEdit:focus {    border: 1px solid %3;}")
            .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BORDER_DARK,
                 GlobalStyles::COLOR_ACCENT_BLUE));
    connect(searchEdit, &QLineEdit::textChanged, this, &DicomTagDialog::onSearchTextChanged);
    bottom->addWidget(searchEdit);
    bottom->addStretch();
    closeButton = new QPushButton(QStringLiteral("关闭"), this);
    closeButton->setStyleSheet(GlobalStyles::smallButtonStyle());
    closeButton->setMinimumHeight(GlobalStyles::getScaledSize(30, 26));
    closeButton->setMinimumWidth(80);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    bottom->addWidget(closeButton);
    layout->addLayout(bottom);
}

// The pointers stay in the members after the call but are used during populateTable alone, so
// calling that again later would need both objects still alive.
void DicomTagDialog::setDataset(DcmDataset* dataset, DcmMetaInfo* metaInfo)
{
    currentDataset = dataset;
    currentMetaInfo = metaInfo;
    populateTable();
}

void DicomTagDialog::populateTable()
{
    tableWidget->setRowCount(0);
    rows.clear();
    nestingLimitLogged = false;
    // Must precede the walk, since convertDicomString decodes with it. The texts of the meta
    // header go through the same character sets.
    characterSets = DicomCharset::characterSetsOf(currentDataset);
    if (currentMetaInfo)
        traverseElements(currentMetaInfo, 0);
    if (currentDataset)
        traverseElements(currentDataset, 0);
    for (int row = 0; row < tableWidget->rowCount(); ++row)
        tableWidget->setRowHeight(row, 28);
    fitTagColumn();
    // New rows start visible, so a search text left from before is applied again.
    if (!searchEdit->text().isEmpty())
        filterRows(searchEdit->text());
}

void DicomTagDialog::fitTagColumn()
{
    // Nested tags are indented two spaces a level: the column grows to its widest tag text so
    // that no tag is cut short, and keeps at least its usual width.
    tableWidget->ensurePolished(); // the table's style sheet sets its font
    const QFontMetrics metrics(tableWidget->font());
    int widestRow = -1;
    int widest = 0;
    // Plain text widths find the widest row, and the delegate is then asked for the padded size of
    // that one cell instead of the whole column. An empty table leaves widestRow at -1 and the
    // width at 100.
    for (int row = 0; row < tableWidget->rowCount(); ++row) {
        const QTableWidgetItem* cell = tableWidget->item(row, 0);
        const int advance = cell ? metrics.horizontalAdvance(cell->text()) : 0;
        if (advance > widest) {
            widest = advance;
            widestRow = row;
        }
    }
    int width = kTagColumnWidth;
    if (widestRow >= 0) {
        // The cell's own size as the table would draw it, padding included.
        QStyleOptionViewItem option;
        option.initFrom(tableWidget);
        option.widget = tableWidget;
        option.font = tableWidget->font();
        const QModelIndex index = tableWidget->model()->index(widestRow, 0);
        const int cell = tableWidget->itemDelegate()->sizeHint(option, index).width();
        width = std::max(width, std::max(cell, widest) + 2); // and the grid line
    }
    tableWidget->setColumnWidth(0, width);
}

// Entry n of rows describes table row n, so the two are extended together. An item row gets a cell
// in column 0 alone; item() returns null for its other columns, which filterRows has to allow for.
// The table takes ownership of the cells.
void DicomTagDialog::appendRow(const TagRowData& row, bool itemRow)
{
    rows.append(row);
    const int index = tableWidget->rowCount();
    tableWidget->insertRow(index);
    tableWidget->setItem(index, 0, new QTableWidgetItem(row.tagText));
    if (itemRow)
        return;
    tableWidget->setItem(index, 1, new QTableWidgetItem(row.vrText));
    tableWidget->setItem(index, 2, new QTableWidgetItem(row.vmText));
    tableWidget->setItem(index, 3, new QTableWidgetItem(row.lengthText));
    tableWidget->setItem(index, 4, new QTableWidgetItem(row.descriptionText));
    tableWidget->setItem(index, 5, new QTableWidgetItem(row.valueText));
}

// depth counts indent steps of two spaces: top-level elements are at 0, an item line at 1, that
// item's elements at 2. An object that is not a DcmItem, null included, adds nothing.
void DicomTagDialog::traverseElements(DcmObject* object, int depth)
{
    auto* item = dynamic_cast<DcmItem*>(object);
    if (!item)
        return;
    const QString indent = QStringLiteral("  ").repeated(depth);
    DcmObject* child = nullptr;
    while ((child = item->nextInContainer(child)) != nullptr) {
        const DcmTag& tag = child->getTag();
        TagRowData row;
        row.tagText = indent + QStringLiteral("(%1,%2)")
                                   .arg(tag.getGTag(), 4, 16, QLatin1Char('0'))
                                   .arg(tag.getETag(), 4, 16, QLatin1Char('0'))
                                   .toUpper();
        row.vrText = QString::fromLatin1(DcmVR(child->getVR()).getVRName());
        row.vmText = QString::number(child->getVM());
        row.lengthText = QString::number(child->getLength());
        row.descriptionText = dictionaryName(tag);
        row.valueText = formatTagValue(child);
        appendRow(row, false);

        if (child->getVR() != EVR_SQ)
            continue;
        auto* sequence = dynamic_cast<DcmSequenceOfItems*>(child);
        if (!sequence)
            continue;
        // Items sit two depth steps below their sequence: one step is one nesting level.
        if ((depth + 2) / 2 > kMaxSequenceNesting) {
            // A sequence at depth 126 gives (126 + 2) / 2 = 64 and is still opened; one at 128
            // gives 65 and keeps its own row, already added above, without items. The flag holds
            // for the whole fill, so a file with many such sequences logs one warning, not one for
            // each.
            if (!nestingLimitLogged) {
                nestingLimitLogged = true;
                LogManager::instance()->log(LogManager::Warning,
                                            QStringLiteral("[DicomTagDialog] Sequences nested deeper than %1 "
                                                           "levels are listed without their items")
                                                .arg(kMaxSequenceNesting),
                                            false);
            }
            continue;
        }
        const unsigned long count = sequence->card();
        for (unsigned long k = 0; k < count; ++k) {
            TagRowData itemRow;
            itemRow.tagText =
                QStringLiteral("  ").repeated(depth + 1) + QStringLiteral("Item #%1").arg(k + 1);
            appendRow(itemRow, true);
            traverseElements(sequence->getItem(k), depth + 2);
        }
    }
}

// The checks run from cheap to costly: pixel data and long binary values are answered before their
// content is asked for. A value that cannot be read gives an empty text, which looks the same in
// the table as an empty value.
QString DicomTagDialog::formatTagValue(DcmObject* object)
{
    if (!object)
        return QString();
    if (object->getTag() == DCM_PixelData)
        return QStringLiteral("[像素数据]");
    const DcmEVR vr = object->getVR();
    if (vr == EVR_SQ)
        return QString();
    auto* element = dynamic_cast<DcmElement*>(object);
    if (!element)
        return QString();
    const Uint32 length = element->getLength();
    // A binary value of exactly 100 bytes is still written out; 102 bytes give "[102 bytes]".
    if (isBinaryVR(vr) && length > kBinarySummaryBytes)
        return QStringLiteral("[%1 bytes]").arg(length);

    OFString text;
    if (length <= kWholeTextBytes) {
        if (element->getOFStringArray(text, OFTrue).bad())
            return QString();
    } else {
        // Only the beginning is shown: read value by value until there is enough of it.
        const unsigned long values = element->getNumberOfValues();
        // The size is tested between values, so a value goes in whole and no multi-byte character
        // is split; a single long value is therefore read in full. An unreadable value ends the
        // loop but keeps what came before, unlike the branch above.
        for (unsigned long i = 0; i < values && text.size() < kEnoughTextBytes; ++i) {
            OFString value;
            if (element->getOFString(value, i, OFTrue).bad())
                break;
            if (i > 0)
                text += '\\';
            text += value;
        }
    }
    // Decoding comes before the cut, because the limit counts decoded characters and a cut among
    // the raw bytes could split one. Passing c_str() ends the text at its first zero byte.
    QString decoded = convertDicomString(text.c_str(), vr == EVR_PN);
    if (decoded.size() > kValueCharacters)
        decoded = decoded.left(kValueCharacters) + QStringLiteral("...");
    return decoded;
}

QString DicomTagDialog::convertDicomString(const char* text, bool personName)
{
    if (!text || !*text)
        return QString();
    return DicomCharset::decode(QByteArray(text), characterSets, personName);
}

void DicomTagDialog::onSearchTextChanged(QString text)
{
    filterRows(text);
}

// Both sides are lowered, so "7fe0" finds "(7FE0,0010)". Rows are judged one by one: an element
// inside an item can stay visible while its sequence row is hidden. The search sees the cell
// texts, so words beyond the 200-character cut are not found. An empty search shows every row.
void DicomTagDialog::filterRows(const QString& text)
{
    const QString needle = text.toLower();
    for (int row = 0; row < tableWidget->rowCount(); ++row) {
        bool visible = needle.isEmpty();
        for (int column = 0; !visible && column < tableWidget->columnCount(); ++column) {
            const QTableWidgetItem* cell = tableWidget->item(row, column);
            visible = cell && cell->text().toLower().contains(needle);
        }
        tableWidget->setRowHidden(row, !visible);
    }
}

QString DicomTagDialog::getVRDescription(const QString& vr)
{
    static const QList<QPair<QString, QString>> descriptions = {
        {"AE", "应用实体"},     {"AS", "年龄字符串"},   {"AT", "属性标签"},     {"CS", "代码字符串"},
        {"DA", "日期"},         {"DS", "十进制字符串"}, {"DT", "日期时间"},     {"FL", "浮点单精度"},
        {"FD", "浮点双精度"},   {"IS", "整数字符串"},   {"LO", "长字符串"},     {"LT", "长文本"},
        {"OB", "其他字节"},     {"OD", "其他双精度"},   {"OF", "其他浮点"},     {"OW", "其他字"},
        {"PN", "人名"},         {"SH", "短字符串"},     {"SL", "有符号长整型"}, {"SQ", "序列"},
        {"SS", "有符号短整型"}, {"ST", "短文本"},       {"TM", "时间"},         {"UC", "无限制字符"},
        {"UI", "唯一标识符"},   {"UL", "无符号长整型"}, {"UN", "未知"},         {"UR", "URI/URL"},
        {"US", "无符号短整型"}, {"UT", "无限制文本"},
    };
    for (const auto& [code, description] : descriptions)
        if (code == vr)
            return description;
    return vr;
}
