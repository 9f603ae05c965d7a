/*
 * Writes small DICOM images that can be told apart by eye and by file name, collects them in an
 * image list and puts a film layout over that list. The number makes a round trip: the Film
 * constructor puts it into the file name and numberOf reads it back from a dataset's path, so a
 * test can check the order of images without looking at pixels. The layout works on the list it
 * was given, which is why the two are taken down in a fixed order.
 */
#include "FilmLayoutFixtures.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "film/FilmLayoutManager.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QFileInfo>

#include <cstdint>
#include <vector>

namespace filmlayouttest {

bool writeNumberedImage(const QString& path, int number, Modality modality, double rowSpacing,
                        double columnSpacing)
{
    constexpr int kSide = 96;
    DcmFileFormat file;
    DcmDataset* d = file.getDataset();
    char uid[100];
    const bool mr = modality == Modality::MR;
    d->putAndInsertString(DCM_SOPClassUID, mr ? UID_MRImageStorage : UID_CTImageStorage);
    d->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    d->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.51.1");
    d->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1143.51.2");
    d->putAndInsertString(DCM_Modality, mr ? "MR" : "CT");
    d->putAndInsertString(DCM_PatientName, QStringLiteral("Film^%1").arg(number).toLatin1().constData());
    d->putAndInsertString(DCM_PatientID, "F51");
    d->putAndInsertString(DCM_StudyDate, "20260105");
    d->putAndInsertString(DCM_InstanceNumber, QByteArray::number(number).constData());
    d->putAndInsertUint16(DCM_Rows, kSide);
    d->putAndInsertUint16(DCM_Columns, kSide);
    // Pixel Spacing holds the row spacing first, then the column spacing, split by a backslash.
    // With the equal defaults a swap would not show.
    d->putAndInsertString(DCM_PixelSpacing,
                          (QByteArray::number(rowSpacing) + '\\' + QByteArray::number(columnSpacing)).constData());
    d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    d->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    d->putAndInsertUint16(DCM_BitsAllocated, 16);
    d->putAndInsertUint16(DCM_BitsStored, 16);
    d->putAndInsertUint16(DCM_HighBit, 15);
    d->putAndInsertUint16(DCM_PixelRepresentation, mr ? 0 : 1);
    d->putAndInsertString(DCM_WindowCenter, mr ? "500" : "40");
    d->putAndInsertString(DCM_WindowWidth, mr ? "1000" : "400");
    std::vector<Uint16> px(std::size_t(kSide) * kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // Bars 6 pixels wide with 4 pixels between them across the top half, one per number.
            const int bar = (x - 4) / 10;
            // Number 12 gives 12 % 9 = 3, so bars 0 to 3 are drawn, starting at x = 4, 14, 24 and
            // 34. Numbers 0 and 9 look alike. The ninth bar ends at x = 89, inside the 96 columns.
            const bool onBar = y > 8 && y < 44 && x >= 4 && (x - 4) % 10 < 6 && bar <= number % 9;
            int value = mr ? (x + y) * 2 + 100 : (x + y) * 2 - 150;
            if (onBar)
                value = mr ? 1000 : 300;
            // The cast through int16_t keeps the two's complement bits: -150 is stored as 65386,
            // which Pixel Representation 1 turns back into -150.
            px[std::size_t(y) * kSide + x] = Uint16(mr ? value : Uint16(std::int16_t(value)));
        }
    d->putAndInsertUint16Array(DCM_PixelData, px.data(), Uint32(px.size()));
    return file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good();
}

int numberOf(const DBDataset* image)
{
    if (!image)
        return -1;
    // "img_007" without its first four characters is "007", read as decimal 7. toInt gives 0 for
    // text that is no number, so a file named otherwise can pass for image 0.
    return QFileInfo(image->filePath).completeBaseName().mid(4).toInt();
}

Film::Film(int count, Modality modality)
    : list(std::make_unique<DBSlicer>())
    , layout(std::make_unique<FilmLayoutManager>())
{
    // A failed write is skipped, so the list can end up shorter than `count`, and from there on
    // positions and numbers differ.
    for (int i = 0; i < count; ++i) {
        const QString path = dir.filePath(QStringLiteral("img_%1.dcm").arg(i, 3, 10, QLatin1Char('0')));
        if (writeNumberedImage(path, i, modality))
            list->AddSlicer(DBDataset::LoadFromFile(path));
    }
    layout->resize(1020, 800);
    layout->show();
    layout->loadDatasets(list.get());
}

Film::~Film()
{
    // The page's order: the layout forgets the list before the list goes.
    layout->clearDataReferences();
    layout.reset();
    list.reset();
}

QList<int> Film::order() const
{
    QList<int> numbers;
    for (int i = 0; i < list->GetSlicerNum(); ++i)
        numbers.append(numberOf(list->GetSlicer(i)));
    return numbers;
}

DBDataset* Film::image(int index) const
{
    return list->GetSlicer(index);
}

SlicerView* Film::cell(int position) const
{
    // Goes from a position on the page to a view index and then to the view; a position outside
    // the page gives null.
    const QList<int>& cells = layout->getCellViewIndices();
    return position >= 0 && position < cells.size() ? layout->getView(cells[position]) : nullptr;
}

} // namespace filmlayouttest
