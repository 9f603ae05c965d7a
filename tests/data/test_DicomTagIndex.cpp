// The one-pass tag index answers exactly as the toolkit's own lookups: the same element, the
// same value, and the same reset value and failure when an attribute is absent, has another
// type, or has fewer values than asked for.
#include "data/DicomTagIndex.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// One data set, filled with present, malformed, signed and nested attributes, is queried through
// both DicomTagIndex and DCMTK's findAndGet calls, and the two must agree on every answer. The
// index is built from a finished data set and hands out pointers to that set's own elements, so
// the set has to outlive it. A few fixed values are checked as well, because agreement alone would
// also hold if both sides failed. A second test covers an empty set and a null pointer.
std::unique_ptr<DcmDataset> sampleDataset()
{
    auto dataset = std::make_unique<DcmDataset>();
    dataset->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    dataset->putAndInsertString(DCM_PatientName, "Index^Test");
    dataset->putAndInsertString(DCM_ImagePositionPatient, "-200\\-180.5\\12.25");
    dataset->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    dataset->putAndInsertString(DCM_InstanceNumber, "17");
    // Text that is no number makes the numeric lookups fail on an element that does exist, while
    // the string lookup can still read it.
    dataset->putAndInsertString(DCM_SliceLocation, "not a number");
    dataset->putAndInsertString(DCM_RescaleSlope, "1.5");
    dataset->putAndInsertUint16(DCM_Rows, 512);
    dataset->putAndInsertUint16(DCM_Columns, 256);
    dataset->putAndInsertSint16(DCM_SmallestImagePixelValue, -1024);
    // A sequence whose item holds Rows again: only the data set's own elements count.
    DcmItem* item = nullptr;
    // An item number of -2 appends a new item, creating the sequence if needed; the data set owns
    // the item.
    dataset->findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2);
    item->putAndInsertUint16(DCM_Rows, 7);
    item->putAndInsertString(DCM_PixelSpacing, "0.5\\0.5");
    return dataset;
}

} // namespace

TEST(DicomTagIndex, AnswersEveryLookupAsTheToolkitDoes)
{
    const std::unique_ptr<DcmDataset> dataset = sampleDataset();
    const DicomTagIndex index(dataset.get());
    // RescaleIntercept, NumberOfFrames and PixelData are never inserted, and PixelSpacing exists
    // only inside the sequence item, so these cover the absent case.
    const DcmTagKey tags[] = {DCM_SOPClassUID,       DCM_PatientName,           DCM_ImagePositionPatient,
                              DCM_ImageOrientationPatient, DCM_InstanceNumber,  DCM_SliceLocation,
                              DCM_RescaleSlope,      DCM_RescaleIntercept,      DCM_Rows,
                              DCM_Columns,           DCM_SmallestImagePixelValue, DCM_ReferencedImageSequence,
                              DCM_PixelSpacing,      DCM_NumberOfFrames,        DCM_PixelData};
    for (const DcmTagKey& tag : tags) {
        SCOPED_TRACE(tag.toString().c_str());
        DcmElement* expected = nullptr;
        // OFFalse keeps the search out of sequences. An absent tag leaves expected null, and the
        // next check compares pointers, so an equal copy of the element would not pass.
        dataset->findAndGetElement(tag, expected, OFFalse);
        EXPECT_EQ(index.find(tag), expected);
        EXPECT_EQ(index.contains(tag), dataset->tagExists(tag));
        // Positions run past the end for most tags: ImagePositionPatient has values at 0 to 2 and
        // none at 3, while Rows has one only at 0.
        for (unsigned long position = 0; position < 4; ++position) {
            SCOPED_TRACE(position);
            // Both variables start at 99, a value the data set doesn't hold, so a lookup that
            // leaves its output untouched on failure differs from one that resets it.
            Uint16 u = 99, uExpected = 99;
            EXPECT_EQ(index.uint16(tag, u, position), dataset->findAndGetUint16(tag, uExpected, position).good());
            EXPECT_EQ(u, uExpected);
            Sint32 s = 99, sExpected = 99;
            EXPECT_EQ(index.sint32(tag, s, position), dataset->findAndGetSint32(tag, sExpected, position).good());
            EXPECT_EQ(s, sExpected);
            Float64 f = 99, fExpected = 99;
            EXPECT_EQ(index.float64(tag, f, position), dataset->findAndGetFloat64(tag, fExpected, position).good());
            EXPECT_EQ(f, fExpected);
            OFString text = "kept?", textExpected = "kept?";
            EXPECT_EQ(index.string(tag, text, position), dataset->findAndGetOFString(tag, textExpected, position).good());
            EXPECT_EQ(text, textExpected);
        }
    }
    // Spot checks of what the table compares.
    Float64 z = 0;
    EXPECT_TRUE(index.float64(DCM_ImagePositionPatient, z, 2));
    EXPECT_DOUBLE_EQ(z, 12.25);
    Uint16 rows = 0;
    EXPECT_TRUE(index.uint16(DCM_Rows, rows));
    EXPECT_EQ(rows, 512);
    EXPECT_FALSE(index.contains(DCM_PixelSpacing)) << "found inside a sequence";
}

TEST(DicomTagIndex, AnEmptyOrMissingDataSetHasNothing)
{
    DcmDataset empty;
    // The casts give both list entries the type DcmItem*, without which the loop's list has no
    // common type.
    for (DcmItem* item : {static_cast<DcmItem*>(&empty), static_cast<DcmItem*>(nullptr)}) {
        const DicomTagIndex index(item);
        Uint16 value = 5;
        EXPECT_EQ(index.find(DCM_Rows), nullptr);
        EXPECT_FALSE(index.uint16(DCM_Rows, value));
        // The failed lookup has overwritten the 5 with 0, so callers can't keep a default in the
        // variable they pass.
        EXPECT_EQ(value, 0);
    }
}
