// The view bookmark file of MainView.
//
// Little-endian fields one after another, no gaps: i32, f64, f32, u8; a string is an i32 byte
// count and that many bytes in the local 8-bit encoding (a count of 0 or less: empty, nothing
// follows). In order: series UID, dimensions, layout entries, the 3D view record (clip mask,
// lighting, sample distance, camera, transfer function, MPR planes drawn), one record per MPR
// view, title flags, single view, annotation records. An annotation record is the view's index,
// the kind's name and the values that kind keeps, in its order (View3DAnnotationRecord): the
// kinds turn their figures into records and back, so this file knows none of them.
//
// Reading happens in two steps. The whole file is parsed first, every count and length checked
// against the bytes the file still holds before anything is allocated, so a damaged or short
// file is refused with nothing changed. Only then is the state applied; the clip mask's bytes are
// read straight into the mask at that point (their place is remembered while parsing). Values
// that name nothing (a view index, a slice) and matrices or cameras that are not finite are left
// out rather than applied. Values that cannot be a viewing state refuse the whole file with a
// reason (see `check`); finite values beyond a coefficient's range are held to it.
//
// Saving goes through QSaveFile with every write checked: a failed save leaves the old file.
#include "view3d/MainView.h"

#include "data/DBDataset.h"
#include "data/DBVolume.h"
#include "foundation/LogManager.h"
#include "foundation/SafeFile.h"
#include "view2d/CVisualObject.h"
#include "view2d/DrawObjManager.h"
#include "view3d/MPRView.h"
#include "view3d/VRTransferCurves.h"
#include "view3d/VRTransferFunction.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"
#include "viewer3d/View3DAnnotationBase.h"
#include "viewer3d/View3DAnnotationFactory.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include <vtkCamera.h>
#include <vtkImageData.h>
#include <vtkRenderer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int kKindNameMax = 1000;
// No container shows more views than this, and no user places more annotations on one volume.
constexpr int kLayoutEntriesMax = 64;
constexpr int kAnnotationsMax = 10000;
// Windows are applied as integers: held well inside the int range first.
constexpr double kWindowLimit = 1.0e9;
constexpr qint64 kLayoutEntryBytes = 4 + 4 * 8;
constexpr int kCameraDoubles = 13;

// ---- writing ----------------------------------------------------------------------------------

class Writer
{
public:
    explicit Writer(QIODevice& device) : m_device(device) {}
    bool ok() const { return m_ok; }

    void bytes(const void* data, qint64 size)
    {
        if (m_ok && size > 0)
            m_ok = m_device.write(static_cast<const char*>(data), size) == size;
    }
    void i32(qint32 value)
    {
        const qint32 le = qToLittleEndian(value);
        bytes(&le, sizeof le);
    }
    void u8(bool value)
    {
        const char byte = value ? 1 : 0;
        bytes(&byte, 1);
    }
    void f64(double value)
    {
        quint64 raw = 0;
        std::memcpy(&raw, &value, sizeof raw);
        raw = qToLittleEndian(raw);
        bytes(&raw, sizeof raw);
    }
    void f32(float value)
    {
        quint32 raw = 0;
        std::memcpy(&raw, &value, sizeof raw);
        raw = qToLittleEndian(raw);
        bytes(&raw, sizeof raw);
    }
    void f64s(const double* values, int count)
    {
        for (int i = 0; i < count; ++i)
            f64(values ? values[i] : 0.0);
    }
    void string(const QString& text)
    {
        const QByteArray local = text.toLocal8Bit();
        i32(qint32(local.size()));
        bytes(local.constData(), local.size());
    }

private:
    QIODevice& m_device;
    bool m_ok = true;
};

// ---- reading ----------------------------------------------------------------------------------

// Reads from the file with the end in view: a read that the rest of the file cannot satisfy
// fails (and every read after it), and counts are checked against what is left before any list
// is sized by them.
class Reader
{
public:
    explicit Reader(QFile& file) : m_file(file), m_end(file.size()) {}
    bool ok() const { return m_ok; }
    qint64 left() const { return m_ok ? m_end - m_file.pos() : 0; }
    qint64 pos() const { return m_file.pos(); }
    void fail() { m_ok = false; }

