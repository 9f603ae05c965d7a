// The DICOM tag dialog: rows of data sets with meta information and nested sequences (depth
// bounded), value texts of binary, long and pixel elements, character sets, and the search.
#include "view2d/DicomTagDialog.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvrobow.h>

#include <QFontMetrics>
#include <QLineEdit>
#include <QStringEncoder>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Row = DicomTagDialog::TagRowData;

// The text must match exactly, leading spaces included, so a nested tag is found only with its
// indentation. Where a tag text occurs twice, the first row wins; without a match the result is
// nullptr.
const Row* findRow(const DicomTagDialog& dialog, const QString& tagText)
{
    for (const Row& row : dialog.rowData())
        if (row.tagText == tagText)
            return &row;
    return nullptr;
}

// Fills the element with the bytes 0, 1, 2 and so on, wrapping to 0 after 255. The VR is passed in
// explicitly because the callers use private tags of group 0009.
void putBytes(DcmItem& item, Uint16 group, Uint16 element, DcmEVR vr, std::size_t count)
{
    std::vector<Uint8> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = Uint8(i);
    auto* value = new DcmOtherByteOtherWord(DcmTag(DcmTagKey(group, element), DcmVR(vr)));
    value->putUint8Array(bytes.data(), Uint32(count));
    // The item takes ownership of the element, and true lets it replace an element with the same
    // tag.
    item.insert(value, true);
}

// Reads the hidden flag of each table row, since the search hides rows and leaves them in the
// table. Column 0 holds the tag text, and the result keeps the table's order.
QStringList visibleTags(const DicomTagDialog& dialog)
{
    QStringList tags;
    for (int row = 0; row < dialog.table()->rowCount(); ++row)
        if (!dialog.table()->isRowHidden(row))
            tags.append(dialog.table()->item(row, 0)->text());
    return tags;
}

} // namespace

TEST(DicomTagDialogTest, NothingToListGivesAnEmptyTable)
{
    DicomTagDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "DICOM标签");
    EXPECT_EQ(dialog.table()->columnCount(), 6);
    // Both pointers may be null; that has to give the same empty table as a data set without
    // elements.
    dialog.setDataset(nullptr, nullptr);
    EXPECT_EQ(dialog.table()->rowCount(), 0);
    DcmDataset empty;
    dialog.setDataset(&empty, nullptr);
    EXPECT_EQ(dialog.table()->rowCount(), 0);
    EXPECT_TRUE(dialog.rowData().isEmpty());
}

TEST(DicomTagDialogTest, MetaInformationComesFirstAndSequenceItemsAreIndented)
{
    DcmMetaInfo meta;
    meta.putAndInsertString(DCM_TransferSyntaxUID, "1.2.840.10008.1.2.1");
    DcmDataset dataset;
    dataset.putAndInsertString(DCM_PatientName, "Doe^John");
    dataset.putAndInsertString(DCM_PixelSpacing, "1.5\\2.5");
    for (int k = 0; k < 2; ++k) {
        DcmItem* item = nullptr;
        // Item number -2 appends a new item on each pass. An index such as 0 would return the same
        // item again, and the second UID would overwrite the first.
        ASSERT_TRUE(dataset.findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2).good());
        item->putAndInsertString(DCM_ReferencedSOPInstanceUID, k == 0 ? "1.2.3" : "1.2.4");
    }
    DicomTagDialog dialog;
    dialog.setDataset(&dataset, &meta);
    QStringList tags;
    for (const Row& row : dialog.rowData())
        tags.append(row.tagText);
    // The data set keeps its elements in ascending tag order, so (0008,1140) comes before the
    // patient name although it was inserted last. An item is indented two spaces more than its
    // sequence, and the item's elements two more again.
    EXPECT_EQ(tags, QStringList({"(0002,0010)", "(0008,1140)", "  Item #1", "    (0008,1155)", "  Item #2",
                                 "    (0008,1155)", "(0010,0010)", "(0028,0030)"}));
    EXPECT_EQ(dialog.table()->rowCount(), tags.size());
    EXPECT_EQ(dialog.table()->rowHeight(0), 28);

    const Row* spacing = findRow(dialog, "(0028,0030)");
    ASSERT_NE(spacing, nullptr);
    EXPECT_EQ(spacing->vrText, "DS");
    EXPECT_EQ(spacing->vmText, "2");
    // "1.5\2.5" has 7 characters and is padded to the even length 8. The backslash separates two
    // values, hence the VM of 2, and the value text comes without the padding.
    EXPECT_EQ(spacing->lengthText, "8");
    EXPECT_EQ(spacing->descriptionText, "PixelSpacing");
    EXPECT_EQ(spacing->valueText, "1.5\\2.5");
    const Row* sequence = findRow(dialog, "(0008,1140)");
    EXPECT_EQ(sequence->vrText, "SQ");
    // The sequence's own value cell stays empty because its contents follow as rows of their own.
    EXPECT_TRUE(sequence->valueText.isEmpty());
    // Item rows have only their first cell.
    EXPECT_EQ(dialog.table()->item(2, 1), nullptr);
}

