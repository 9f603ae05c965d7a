/*
 * Turns a SliceSpec into an in-memory DICOM image and supplies the helpers that tests use to
 * inspect menus and events. Data flows one way: ctSpec or a test fills a spec, makeDcmDataset
 * writes it into a heap-allocated DcmDataset, and makeSlice wraps that in a DBDataset. addOverlay
 * works on the raw data set, so a test that needs overlays starts from makeDcmDataset. The
 * RecordingDrawObj handlers all end in record, which keeps the last widget and the log.
 */
#include "View2DFixtures.h"

#include "data/DBDataset.h"

#include <QAction>
#include <QMenu>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrobow.h>

namespace zerova::test {

DcmDataset* makeDcmDataset(const SliceSpec& spec)
{
    auto* ds = new DcmDataset;
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    // A fixed instance UID: two slices built here cannot be told apart by it unless the spec's
    // texts replace it.
    ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1143.777.1");
    ds->putAndInsertUint16(DCM_Rows, Uint16(spec.rows));
    ds->putAndInsertUint16(DCM_Columns, Uint16(spec.columns));
    ds->putAndInsertUint16(DCM_BitsAllocated, Uint16(spec.bitsAllocated));
    // All allocated bits are used, so 16 bits give a high bit of 15 and 8 bits give 7.
    ds->putAndInsertUint16(DCM_BitsStored, Uint16(spec.bitsAllocated));
    ds->putAndInsertUint16(DCM_HighBit, Uint16(spec.bitsAllocated - 1));
    ds->putAndInsertUint16(DCM_PixelRepresentation, spec.isSigned ? 1 : 0);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(spec.samplesPerPixel));
    ds->putAndInsertString(DCM_PhotometricInterpretation, spec.photometric.constData());
    if (spec.samplesPerPixel > 1)
        ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    if (!spec.pixelSpacing.isEmpty())
        ds->putAndInsertString(DCM_PixelSpacing, spec.pixelSpacing.constData());
    // Runs after the fixed attributes, so a text with the same tag replaces the value set above.
    // The key 0x00080060 splits into group 0x0008 and element 0x0060.
    for (const auto& [key, value] : spec.texts)
        ds->putAndInsertString(DcmTagKey(Uint16(key >> 16), Uint16(key & 0xFFFF)), value.constData());

    // The first factor is widened before multiplying, so the product is not computed in int.
    const std::size_t count = std::size_t(spec.rows) * spec.columns * spec.samplesPerPixel;
    std::vector<std::int64_t> samples = spec.samples;
    // Missing samples become 0 and surplus ones are dropped: a 4 × 4 slice given 3 values gets 13
    // zeros.
    samples.resize(count, 0);
    if (spec.bitsAllocated == 8) {
        std::vector<Uint8> bytes(count);
        for (std::size_t i = 0; i < count; ++i)
            bytes[i] = Uint8(samples[i]);
        ds->putAndInsertUint8Array(DCM_PixelData, bytes.data(), Uint32(count));
    } else {
        std::vector<Uint16> words(count);
        // Negative values keep their two's complement bits: -1000 is stored as 64536, which
        // PixelRepresentation 1 lets a reader turn back into -1000.
        for (std::size_t i = 0; i < count; ++i)
            words[i] = Uint16(std::uint16_t(std::int16_t(samples[i])));
        if (!spec.isSigned)
            for (std::size_t i = 0; i < count; ++i)
                words[i] = Uint16(samples[i]);
        ds->putAndInsertUint16Array(DCM_PixelData, words.data(), Uint32(count));
    }
    return ds;
}

DBDataset* makeSlice(const SliceSpec& spec)
{
    return new DBDataset(makeDcmDataset(spec));
}

SliceSpec ctSpec(int rows, int columns, const std::vector<std::int64_t>& values)
{
    SliceSpec spec;
    spec.rows = rows;
    spec.columns = columns;
    spec.samples = values;
    spec.text(0x00080060, "CT");
    return spec;
}