    bool bytes(void* out, qint64 size)
    {
        if (!m_ok || size < 0 || size > left() || m_file.read(static_cast<char*>(out), size) != size)
            m_ok = false;
        return m_ok;
    }
    bool skip(qint64 size)
    {
        if (!m_ok || size < 0 || size > left() || !m_file.seek(m_file.pos() + size))
            m_ok = false;
        return m_ok;
    }
    qint32 i32()
    {
        qint32 value = 0;
        return bytes(&value, sizeof value) ? qFromLittleEndian(value) : 0;
    }
    bool u8()
    {
        char byte = 0;
        return bytes(&byte, 1) && byte != 0;
    }
    double f64()
    {
        quint64 raw = 0;
        if (!bytes(&raw, sizeof raw))
            return 0.0;
        raw = qFromLittleEndian(raw);
        double value = 0.0;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }
    float f32()
    {
        quint32 raw = 0;
        if (!bytes(&raw, sizeof raw))
            return 0.0f;
        raw = qFromLittleEndian(raw);
        float value = 0.0f;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }
    void f64s(double* out, int count)
    {
        for (int i = 0; i < count; ++i)
            out[i] = f64();
    }
    // A count of items of at least `itemBytes` each; more than the file can still hold fails.
    int count(qint64 itemBytes)
    {
        const qint32 n = i32();
        if (n < 0 || qint64(n) * itemBytes > left()) {
            m_ok = false;
            return 0;
        }
        return n;
    }
    // The text of a byte count the caller has read.
    QString text(qint32 length)
    {
        if (length <= 0)
            return QString();
        if (length > left()) {
            m_ok = false;
            return QString();
        }
        QByteArray local(length, Qt::Uninitialized);
        bytes(local.data(), length);
        return m_ok ? QString::fromLocal8Bit(local) : QString();
    }
    QString string() { return text(i32()); }
    QList<QString> strings()
    {
        const int n = count(4);
        QList<QString> list;
        for (int i = 0; i < n && m_ok; ++i)
            list.append(string());
        return list;
    }

private:
    QFile& m_file;
    qint64 m_end;
    bool m_ok = true;
};

bool allFinite(const double* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

double norm3(const double v[3])
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// A camera VTK can draw with: finite, position apart from the focal point, a view-up that is
// not zero and not along the direction of projection, a view angle inside (0°, 180°), a
// clipping range of positive depth and a positive parallel scale.
bool cameraUsable(const double c[13], QString& why)
{
    if (!allFinite(c, 13)) {
        why = QStringLiteral("the camera holds values that are not finite numbers");
        return false;
    }
    const double direction[3] = {c[3] - c[0], c[4] - c[1], c[5] - c[2]};
    const double distance = norm3(direction);
    const double up = norm3(c + 6);
    if (!(distance > 0.0) || !(up > 0.0)) {
        why = QStringLiteral("the camera has no direction (position on the focal point, or a zero view-up)");
        return false;
    }
    const double cross[3] = {direction[1] * c[8] - direction[2] * c[7], direction[2] * c[6] - direction[0] * c[8],
                             direction[0] * c[7] - direction[1] * c[6]};
    if (norm3(cross) <= 1e-6 * distance * up) {
        why = QStringLiteral("the camera's view-up lies along its direction of projection");
        return false;
    }
    if (!(c[9] > 0.0 && c[9] < 180.0)) {
        why = QStringLiteral("the camera's view angle %1 is outside 0 … 180 degrees").arg(c[9]);
        return false;
    }
    if (!(c[11] > c[10])) {
        why = QStringLiteral("the camera's clipping range %1 … %2 is empty").arg(c[10]).arg(c[11]);
        return false;
    }
    if (!(c[12] > 0.0)) {
        why = QStringLiteral("the camera's parallel scale %1 is not positive").arg(c[12]);
        return false;
    }
    return true;
}

// One annotation record as read: the annotation of its kind, not yet placed or shown, and the
// values it keeps.
struct AnnRecord
{
    int viewIndex = -1;
    int number = 0; // the record's place in the file, dropped records included
    std::unique_ptr<View3DAnnotationBase> annotation;
    View3DAnnotationRecord values;
};

void writeField(Writer& out, const View3DAnnotationRecord& r, View3DAnnotationRecord::Field field)
{
    using F = View3DAnnotationRecord::Field;
    switch (field) {
    case F::First: out.f64s(r.first.data(), 3); break;
    case F::Second: out.f64s(r.second.data(), 3); break;
    case F::Third: out.f64s(r.third.data(), 3); break;
    case F::Label: out.f64s(r.label.data(), 2); break;
    case F::Centre: out.f64s(r.centre.data(), 2); break;
    case F::Text: out.string(r.text); break;
    case F::Texts:
        out.i32(qint32(r.texts.size()));
        for (const QString& t : r.texts)
            out.string(t);
        break;
    case F::Outline:
        out.i32(qint32(r.outline.size()));
        for (const auto& p : r.outline)
            out.f64s(p.data(), 3);
        break;
    }
}

void readField(Reader& in, View3DAnnotationRecord& r, View3DAnnotationRecord::Field field)
{
    using F = View3DAnnotationRecord::Field;
    switch (field) {
    case F::First: in.f64s(r.first.data(), 3); break;
    case F::Second: in.f64s(r.second.data(), 3); break;
    case F::Third: in.f64s(r.third.data(), 3); break;
    case F::Label: in.f64s(r.label.data(), 2); break;
    case F::Centre: in.f64s(r.centre.data(), 2); break;
    case F::Text: r.text = in.string(); break;
    case F::Texts: r.texts = in.strings(); break;
    case F::Outline:
        r.outline.resize(size_t(in.count(3 * 8)));
        for (auto& p : r.outline)
            in.f64s(p.data(), 3);
        break;
    }
}

struct MprRecord
{
    double mv[16] = {};
    double windowWidth = 0.0;
    double windowCentre = 0.0;
    int slice = 0;
    int slabMode = 0;
    double slabThickness = 0.0;
};

struct VrRecord
{
    bool maskStored = false;
    qint64 maskOffset = -1;
    qint64 maskBytes = 0;
    double specular = 0.0, specularPower = 0.0, diffuse = 0.0, ambient = 0.0;
    float sampleDistance = 0.0f;
    bool cameraStored = false;
    double camera[kCameraDoubles] = {};
    QList<TransferColor> colours;
    QList<Transferopacity> opacities;
    bool planeShown[3] = {false, false, false};
};

} // namespace