TEST(DicomTagDialogTest, ValuesOfBinaryLongAndPixelElements)
{
    DcmDataset dataset;
    putBytes(dataset, 0x0009, 0x1001, EVR_OB, 100);
    // Values are kept at even length, so 102 is the first summarised length.
    putBytes(dataset, 0x0009, 0x1002, EVR_OB, 102);
    // This is longer than the summarised OB value, yet UN is expected as text cut to 200
    // characters plus "...", which makes 203.
    putBytes(dataset, 0x0009, 0x1003, EVR_UN, 300);
    // 200 characters are the longest text shown whole; the 201 of the next element are cut to 200
    // and get "...".
    dataset.putAndInsertString(DCM_ImageComments, QByteArray(200, 'a').constData());
    dataset.putAndInsertString(DCM_FrameComments, QByteArray(201, 'b').constData());
    std::vector<Uint16> pixels(16, 7);
    // 16 values of 2 bytes are 32 bytes, well below the length at which OB is summarised, so the
    // placeholder does not depend on a large value.
    dataset.putAndInsertUint16Array(DCM_PixelData, pixels.data(), 16);

    DicomTagDialog dialog;
    dialog.setDataset(&dataset, nullptr);
    const Row* ob100 = findRow(dialog, "(0009,1001)");
    ASSERT_NE(ob100, nullptr);
    EXPECT_TRUE(ob100->valueText.startsWith("00\\01\\02"));
    EXPECT_EQ(findRow(dialog, "(0009,1002)")->valueText, "[102 bytes]");
    const QString un = findRow(dialog, "(0009,1003)")->valueText;
    EXPECT_EQ(un.size(), 203);
    EXPECT_TRUE(un.endsWith("..."));
    EXPECT_EQ(findRow(dialog, "(0020,4000)")->valueText, QString(200, 'a'));
    EXPECT_EQ(findRow(dialog, "(0020,9158)")->valueText, QString(200, 'b') + "...");
    EXPECT_EQ(findRow(dialog, "(7FE0,0010)")->valueText, "[像素数据]");
}

TEST(DicomTagDialogTest, TextsAreDecodedByTheCharacterSet)
{
    const QByteArray gbName = QStringEncoder("GB18030").encode(QStringLiteral("张三"));
    // Each of the two characters takes two bytes in GB18030. The check stops the test here if the
    // encoder did not deliver them, before a decoding result could mislead.
    ASSERT_EQ(gbName.size(), 4);
    {
        DcmDataset dataset;
        dataset.putAndInsertString(DCM_SpecificCharacterSet, "GB18030");
        dataset.putAndInsertString(DCM_PatientName, gbName.constData());
        DicomTagDialog dialog;
        dialog.setDataset(&dataset, nullptr);
        EXPECT_EQ(findRow(dialog, "(0010,0010)")->valueText, QStringLiteral("张三"));
    }
    {
        // No character set, bytes that are not UTF-8: the GB18030 fallback.
        DcmDataset dataset;
        dataset.putAndInsertString(DCM_InstitutionName, gbName.constData());
        DicomTagDialog dialog;
        dialog.setDataset(&dataset, nullptr);
        EXPECT_EQ(findRow(dialog, "(0008,0080)")->valueText, QStringLiteral("张三"));
    }
    {
        DcmDataset dataset;
        // ISO_IR 192 stands for UTF-8, in which each "ü" takes two bytes; decoding them with
        // another character set would change the name.
        dataset.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
        dataset.putAndInsertString(DCM_PatientName, QStringLiteral("Müller^Jürgen").toUtf8().constData());
        DicomTagDialog dialog;
        dialog.setDataset(&dataset, nullptr);
        EXPECT_EQ(findRow(dialog, "(0010,0010)")->valueText, QStringLiteral("Müller^Jürgen"));
    }
}