void addOverlay(DcmDataset* dataset, int index, int rows, int columns, const QByteArray& origin,
                const QByteArray& bits, bool asOW)
{
    // Overlay planes use even groups, so index 1 lands in 0x6002.
    const Uint16 group = Uint16(0x6000 + 2 * index);
    dataset->putAndInsertUint16(DcmTagKey(group, 0x0010), Uint16(rows));
    dataset->putAndInsertUint16(DcmTagKey(group, 0x0011), Uint16(columns));
    dataset->putAndInsertString(DcmTagKey(group, 0x0040), "G");
    dataset->putAndInsertUint16(DcmTagKey(group, 0x0100), 1);
    dataset->putAndInsertUint16(DcmTagKey(group, 0x0102), 0);
    // Only a null origin leaves the element out; an empty but non-null one is still inserted.
    if (!origin.isNull()) {
        DcmTagKey key(group, 0x0050);
        // The VR is given explicitly as signed short; putString then parses backslash-separated
        // numbers such as "1\\1".
        DcmTag tag(key, DcmVR(EVR_SS));
        auto* element = DcmItem::newDicomElement(tag);
        if (element) {
            element->putString(origin.constData());
            dataset->insert(element, true);
        }
    }
    // Null bits give a plane that has its geometry but no overlay data.
    if (bits.isNull())
        return;
    // OW data is counted in 16-bit words, so 3 bytes are padded to 4 and passed as 2 words. The OB
    // branch passes the unpadded bytes with their own count.
    QByteArray padded = bits;
    if (padded.size() % 2)
        padded.append('\0');
    DcmTag dataTag(DcmTagKey(group, 0x3000), DcmVR(asOW ? EVR_OW : EVR_OB));
    auto* data = new DcmOtherByteOtherWord(dataTag);
    if (asOW) {
        data->putUint16Array(reinterpret_cast<const Uint16*>(padded.constData()), Uint32(padded.size() / 2));
    } else {
        data->putUint8Array(reinterpret_cast<const Uint8*>(bits.constData()), Uint32(bits.size()));
    }
    // The data set takes ownership of the inserted element; true replaces an earlier one with the
    // same tag.
    dataset->insert(data, true);
}

// ---------------------------------------------------------------------------------------------

RecordingDrawObj::RecordingDrawObj(QString n, QStringList* l, bool r)
    : name(std::move(n))
    , log(l)
    , result(r)
{
}

bool RecordingDrawObj::record(const char* what, QWidget* widget)
{
    // Stored before the log check, so lastWidget is kept even without a log.
    lastWidget = widget;
    if (log)
        log->append(name + QLatin1Char(':') + QLatin1String(what));
    return result;
}

bool RecordingDrawObj::mousePressEvent(QWidget* w, QMouseEvent*) { return record("press", w); }
bool RecordingDrawObj::mouseReleaseEvent(QWidget* w, QMouseEvent*) { return record("release", w); }
bool RecordingDrawObj::mouseDoubleClickEvent(QWidget* w, QMouseEvent*) { return record("double", w); }
bool RecordingDrawObj::mouseMoveEvent(QWidget* w, QMouseEvent*) { return record("move", w); }
bool RecordingDrawObj::wheelEvent(QWidget* w, QWheelEvent*) { return record("wheel", w); }
bool RecordingDrawObj::keyPressEvent(QWidget* w, QKeyEvent*) { return record("key", w); }
bool RecordingDrawObj::focusInEvent(QWidget* w, QFocusEvent*) { return record("focus", w); }
bool RecordingDrawObj::enterEvent(QWidget* w, QEvent*) { return record("enter", w); }
bool RecordingDrawObj::paintEvent(QWidget* w, QPaintEvent*) { return record("paint", w); }
bool RecordingDrawObj::paintGL(QWidget* w) { return record("paintGL", w); }
bool RecordingDrawObj::resizeEvent(QWidget* w, QResizeEvent*) { return record("resize", w); }

QStringList entryTexts(const QMenu* menu)
{
    QStringList texts;
    // Separators are actions too and add their own text, usually empty.
    if (menu)
        for (const QAction* a : menu->actions())
            texts.append(a->text());
    return texts;
}

// The first match wins and submenus are not searched. Unlike entryTexts, this needs a non-null
// menu.
QAction* entry(const QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace zerova::test