// The bookmark's reading and writing with access to the container's layout and views.
class MainViewBookMark
{
public:
    explicit MainViewBookMark(MainView& view) : m_view(view) {}

    bool save(const QString& path);
    bool read(const QString& path, QString& why);

private:
    struct Parsed
    {
        QList<MainView::LayoutEntry> layout;
        VrRecord vr;
        std::vector<std::optional<MprRecord>> mpr; // per plane mode, empty for a missing view
        QList<bool> titles;
        int singleView = -1;
        std::vector<AnnRecord> annotations;
    };

    // The volume the bookmark is bound to: its series UID and dimensions; false without the 3D
    // view, its render widget or its volume.
    bool boundVolume(QString& uid, int dims[3]) const;
    View3DWidgetBase* renderWidget() const;

    void SaveQString(Writer& out, const QString& text) { out.string(text); }
    void SaveCameraView(vtkRenderer* renderer, Writer& out);
    void SaveTransferFunction(VRTransferFunction* tf, Writer& out);
    void SaveVR3DView(View3DWidget* view, const int dims[3], Writer& out);
    void SaveMPRView(MPRView* view, Writer& out);
    // False when the annotation has no record (another kind, or its condition fails).
    bool SaveAnnDrawObj(View3DAnnotationBase* annotation, int viewIndex, Writer& out);
    QList<QPair<View3DAnnotationBase*, int>> savedAnnotations();

    bool parse(Reader& in, const int dims[3], Parsed& parsed, QString& why);
    // Refuses values that cannot be a viewing state and holds finite ones to their ranges;
    // false with the first fault in `why`.
    bool check(Parsed& parsed, QString& why);
    bool ReadAnnRecord(Reader& in, AnnRecord& record);
    void apply(QFile& file, Parsed& parsed);
    void applyVr(QFile& file, const VrRecord& vr);
    void applyMpr(MPRView* view, const MprRecord& record);

    MainView& m_view;
};

View3DWidgetBase* MainViewBookMark::renderWidget() const
{
    return m_view.m_view3D ? m_view.m_view3D->GetRenderWidget() : nullptr;
}

bool MainViewBookMark::boundVolume(QString& uid, int dims[3]) const
{
    View3DWidgetBase* widget = renderWidget();
    DBVolume* volume = widget ? widget->GetDBVolume() : nullptr;
    vtkImageData* image = volume ? volume->GetVolumeData() : nullptr;
    if (!image)
        return false;
    uid = volume->GetDataset() ? volume->GetDataset()->SeriesInstanceUID() : QString();
    image->GetDimensions(dims);
    return true;
}

// ---- saving -----------------------------------------------------------------------------------

void MainViewBookMark::SaveCameraView(vtkRenderer* renderer, Writer& out)
{
    vtkCamera* camera = renderer ? renderer->GetActiveCamera() : nullptr;
    if (!camera)
        return;
    double values[kCameraDoubles];
    camera->GetPosition(values);
    camera->GetFocalPoint(values + 3);
    camera->GetViewUp(values + 6);
    values[9] = camera->GetViewAngle();
    camera->GetClippingRange(values + 10);
    values[12] = camera->GetParallelScale();
    out.f64s(values, kCameraDoubles);
}