TEST(DicomTagDialogTest, SequencesNestedBeyondTheLimitAreListedWithoutTheirItems)
{
    // 100 nested content sequences, each item holding a text and the next sequence.
    DcmDataset dataset;
    DcmItem* current = &dataset;
    // The depth must exceed kMaxSequenceNesting, otherwise no sequence is left unentered and the
    // row count below no longer holds.
    for (int level = 0; level < 100; ++level) {
        auto* sequence = new DcmSequenceOfItems(DCM_ContentSequence);
        auto* item = new DcmItem;
        item->putAndInsertString(DCM_TextValue, QByteArray::number(level).constData());
        sequence->append(item);
        // Ownership passes down the chain: the sequence owns the item and the enclosing item owns
        // the sequence, so the data set frees them all. The raw pointer stays usable for the next
        // level.
        current->insert(sequence);
        current = item;
    }
    DicomTagDialog dialog;
    dialog.setDataset(&dataset, nullptr);
    const int levels = DicomTagDialog::kMaxSequenceNesting;
    // Each listed level: sequence, item and text rows; then the first sequence not entered.
    EXPECT_EQ(dialog.rowData().size(), 3 * levels + 1);
    const Row& last = dialog.rowData().constLast();
    EXPECT_EQ(last.tagText, QString(4 * levels, ' ') + "(0040,A730)");
    // Level n, counted from 0, fills rows 3n to 3n + 2, with the text last because (0040,A160)
    // sorts before (0040,A730). The deepest listed text is therefore at 3 * levels - 1 and holds
    // the number levels - 1.
    const Row& deepestText = dialog.rowData().at(3 * levels - 1);
    EXPECT_EQ(deepestText.valueText, QString::number(levels - 1));

    // The tag column shows even the deepest tag whole, also in a dialog that has been shown.
    dialog.show();
    const QFontMetrics metrics(dialog.table()->font());
    EXPECT_GE(dialog.table()->columnWidth(0), metrics.horizontalAdvance(last.tagText));
    EXPECT_GE(dialog.table()->columnWidth(0), metrics.horizontalAdvance(deepestText.tagText));
}

TEST(DicomTagDialogTest, TheTagColumnFitsNestedTagsAndKeepsItsWidthOtherwise)
{
    DcmDataset dataset;
    dataset.putAndInsertString(DCM_PatientName, "Doe^John");
    DicomTagDialog dialog;
    dialog.setDataset(&dataset, nullptr);
    EXPECT_EQ(dialog.table()->columnWidth(0), DicomTagDialog::kTagColumnWidth);

    // Four levels deep: 16 spaces before the tag, wider than the usual column.
    DcmItem* current = &dataset;
    for (int level = 0; level < 4; ++level) {
        auto* sequence = new DcmSequenceOfItems(DCM_ReferencedSeriesSequence);
        auto* item = new DcmItem;
        item->putAndInsertString(DCM_SeriesInstanceUID, "1.2.3");
        sequence->append(item);
        current->insert(sequence);
        current = item;
    }
    // Filling the same dialog again must replace the old rows and widen the column that had its
    // usual width before.
    dialog.setDataset(&dataset, nullptr);
    const QString deepest = QString(16, ' ') + "(0020,000E)";
    ASSERT_NE(findRow(dialog, deepest), nullptr);
    // This dialog is never shown, so the table is polished first to give it its final font before
    // the text is measured.
    dialog.table()->ensurePolished();
    EXPECT_GE(dialog.table()->columnWidth(0), QFontMetrics(dialog.table()->font()).horizontalAdvance(deepest));
}

TEST(DicomTagDialogTest, TheSearchKeepsRowsContainingTheTextInAnyCellAndCase)
{
    DcmDataset dataset;
    dataset.putAndInsertString(DCM_PatientName, "Doe^John");
    dataset.putAndInsertString(DCM_ReferringPhysicianName, "Who^Doctor");
    dataset.putAndInsertString(DCM_StudyDescription, "Spine PN study");
    dataset.putAndInsertString(DCM_Modality, "CT");
    DicomTagDialog dialog;
    dialog.setDataset(&dataset, nullptr);
    dialog.searchBox()->setText("PN");
    // Two rows match by their VR, PN, and (0008,1030) by its value "Spine PN study"; the modality
    // row has no such text.
    EXPECT_EQ(visibleTags(dialog), QStringList({"(0008,0090)", "(0008,1030)", "(0010,0010)"}));
    dialog.searchBox()->setText("modal");
    // Lower-case "modal" finds the description "Modality", so case is ignored and the description
    // column is searched too.
    EXPECT_EQ(visibleTags(dialog), QStringList({"(0008,0060)"}));
    dialog.searchBox()->clear();
    // An empty search text brings back the four rows.
    EXPECT_EQ(visibleTags(dialog).size(), 4);
}