void MainViewBookMark::SaveTransferFunction(VRTransferFunction* tf, Writer& out)
{
    if (!tf) {
        out.i32(0);
        out.i32(0);
        return;
    }
    out.i32(tf->GetColorPointCount());
    for (int i = 0; i < tf->GetColorPointCount(); ++i) {
        const TransferColor c = tf->GetColorPoint(i);
        const double values[4] = {c.x, c.r, c.g, c.b};
        out.f64s(values, 4);
    }
    out.i32(tf->GetOpacityPointCount());
    for (int i = 0; i < tf->GetOpacityPointCount(); ++i) {
        const Transferopacity o = tf->GetOpacityPoint(i);
        out.f64(o.x);
        out.f64(o.opacity);
    }
}

void MainViewBookMark::SaveVR3DView(View3DWidget* view, const int dims[3], Writer& out)
{
    View3DWidgetBase* widget = view ? view->GetRenderWidget() : nullptr;
    if (!widget)
        return;
    // The mask goes in only when something is cut away, and only on the volume's own grid (the
    // reader takes its size from the dimensions).
    vtkImageData* mask = view->GetMask();
    const unsigned char* voxels = nullptr;
    qint64 count = 0;
    if (mask && mask->GetScalarType() == VTK_UNSIGNED_CHAR && mask->GetNumberOfScalarComponents() == 1) {
        int maskDims[3];
        mask->GetDimensions(maskDims);
        if (maskDims[0] == dims[0] && maskDims[1] == dims[1] && maskDims[2] == dims[2]) {
            voxels = static_cast<const unsigned char*>(mask->GetScalarPointer());
            count = qint64(dims[0]) * dims[1] * dims[2];
        }
    }
    const bool cut = voxels && std::memchr(voxels, 0, size_t(count)) != nullptr;
    out.u8(cut);
    if (cut)
        out.bytes(voxels, count);
    out.f64(widget->GetSpecular());
    out.f64(widget->GetSpecularPower());
    out.f64(widget->GetDiffuse());
    out.f64(widget->GetAmbient());
    out.f32(widget->GetSampleDistance());
    if (vtkRenderer* renderer = widget->GetRenderer())
        SaveCameraView(renderer, out);
    SaveTransferFunction(widget->GetMainTransferFunction(), out);
    out.i32(widget->GetMPRPolyDataNum());
    for (MPRView* mpr : m_view.m_mprViews)
        out.u8(mpr && widget->IsMPRViewShown(mpr));
}

void MainViewBookMark::SaveMPRView(MPRView* view, Writer& out)
{
    if (!view)
        return;
    double mv[16];
    view->Getmv(mv);
    out.f64s(mv, 16);
    out.f64(view->GetWindowWidth());
    out.f64(view->GetWindowCenter());
    out.i32(view->GetCurSliceNum());
    out.i32(view->GetSlabMode());
    out.f64(view->GetSlabThickness());
}

bool MainViewBookMark::SaveAnnDrawObj(View3DAnnotationBase* annotation, int viewIndex, Writer& out)
{
    View3DAnnotationRecord record;
    if (!annotation->WriteRecord(record))
        return false;
    out.i32(viewIndex);
    out.string(record.kind);
    for (View3DAnnotationRecord::Field field : annotation->RecordFields())
        writeField(out, record, field);
    return true;
}

QList<QPair<View3DAnnotationBase*, int>> MainViewBookMark::savedAnnotations()
{
    // Placed, finished annotations only: an armed tool or a figure still being placed has no
    // points yet and would come back as a complete figure at the origin.
    QList<QPair<View3DAnnotationBase*, int>> saved;
    for (int index = 0; index < m_view.m_viewWidgets.size(); ++index) {
        auto* visual = qobject_cast<CVisualObject*>(m_view.m_viewWidgets.at(index));
        DrawObjManager* manager = visual ? visual->GetAnnObjManager() : nullptr;
        if (!manager)
            continue;
        for (int i = 0; i < manager->GetDrawObjectCount(); ++i) {
            auto* annotation = qobject_cast<View3DAnnotationBase*>(manager->GetDrawObject(i));
            if (!annotation || !m_view.m_completedAnns.contains(annotation) || annotation->IsPlacing())
                continue;
            saved.append({annotation, index});
        }
    }
    return saved;
}

bool MainViewBookMark::save(const QString& path)
{
    QString uid;
    int dims[3];
    if (!boundVolume(uid, dims))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    Writer out(file);
    SaveQString(out, uid);
    for (int d : dims)
        out.i32(d);
    const int entries = int(qMin(m_view.m_shownViews.size(), m_view.m_showAreas.size()));
    out.i32(entries);
    for (int i = 0; i < entries; ++i) {
        const ShowArea& a = m_view.m_showAreas.at(i);
        out.i32(m_view.m_shownViews.at(i));
        const double area[4] = {a.x, a.y, a.width, a.height};
        out.f64s(area, 4);
    }
    SaveVR3DView(m_view.m_view3D, dims, out);
    for (MPRView* mpr : m_view.m_mprViews)
        SaveMPRView(mpr, out);
    const int titles = int(qMin<qsizetype>(entries, m_view.m_viewWidgets.size()));
    for (int i = 0; i < titles; ++i) {
        auto* visual = qobject_cast<CVisualObject*>(m_view.m_viewWidgets.at(i));
        out.u8(visual ? visual->IsShowTitle() : true);
    }
    out.i32(m_view.m_singleView);

    // The records go to a buffer first: the count in front of them counts only written ones.
    QByteArray records;
    QBuffer buffer(&records);
    buffer.open(QIODevice::WriteOnly);
    Writer recordOut(buffer);
    int written = 0;
    for (const auto& [annotation, index] : savedAnnotations())
        written += SaveAnnDrawObj(annotation, index, recordOut) ? 1 : 0;
    out.i32(written);
    out.bytes(records.constData(), records.size());
    if (!out.ok() || !recordOut.ok()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// ---- reading ----------------------------------------------------------------------------------

bool MainViewBookMark::ReadAnnRecord(Reader& in, AnnRecord& record)
{
    record.viewIndex = in.i32();
    const qint32 kindBytes = in.i32();
    if (!in.ok())
        return false;
    if (kindBytes < 1 || kindBytes > kKindNameMax)
        return true; // no annotation; nothing more of the record is read
    record.values.kind = in.text(kindBytes);
    if (!in.ok())
        return false;
    // Not one of the kinds: no annotation, its payload is not read.
    record.annotation.reset(View3DAnnotationFactory().CreatAnnotation(record.values.kind));
    if (!record.annotation)
        return true;
    for (View3DAnnotationRecord::Field field : record.annotation->RecordFields())
        readField(in, record.values, field);
    return in.ok();
}

bool MainViewBookMark::parse(Reader& in, const int dims[3], Parsed& parsed, QString& why)
{
    const int entries = in.count(kLayoutEntryBytes);
    if (entries > kLayoutEntriesMax) {
        why = QStringLiteral("%1 layout entries (at most %2)").arg(entries).arg(kLayoutEntriesMax);
        return false;
    }
    for (int i = 0; i < entries && in.ok(); ++i) {
        MainView::LayoutEntry entry;
        entry.view = in.i32();
        entry.area.x = in.f64();
        entry.area.y = in.f64();
        entry.area.width = in.f64();
        entry.area.height = in.f64();
        parsed.layout.append(entry);
    }

    View3DWidgetBase* widget = renderWidget();
    VrRecord& vr = parsed.vr;
    vr.maskStored = in.u8();
    if (vr.maskStored) {
        vr.maskOffset = in.pos();
        vr.maskBytes = qint64(dims[0]) * dims[1] * dims[2];
        in.skip(vr.maskBytes);
    }
    vr.specular = in.f64();
    vr.specularPower = in.f64();
    vr.diffuse = in.f64();
    vr.ambient = in.f64();
    vr.sampleDistance = in.f32();
    vtkRenderer* renderer = widget->GetRenderer();
    vr.cameraStored = renderer && renderer->GetActiveCamera();
    if (vr.cameraStored)
        in.f64s(vr.camera, kCameraDoubles);
    // The transfer function holds no more points than a preset or the curve editors.
    const int colours = in.count(4 * 8);
    if (colours > kMaxTransferPoints) {
        why = QStringLiteral("%1 colour points (at most %2)").arg(colours).arg(kMaxTransferPoints);
        return false;
    }
    for (int i = 0; i < colours && in.ok(); ++i) {
        TransferColor c;
        c.x = in.f64(), c.r = in.f64(), c.g = in.f64(), c.b = in.f64();
        vr.colours.append(c);
    }
    const int opacities = in.count(2 * 8);
    if (opacities > kMaxTransferPoints) {
        why = QStringLiteral("%1 opacity points (at most %2)").arg(opacities).arg(kMaxTransferPoints);
        return false;
    }
    for (int i = 0; i < opacities && in.ok(); ++i) {
        Transferopacity o;
        o.x = in.f64(), o.opacity = in.f64();
        vr.opacities.append(o);
    }
    in.i32(); // the plane count: the flags say which planes are drawn
    for (bool& shown : vr.planeShown)
        shown = in.u8();

    for (MPRView* view : m_view.m_mprViews) {
        if (!view) {
            parsed.mpr.emplace_back();
            continue;
        }
        MprRecord record;
        in.f64s(record.mv, 16);
        record.windowWidth = in.f64();
        record.windowCentre = in.f64();
        record.slice = in.i32();
        record.slabMode = in.i32();
        record.slabThickness = in.f64();
        parsed.mpr.emplace_back(record);
    }

    const int titles = int(qMin<qsizetype>(entries, m_view.m_viewWidgets.size()));
    for (int i = 0; i < titles; ++i)
        parsed.titles.append(in.u8());
    parsed.singleView = in.i32();

    const int records = in.count(8);
    if (records > kAnnotationsMax) {
        why = QStringLiteral("%1 annotation records (at most %2)").arg(records).arg(kAnnotationsMax);
        return false;
    }
    for (int k = 0; k < records && in.ok(); ++k) {
        AnnRecord record;
        record.number = k;
        if (ReadAnnRecord(in, record) && record.annotation && record.viewIndex >= 0)
            parsed.annotations.push_back(std::move(record));
    }
    if (!in.ok())
        why = QStringLiteral("the file is damaged or shorter than its counts say");
    return in.ok();
}

bool MainViewBookMark::check(Parsed& parsed, QString& why)
{
    for (int i = 0; i < parsed.layout.size(); ++i) {
        const ShowArea& a = parsed.layout.at(i).area;
        const double area[4] = {a.x, a.y, a.width, a.height};
        constexpr double slack = 1e-9;
        if (!allFinite(area, 4) || a.x < 0.0 || a.y < 0.0 || !(a.width > 0.0) || !(a.height > 0.0) ||
            a.x + a.width > 1.0 + slack || a.y + a.height > 1.0 + slack) {
            why = QStringLiteral("layout entry %1 has the area (%2, %3, %4 × %5), not a part of the container")
                      .arg(i)
                      .arg(a.x)
                      .arg(a.y)
                      .arg(a.width)
                      .arg(a.height);
            return false;
        }
    }

    VrRecord& vr = parsed.vr;
    const double lighting[4] = {vr.specular, vr.specularPower, vr.diffuse, vr.ambient};
    if (!allFinite(lighting, 4)) {
        why = QStringLiteral("the lighting holds values that are not finite numbers");
        return false;
    }
    vr.specular = std::clamp(vr.specular, 0.0, 1.0);
    vr.diffuse = std::clamp(vr.diffuse, 0.0, 1.0);
    vr.ambient = std::clamp(vr.ambient, 0.0, 1.0);
    vr.specularPower = std::clamp(vr.specularPower, View3DWidgetBase::kSpecularPowerMin, View3DWidgetBase::kSpecularPowerMax);
    if (!std::isfinite(vr.sampleDistance) || !(vr.sampleDistance > 0.0f)) {
        why = QStringLiteral("the sample distance %1 is not a positive number").arg(double(vr.sampleDistance));
        return false;
    }
    double lowest = 0.0, highest = 0.0;
    renderWidget()->SampleDistanceRange(lowest, highest);
    vr.sampleDistance = float(std::clamp(double(vr.sampleDistance), lowest, highest));
    if (vr.cameraStored && !cameraUsable(vr.camera, why))
        return false;
    for (TransferColor& c : vr.colours) {
        const double values[4] = {c.x, c.r, c.g, c.b};
        if (!allFinite(values, 4)) {
            why = QStringLiteral("a colour point of the transfer function is not finite");
            return false;
        }
        c.r = std::clamp(c.r, 0.0, 1.0);
        c.g = std::clamp(c.g, 0.0, 1.0);
        c.b = std::clamp(c.b, 0.0, 1.0);
    }
    for (Transferopacity& o : vr.opacities) {
        if (!std::isfinite(o.x) || !std::isfinite(o.opacity)) {
            why = QStringLiteral("an opacity point of the transfer function is not finite");
            return false;
        }
        o.opacity = std::clamp(o.opacity, 0.0, 1.0);
    }

    // The slab never needs to be thicker than the volume is long.
    double extent = 0.0;
    if (DBVolume* volume = renderWidget()->GetDBVolume(); volume && volume->GetVolumeData()) {
        vtkImageData* image = volume->GetVolumeData();
        int d[3];
        image->GetDimensions(d);
        const double* sp = image->GetSpacing();
        const double lengths[3] = {d[0] * std::fabs(sp[0]), d[1] * std::fabs(sp[1]), d[2] * std::fabs(sp[2])};
        extent = std::isfinite(norm3(lengths)) ? norm3(lengths) : 0.0;
    }
    for (size_t mode = 0; mode < parsed.mpr.size(); ++mode) {
        if (!parsed.mpr[mode])
            continue;
        MprRecord& r = *parsed.mpr[mode];
        if (!allFinite(r.mv, 16)) {
            why = QStringLiteral("the plane of MPR view %1 is not finite").arg(mode);
            return false;
        }
        if (!std::isfinite(r.windowWidth) || !std::isfinite(r.windowCentre)) {
            why = QStringLiteral("the window of MPR view %1 is not finite").arg(mode);
            return false;
        }
        r.windowWidth = std::clamp(r.windowWidth, 1.0, kWindowLimit);
        r.windowCentre = std::clamp(r.windowCentre, -kWindowLimit, kWindowLimit);
        if (r.slabMode < 0 || r.slabMode > 3) {
            why = QStringLiteral("MPR view %1 has the slab mode %2 (0 … 3)").arg(mode).arg(r.slabMode);
            return false;
        }
        if (!std::isfinite(r.slabThickness) || r.slabThickness < 0.0) {
            why = QStringLiteral("MPR view %1 has the slab thickness %2").arg(mode).arg(r.slabThickness);
            return false;
        }
        if (extent > 0.0)
            r.slabThickness = std::min(r.slabThickness, extent);
    }

    // Annotations on no view, or with coordinates that are not numbers, are left out (as records
    // with a negative view index are).
    const int views = int(m_view.m_viewWidgets.size());
    std::vector<AnnRecord> kept;
    kept.reserve(parsed.annotations.size());
    for (AnnRecord& r : parsed.annotations) {
        const View3DAnnotationRecord& v = r.values;
        bool finite = allFinite(v.first.data(), 3) && allFinite(v.second.data(), 3) && allFinite(v.third.data(), 3) &&
                      allFinite(v.label.data(), 2) && allFinite(v.centre.data(), 2);
        for (const auto& p : v.outline)
            finite = finite && allFinite(p.data(), 3);
        auto* visual = r.viewIndex < views ? qobject_cast<CVisualObject*>(m_view.GetViewWidget(r.viewIndex)) : nullptr;
        if (finite && visual && visual->GetAnnObjManager())
            kept.push_back(std::move(r));
    }
    if (kept.size() != parsed.annotations.size())
        LogManager::instance()->log(LogManager::Warning,
                                    QStringLiteral("[MainView::ReadBookMark] %1 annotation records name no view or hold "
                                                   "coordinates that are not numbers; left out")
                                        .arg(parsed.annotations.size() - kept.size()));
    parsed.annotations = std::move(kept);
    return true;
}

void MainViewBookMark::applyVr(QFile& file, const VrRecord& vr)
{
    View3DWidget* view = m_view.m_view3D;
    View3DWidgetBase* widget = renderWidget();
    if (vr.maskStored) {
        // Straight into the clip mask when there is one on the volume's grid; otherwise the
        // bytes were skipped and nothing is cut.
        vtkImageData* mask = view->GetMask();
        if (mask && mask->GetScalarType() == VTK_UNSIGNED_CHAR && mask->GetNumberOfScalarComponents() == 1 &&
            qint64(mask->GetNumberOfPoints()) == vr.maskBytes && file.seek(vr.maskOffset) &&
            file.read(static_cast<char*>(mask->GetScalarPointer()), vr.maskBytes) == vr.maskBytes)
            view->UpdateMask();
    }
    widget->SetSpecular(vr.specular);
    widget->SetSpecularPower(vr.specularPower);
    widget->SetDiffuse(vr.diffuse);
    widget->SetAmbient(vr.ambient);
    widget->SetSampleDistance(vr.sampleDistance);
    vtkRenderer* renderer = widget->GetRenderer();
    vtkCamera* camera = renderer ? renderer->GetActiveCamera() : nullptr;
    if (camera && vr.cameraStored && allFinite(vr.camera, kCameraDoubles)) {
        camera->SetPosition(vr.camera);
        camera->SetFocalPoint(vr.camera + 3);
        camera->SetViewUp(vr.camera + 6);
        camera->SetViewAngle(vr.camera[9]);
        camera->SetClippingRange(vr.camera + 10);
        camera->SetParallelScale(vr.camera[12]);
    }
    auto* tf = new VRTransferFunction();
    for (const TransferColor& c : vr.colours)
        tf->AddColorPoint(c);
    for (const Transferopacity& o : vr.opacities)
        tf->AddOpacityPoint(o);
    widget->SetMainTransferFunction(tf);
}

void MainViewBookMark::applyMpr(MPRView* view, const MprRecord& record)
{
    view->ViewWiCcChanged(int(record.windowWidth), int(record.windowCentre)); // held to ±1e9 by check
    view->SetSlabMode(record.slabMode);
    view->SetSlabThickness(record.slabThickness);
    view->Setmv(record.mv); // refuses a matrix that is not finite or has no inverse
    if (record.slice >= 0 && record.slice <= view->GetMaxSliceNum())
        view->SetCurSliceNum(record.slice);
}

void MainViewBookMark::apply(QFile& file, Parsed& parsed)
{
    // Every step below would draw the volume again: one frame at the end instead.
    View3DWidgetBase* widget = renderWidget();
    widget->SetRendersHeld(true);
    m_view.ClearAllAnnTools();

    const int views = int(m_view.m_viewWidgets.size());
    m_view.m_shownViews.clear();
    m_view.m_showAreas.clear();
    for (const MainView::LayoutEntry& entry : std::as_const(parsed.layout)) {
        const double area[4] = {entry.area.x, entry.area.y, entry.area.width, entry.area.height};
        if (entry.view < 0 || entry.view >= views || !allFinite(area, 4))
            continue; // names no view: left out
        m_view.m_shownViews.append(entry.view);
        m_view.m_showAreas.append(entry.area);
    }

    // The MPR planes first, so the planes the 3D view draws are the restored ones.
    for (int mode = 0; mode < 3; ++mode)
        if (MPRView* view = m_view.m_mprViews[mode]; view && parsed.mpr.at(size_t(mode)))
            applyMpr(view, *parsed.mpr.at(size_t(mode)));

    applyVr(file, parsed.vr);
    for (int mode = 0; mode < 3; ++mode)
        if (MPRView* view = m_view.m_mprViews[mode]; view && parsed.vr.planeShown[mode])
            widget->AddMPRView(view);

    for (int i = 0; i < parsed.titles.size(); ++i)
        if (auto* visual = qobject_cast<CVisualObject*>(m_view.m_viewWidgets.value(i)))
            visual->SetShowTitle(parsed.titles.at(i));

    m_view.m_singleView = parsed.singleView >= 0 && parsed.singleView < views ? parsed.singleView : -1;

    for (AnnRecord& record : parsed.annotations) {
        View3DAnnotationBase* annotation = record.annotation.release();
        annotation->ReadRecord(record.values);
        m_view.m_completedAnns.append(annotation);
        auto* visual = qobject_cast<CVisualObject*>(m_view.GetViewWidget(record.viewIndex));
        DrawObjManager* manager = visual ? visual->GetAnnObjManager() : nullptr;
        if (!manager)
            continue;
        manager->PushDrawObject(annotation, QStringLiteral("BookMarkAnn_%1").arg(record.number));
        annotation->SetVisualObject(visual);
        // Its own "删除" works like that of an annotation placed by hand.
        QObject::connect(annotation, &View3DAnnotationBase::OneAnnotationDelete, &m_view,
                         [view = &m_view, annotation]() { view->onOneAnnotationDelete(annotation); });
    }

    m_view.ResizeView();
    widget->SetRendersHeld(false);
    for (MPRView* view : m_view.m_mprViews)
        if (view)
            view->update();
}

bool MainViewBookMark::read(const QString& path, QString& why)
{
    QString uid;
    int dims[3];
    if (!QFile::exists(path)) {
        why = QStringLiteral("the file does not exist");
        return false;
    }
    if (!boundVolume(uid, dims)) {
        why = QStringLiteral("no volume is shown in the 3D view");
        return false;
    }
    // A bookmark is a plain file; anything else (a FIFO) could block the window for good.
    QFile file;
    if (!SafeFile::openRegularFile(file, path, -1, &why))
        return false;
    Reader in(file);
    const QString stored = in.string();
    int storedDims[3];
    for (int& d : storedDims)
        d = in.i32();
    if (!in.ok()) {
        why = QStringLiteral("the file is damaged or shorter than its counts say");
        return false;
    }
    if (!stored.isEmpty() && !uid.isEmpty() && stored != uid) {
        why = QStringLiteral("it belongs to another series");
        return false;
    }
    for (int axis = 0; axis < 3; ++axis)
        if (storedDims[axis] != dims[axis]) {
            why = QStringLiteral("it belongs to a volume of other dimensions");
            return false;
        }
    Parsed parsed;
    if (!parse(in, dims, parsed, why) || !check(parsed, why))
        return false; // nothing has changed
    apply(file, parsed);
    return true;
}

bool MainView::SaveBookMark(const QString& path)
{
    return MainViewBookMark(*this).save(path);
}

bool MainView::ReadBookMark(const QString& path, QString* reason)
{
    QString why;
    const bool read = MainViewBookMark(*this).read(path, why);
    if (!read)
        LogManager::instance()->log(LogManager::Warning,
                                    QStringLiteral("[MainView::ReadBookMark] Refused %1: %2").arg(path, why));
    if (reason)
        *reason = read ? QString() : why;
    return read;
}
