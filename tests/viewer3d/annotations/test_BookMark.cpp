// The view bookmark on a real display: its byte layout, a save → read → save round trip with
// every annotation kind, a cut clip mask, a slab and a moved camera (identical bytes, a picture
// of the restored views), the refusals that change nothing (other dimensions, other series,
// every truncation, hostile counts), dropped records and their numbering, and a save that fails
// midway keeping the old file.
#include "View3DFixtures.h"

#include "AnnotationTestSupport.h"

#include "data/DBDataset.h"
#include "data/DBVolume.h"
#include "view2d/DrawObjManager.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/VRTransferCurves.h"
#include "view3d/VRTransferFunction.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"
#include "view3d/VolumeRendererChoice.h"
#include "viewer3d/View3DAnnArrowWithText.h"
#include "viewer3d/View3DAnnMeasuringlength.h"
#include "viewer3d/View3DAnnotationBase.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <vtkCamera.h>
#include <vtkImageData.h>
#include <vtkRenderer.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

using namespace view3dtest;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

qint32 i32At(const QByteArray& bytes, qsizetype offset)
{
    return qFromLittleEndian<qint32>(bytes.constData() + offset);
}

double f64At(const QByteArray& bytes, qsizetype offset)
{
    double value = 0.0;
    const quint64 raw = qFromLittleEndian<quint64>(bytes.constData() + offset);
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

void putI32(QByteArray& bytes, qsizetype offset, qint32 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

void putF64(QByteArray& bytes, qsizetype offset, double value)
{
    quint64 raw = 0;
    std::memcpy(&raw, &value, sizeof raw);
    qToLittleEndian(raw, bytes.data() + offset);
}

QByteArray le32(qint32 value)
{
    QByteArray bytes(4, '\0');
    putI32(bytes, 0, value);
    return bytes;
}

// A shown container on a volume of its own, optionally with a dataset carrying a series UID and
// an all-1 clip mask.
struct Scene
{
    std::unique_ptr<DBDataset> dataset;
    vtkSmartPointer<vtkImageData> data;
    vtkSmartPointer<vtkImageData> mask;
    std::unique_ptr<DBVolume> volume;
    std::unique_ptr<MainView> view;

    View3DWidgetBase* render() const { return view->GetView3D()->GetRenderWidget(); }
    vtkCamera* camera() const { return render()->GetRenderer()->GetActiveCamera(); }
};

std::unique_ptr<Scene> makeScene(vtkSmartPointer<vtkImageData> data, const char* uid = nullptr, bool withMask = true)
{
    auto s = std::make_unique<Scene>();
    if (uid) {
        auto* dcm = new DcmDataset;
        dcm->putAndInsertString(DCM_SeriesInstanceUID, uid);
        s->dataset = std::make_unique<DBDataset>(dcm);
    }
    s->data = data;
    s->volume = std::make_unique<DBVolume>(data, s->dataset.get());
    if (withMask) {
        s->mask = makeMask(data, 1);
        s->volume->SetMask(s->mask);
    }
    s->view = std::make_unique<MainView>();
    s->view->CreateStandardView();
    s->view->resize(1000, 760);
    s->view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(s->view.get()));
    s->view->InitializeWithDBVolume(s->volume.get());
    QApplication::processEvents();
    return s;
}

vtkSmartPointer<vtkImageData> blank(int x, int y, int z)
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(x, y, z);
    image->AllocateScalars(VTK_SHORT, 1);
    std::fill_n(static_cast<short*>(image->GetScalarPointer()), size_t(x) * y * z, short(-1000));
    return image;
}

// What a refused read must leave alone.
struct Snapshot
{
    QList<int> shownViews;
    int singleView = -1;
    int annotations = 0;
    double specular = 0.0;
    double cameraPosition[3] = {};
    int axialSlice = 0;
    bool operator==(const Snapshot& o) const
    {
        return shownViews == o.shownViews && singleView == o.singleView && annotations == o.annotations &&
               specular == o.specular && std::memcmp(cameraPosition, o.cameraPosition, sizeof cameraPosition) == 0 &&
               axialSlice == o.axialSlice;
    }
};

Snapshot snapshot(const Scene& s)
{
    Snapshot shot;
    shot.shownViews = s.view->GetShownViews();
    shot.singleView = s.view->GetSingleView();
    shot.annotations = int(s.view->GetCompletedAnns().size());
    shot.specular = s.render()->GetSpecular();
    s.camera()->GetPosition(shot.cameraPosition);
    shot.axialSlice = s.view->GetMPRView(0)->GetCurSliceNum();
    return shot;
}

void placeLength(MainView& view, MPRView* mpr, QPointF a, QPointF b)
{
    view.AddActivedAnnTools(QStringLiteral("View3DAnnMeasuringlength"));
    anntest::click(mpr, anntest::windowOfImage(mpr, a.x(), a.y()));
    anntest::click(mpr, anntest::windowOfImage(mpr, b.x(), b.y()));
}

// Offset of the first annotation record count: everything before it has fixed or stated sizes.
qsizetype annotationCountOffset(const QByteArray& bytes, int views)
{
    qsizetype at = 4 + qMax(0, i32At(bytes, 0)) + 12;
    const int layout = i32At(bytes, at);
    at += 4 + qsizetype(layout) * 36;
    const bool mask = bytes.at(at) != 0;
    at += 1;
    if (mask)
        at += qsizetype(i32At(bytes, 4 + qMax(0, i32At(bytes, 0)))) * i32At(bytes, 8 + qMax(0, i32At(bytes, 0))) *
              i32At(bytes, 12 + qMax(0, i32At(bytes, 0)));
    at += 4 * 8 + 4 + 13 * 8; // lighting, sample distance, camera
    at += 4 + qsizetype(i32At(bytes, at)) * 32;
    at += 4 + qsizetype(i32At(bytes, at)) * 16;
    at += 4 + 3 + 3 * 160 + qMin(layout, views) + 4;
    return at;
}

} // namespace

TEST(BookMark, LayoutEntriesAndMaskFlagAsStored)
{
    auto s = makeScene(makeCtPhantom());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("view.bm"));
    s->view->SetStandardView();
    ASSERT_TRUE(s->view->SaveBookMark(path));
    QByteArray bytes = readAll(path);
    ASSERT_EQ(i32At(bytes, 0), 0) << "no dataset: empty series UID";
    EXPECT_EQ(i32At(bytes, 4), 64);
    EXPECT_EQ(i32At(bytes, 12), 64);
    ASSERT_EQ(i32At(bytes, 16), 4);
    const double areas[4][4] = {{0, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}, {0, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}};
    for (int e = 0; e < 4; ++e) {
        const qsizetype at = 20 + e * 36;
        EXPECT_EQ(i32At(bytes, at), e);
        for (int k = 0; k < 4; ++k)
            EXPECT_DOUBLE_EQ(f64At(bytes, at + 4 + 8 * k), areas[e][k]) << e << " " << k;
    }
    const qsizetype flag = 20 + 4 * 36;
    EXPECT_EQ(bytes.at(flag), 0) << "an all-1 mask is not stored";
    EXPECT_DOUBLE_EQ(f64At(bytes, flag + 1), s->render()->GetSpecular());
    const qsizetype plain = bytes.size();

    // One cut voxel stores the whole mask.
    static_cast<unsigned char*>(s->mask->GetScalarPointer(10, 20, 30))[0] = 0;
    ASSERT_TRUE(s->view->SaveBookMark(path));
    bytes = readAll(path);
    EXPECT_EQ(bytes.at(flag), 1);
    EXPECT_EQ(bytes.size(), plain + 64 * 64 * 64);
    EXPECT_EQ(bytes.at(flag + 1 + 10 + 64 * (20 + 64 * 30)), 0);
    EXPECT_EQ(bytes.at(flag + 1 + 11 + 64 * (20 + 64 * 30)), 1);

    // The window goes in as doubles and comes back truncated: a centre of 40.7 reads as 40.
    const qsizetype mpr0 = annotationCountOffset(bytes, s->view->GetViewNum()) - 4 - qMin(4, s->view->GetViewNum()) - 3 * 160;
    putF64(bytes, mpr0 + 128, 300.9);
    putF64(bytes, mpr0 + 136, 40.7);
    ASSERT_TRUE(writeAll(path, bytes));
    ASSERT_TRUE(s->view->ReadBookMark(path));
    EXPECT_DOUBLE_EQ(s->view->GetMPRView(0)->GetWindowCenter(), 40.0);
    EXPECT_DOUBLE_EQ(s->view->GetMPRView(0)->GetWindowWidth(), 300.0);
}

TEST(BookMark, RestoresTheWholeViewingStateAndSavesTheSameBytes)
{
    auto a = makeScene(makeCtPhantom(), "1.2.826.0.1.3680043.2.1125.1");
    MainView& view = *a->view;
    MPRView* axial = view.GetMPRView(0);
    MPRView* coronal = view.GetMPRView(1);
    MPRView* sagittal = view.GetMPRView(2);
    View3DWidgetBase* render = a->render();
    using anntest::click;
    using anntest::windowOfImage;

    (void)grab(*view.GetView3D()); // rendered: picks find the body
    // Every kind: a length on the 3D view and on the axial view, an angle, a circle, a
    // rectangle, a free-hand outline, a text and two arrows (one on the 3D view).
    view.AddActivedAnnTools(QStringLiteral("View3DAnnMeasuringlength"));
    const QPoint middle(render->width() / 2, render->height() / 2);
    click(render, middle - QPoint(12, 0));
    click(render, middle + QPoint(12, 6));
    placeLength(view, axial, {8.5, 32.5}, {56.5, 32.5});
    view.AddActivedAnnTools(QStringLiteral("View3DAnnAngle"));
    for (const QPointF& p : {QPointF(32.5, 20.5), QPointF(52.5, 20.5), QPointF(44.5, 44.5)})
        click(coronal, windowOfImage(coronal, p.x(), p.y()));
    view.AddActivedAnnTools(QStringLiteral("View3DAnnCircle"));
    click(sagittal, windowOfImage(sagittal, 14.5, 40.5));
    click(sagittal, windowOfImage(sagittal, 30.5, 40.5));
    view.AddActivedAnnTools(QStringLiteral("View3DAnnRectangle"));
    click(sagittal, windowOfImage(sagittal, 34.5, 14.5));
    click(sagittal, windowOfImage(sagittal, 50.5, 28.5));
    view.AddActivedAnnTools(QStringLiteral("View3DAnnFreeHand"));
    const QList<QPointF> outline{{20.5, 40.5}, {30.5, 44.5}, {40.5, 40.5}, {44.5, 50.5}, {30.5, 56.5}, {18.5, 50.5}};
    anntest::press(axial, windowOfImage(axial, outline.first().x(), outline.first().y()));
    for (const QPointF& p : outline.mid(1))
        anntest::moveTo(axial, windowOfImage(axial, p.x(), p.y()), Qt::LeftButton);
    anntest::release(axial, windowOfImage(axial, outline.last().x(), outline.last().y()));
    view.AddActivedAnnTools(QStringLiteral("View3DAnnText"));
    anntest::answerNextTextDialog(QStringLiteral("主动脉"));
    click(axial, windowOfImage(axial, 40.5, 12.5));
    view.AddActivedAnnTools(QStringLiteral("View3DAnnArrowWithText"));
    anntest::answerNextTextDialog(QStringLiteral("脊柱\nspine"));
    click(coronal, windowOfImage(coronal, 12.5, 12.5));
    click(coronal, windowOfImage(coronal, 30.5, 30.5));
    view.AddActivedAnnTools(QStringLiteral("View3DAnnArrowWithText"));
    anntest::answerNextTextDialog(QStringLiteral("body"));
    click(render, QPoint(40, 40));
    click(render, middle);
    view.ClearActivedAnnTools();
    ASSERT_EQ(view.GetCompletedAnns().size(), 9);
    for (View3DAnnotationBase* annotation : view.GetCompletedAnns())
        EXPECT_FALSE(annotation->IsPlacing()) << annotation->metaObject()->className();

    // The rest of the viewing state: a cut mask, a slab, a window, a slice, a camera, lighting,
    // a moved transfer function, a hidden title.
    for (int z = 0; z < 32; ++z)
        for (int y = 0; y < 64; ++y)
            std::fill_n(static_cast<unsigned char*>(a->mask->GetScalarPointer(32, y, z)), 32, 0);
    view.GetView3D()->UpdateMask();
    axial->SetSlabMode(1);
    axial->SetSlabThickness(4.0);
    axial->SetCurSliceNum(axial->GetCurSliceNum() + 3);
    coronal->ViewWiCcChanged(600, 120);
    sagittal->SetCurSliceNum(20);
    a->camera()->Azimuth(35);
    a->camera()->Elevation(20);
    render->SetSpecular(0.6);
    render->MoveTransferFunctionCenter(80.0);
    sagittal->SetShowTitle(false);
    render->updateVTK();
    QApplication::processEvents();
    (void)grab(*view.GetView3D()); // rendered: the clipping range follows the camera
    for (int mode = 0; mode < 3; ++mode)
        (void)view.GetMPRView(mode)->grab(); // painted: the regions have their texts

    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.bm"));
    ASSERT_TRUE(view.SaveBookMark(first));

    // A fresh container on a volume of the same series and size.
    auto b = makeScene(makeCtPhantom(), "1.2.826.0.1.3680043.2.1125.1");
    ASSERT_TRUE(b->view->ReadBookMark(first));
    QApplication::processEvents();
    (void)grab(*b->view->GetView3D());
    for (int mode = 0; mode < 3; ++mode)
        (void)b->view->GetMPRView(mode)->grab();
    const QString second = dir.filePath(QStringLiteral("second.bm"));
    ASSERT_TRUE(b->view->SaveBookMark(second));
    EXPECT_EQ(readAll(first), readAll(second));

    MainView& restored = *b->view;
    EXPECT_EQ(restored.GetCompletedAnns().size(), 9);
    EXPECT_EQ(restored.GetMPRView(0)->GetSlabMode(), 1);
    EXPECT_DOUBLE_EQ(restored.GetMPRView(0)->GetSlabThickness(), 4.0);
    EXPECT_EQ(restored.GetMPRView(0)->GetCurSliceNum(), axial->GetCurSliceNum());
    EXPECT_EQ(restored.GetMPRView(2)->GetCurSliceNum(), 20);
    EXPECT_DOUBLE_EQ(restored.GetMPRView(1)->GetWindowWidth(), 600.0);
    EXPECT_FALSE(restored.GetMPRView(2)->IsShowTitle());
    EXPECT_DOUBLE_EQ(b->render()->GetSpecular(), 0.6);
    EXPECT_EQ(std::memcmp(b->mask->GetScalarPointer(), a->mask->GetScalarPointer(), 64 * 64 * 64), 0);
    double pa[3], pb[3];
    a->camera()->GetPosition(pa);
    b->camera()->GetPosition(pb);
    EXPECT_LT(distance3(pa, pb), 1e-9);
    EXPECT_EQ(opacityXs(b->render()->GetMainTransferFunction()), opacityXs(render->GetMainTransferFunction()));
    // Restored annotations sit in their views under the record's number and answer their menu.
    DrawObjManager* manager = restored.GetView3D()->GetAnnObjManager();
    ASSERT_GE(manager->GetDrawObjectCount(), 1);
    View3DAnnArrowWithText* arrow3d = nullptr;
    for (View3DAnnotationBase* annotation : restored.GetCompletedAnns())
        if (annotation->GetVisualObject() == restored.GetView3D() && dynamic_cast<View3DAnnArrowWithText*>(annotation))
            arrow3d = dynamic_cast<View3DAnnArrowWithText*>(annotation);
    ASSERT_NE(arrow3d, nullptr);
    EXPECT_EQ(arrow3d->GetDrawText(), QStringLiteral("body"));
    EXPECT_EQ(arrow3d->GetState(), 2);
    QPointF tip;
    EXPECT_TRUE(arrow3d->TipWindow(tip));

    // A picture of the restored views, looked at.
    QImage picture(restored.size(), QImage::Format_RGB32);
    picture.fill(Qt::black);
    {
        QPainter painter(&picture);
        for (int mode = 0; mode < 3; ++mode) {
            MPRView* mpr = restored.GetMPRView(mode);
            painter.drawImage(mpr->geometry().topLeft(), mpr->grab().toImage());
        }
        painter.drawImage(restored.GetView3D()->geometry().topLeft(), grab(*restored.GetView3D()));
    }
    const QString artefacts = QStringLiteral(ZEROVA_ARTEFACT_DIR);
    QDir().mkpath(artefacts);
    picture.save(artefacts + QStringLiteral("/bookmark_restored.png"));

    // Deleting a restored annotation from its menu works like any other.
    const QPointer<View3DAnnotationBase> watch(arrow3d);
    arrow3d->DeleteAnnObj();
    anntest::flushDeletions();
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(restored.GetCompletedAnns().size(), 8);
}

TEST(BookMark, RefusedFilesChangeNothing)
{
    auto s = makeScene(makeCtPhantom(), "1.2.3");
    placeLength(*s->view, s->view->GetMPRView(0), {8.5, 32.5}, {56.5, 32.5});
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.bm"));
    ASSERT_TRUE(s->view->SaveBookMark(good));
    const QByteArray bytes = readAll(good);
    s->view->SetShowOneView(2);
    s->render()->SetSpecular(0.33);
    const Snapshot before = snapshot(*s);

    // Missing file, and every truncation of a good one.
    EXPECT_FALSE(s->view->ReadBookMark(dir.filePath(QStringLiteral("missing.bm"))));
    const QString cut = dir.filePath(QStringLiteral("cut.bm"));
    for (qsizetype size = 0; size < bytes.size(); ++size) {
        ASSERT_TRUE(writeAll(cut, bytes.left(size)));
        ASSERT_FALSE(s->view->ReadBookMark(cut)) << "truncated at " << size;
    }
    EXPECT_TRUE(snapshot(*s) == before);

    // Counts and lengths no file could hold.
    const qsizetype countAt = annotationCountOffset(bytes, s->view->GetViewNum());
    const qsizetype colourAt = 4 + 5 + 12 + 4 + i32At(bytes, 4 + 5 + 12) * 36 + 1 + 36 + 104;
    const struct {
        const char* what;
        qsizetype offset;
        qint32 value;
    } hostile[] = {
        {"layout count", 4 + 5 + 12, 0x7fffffff},
        {"negative layout count", 4 + 5 + 12, -3},
        {"colour points", colourAt, 0x40000000},
        // More points than a preset or the curve editors hold, though the file has their bytes.
        {"colour points beyond the bound", colourAt, kMaxTransferPoints + 1},
        {"opacity points beyond the bound", colourAt + 4 + i32At(bytes, colourAt) * 32, kMaxTransferPoints + 1},
        {"annotation count", countAt, 0x7fffffff},
        {"series UID length", 0, 0x7fffffff},
        {"records past the end", countAt, 2}, // a second record that is not there
    };
    const QString bad = dir.filePath(QStringLiteral("bad.bm"));
    for (const auto& h : hostile) {
        QByteArray damaged = bytes;
        putI32(damaged, h.offset, h.value);
        ASSERT_TRUE(writeAll(bad, damaged));
        EXPECT_FALSE(s->view->ReadBookMark(bad)) << h.what;
        EXPECT_TRUE(snapshot(*s) == before) << h.what;
    }

    // Another series, or other dimensions: refused; an empty UID on either side matches.
    auto other = makeScene(makeCtPhantom(), "9.9.9");
    EXPECT_FALSE(other->view->ReadBookMark(good));
    auto anonymous = makeScene(makeCtPhantom());
    EXPECT_TRUE(anonymous->view->ReadBookMark(good));
    EXPECT_EQ(anonymous->view->GetCompletedAnns().size(), 1);
    auto shorter = makeScene(blank(64, 64, 63));
    placeLength(*shorter->view, shorter->view->GetMPRView(1), {8.5, 32.5}, {56.5, 32.5});
    const Snapshot shorterBefore = snapshot(*shorter);
    EXPECT_FALSE(shorter->view->ReadBookMark(good));
    EXPECT_TRUE(snapshot(*shorter) == shorterBefore);
}

TEST(BookMark, DroppedRecordsAreNumberedAndAMaskWithoutClipMaskIsSkipped)
{
    auto s = makeScene(makeCtPhantom());
    placeLength(*s->view, s->view->GetMPRView(0), {8.5, 32.5}, {56.5, 32.5});
    static_cast<unsigned char*>(s->mask->GetScalarPointer(1, 2, 3))[0] = 0;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("one.bm"));
    ASSERT_TRUE(s->view->SaveBookMark(path));
    QByteArray bytes = readAll(path);
    const qsizetype countAt = annotationCountOffset(bytes, s->view->GetViewNum());
    ASSERT_EQ(i32At(bytes, countAt), 1);
    // Records 0 … 11 are dropped (kind names of 0, 1001 bytes; an unknown kind at the end is
    // not possible without misreading, so those two suffice); record 12 is the length.
    QByteArray records;
    for (int k = 0; k < 12; ++k)
        records += le32(1) + le32(k % 2 ? 0 : 1001);
    records += bytes.mid(countAt + 4);
    QByteArray rebuilt = bytes.left(countAt) + le32(13) + records;
    ASSERT_TRUE(writeAll(path, rebuilt));

    // Read by a container without a clip mask: the mask bytes are skipped, the rest reads right.
    auto plain = makeScene(makeCtPhantom(), nullptr, false);
    ASSERT_EQ(plain->view->GetView3D()->GetMask(), nullptr);
    ASSERT_TRUE(plain->view->ReadBookMark(path));
    ASSERT_EQ(plain->view->GetCompletedAnns().size(), 1);
    auto* length = dynamic_cast<View3DAnnMeasuringlength*>(plain->view->GetCompletedAnns().first());
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->GetState(), 2);
    EXPECT_EQ(plain->view->GetMPRView(0)->GetAnnObjManager()->FindDrawObject(QStringLiteral("BookMarkAnn_12")), length);
    // A record naming no view (a negative index) is dropped.
    putI32(rebuilt, countAt + 4 + 12 * 8, -1);
    ASSERT_TRUE(writeAll(path, rebuilt));
    ASSERT_TRUE(plain->view->ReadBookMark(path));
    EXPECT_TRUE(plain->view->GetCompletedAnns().isEmpty());
}

TEST(BookMark, AFailedSaveKeepsTheOldFile)
{
    auto s = makeScene(makeCtPhantom());
    static_cast<unsigned char*>(s->mask->GetScalarPointer())[0] = 0; // 256 KiB of mask to write
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kept.bm"));
    ASSERT_TRUE(writeAll(path, QByteArray("the old bookmark")));

    // Files of this process may not grow past 64 KiB for the save.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool saved = s->view->SaveBookMark(path);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(saved);
    EXPECT_EQ(readAll(path), QByteArray("the old bookmark"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("kept.bm")});

    // Without a volume there is nothing to save or read.
    MainView empty;
    empty.CreateStandardView();
    EXPECT_FALSE(empty.SaveBookMark(dir.filePath(QStringLiteral("none.bm"))));
    EXPECT_FALSE(empty.ReadBookMark(path));
}

// ---- damaged and hostile bookmarks, each read in a child with a time limit -------------------

#include "TestSupport.h"

#include <QRandomGenerator>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <sys/stat.h>

namespace {

constexpr const char* kHostileUid = "1.2.3";

void putF32(QByteArray& bytes, qsizetype offset, float value)
{
    quint32 raw = 0;
    std::memcpy(&raw, &value, sizeof raw);
    qToLittleEndian(raw, bytes.data() + offset);
}

// Offset of the lighting (specular, specular power, diffuse, ambient), followed by the sample
// distance (a float) and the camera's 13 doubles.
qsizetype lightingOffset(const QByteArray& bytes)
{
    const qsizetype dimsAt = 4 + qMax(0, i32At(bytes, 0));
    qsizetype at = dimsAt + 12;
    at += 4 + qsizetype(i32At(bytes, at)) * 36;
    const bool mask = bytes.at(at) != 0;
    at += 1;
    if (mask)
        at += qsizetype(i32At(bytes, dimsAt)) * i32At(bytes, dimsAt + 4) * i32At(bytes, dimsAt + 8);
    return at;
}

// Offset of layout entry 0 (view index, then x, y, width, height).
qsizetype layoutEntryOffset(const QByteArray& bytes)
{
    return 4 + qMax(0, i32At(bytes, 0)) + 12 + 4;
}

} // namespace

// Reads the bookmark args[0] into a fresh container of the hostile tests' series (the state set
// beforehand differs from the file's), draws one 3D frame (with the CPU ray caster on its render
// thread when args[2] is "cpu", as on a machine without a graphics card), and saves the state
// again to args[1] when that is not empty. Prints what it saw; the exit code says what happened: 0 refused with a reason and
// nothing changed, 1 read, 2 refused without a reason, 3 refused but the state changed, 4 the
// frame did not come.
ZEROVA_TEST_CHILD(bookmark_read)
{
    const bool cpu = args.value(2) == QLatin1String("cpu");
    if (cpu)
        VolumeRendererChoice::setProcessPreference(VolumeRendererChoice::PreferCpu);
    auto s = makeScene(makeCtPhantom(), kHostileUid);
    if (cpu && s->render()->volumeRenderer() != VolumeRendererChoice::CpuRayCast)
        return 6;
    s->view->SetShowOneView(2);
    s->render()->SetSpecular(0.33);
    const Snapshot before = snapshot(*s);
    QString why;
    const bool read = s->view->ReadBookMark(args.value(0), &why);
    QApplication::processEvents();
    if (cpu) {
        s->render()->repaint();
        if (!s->render()->waitForCurrentFrame(60000)) {
            std::printf("no frame\n");
            std::fflush(stdout);
            return 4;
        }
    }
    const QImage frame = cpu ? s->render()->lastFrame().convertToFormat(QImage::Format_RGB32) : grab(*s->view->GetView3D());
    double ww = s->view->GetMPRView(0)->GetWindowWidth();
    std::printf("%s why=[%s] sample=%g specular=%g power=%g annotations=%d shown=%lld bright=%d ww=%g\n",
                read ? "read" : "refused", why.toUtf8().constData(), double(s->render()->GetSampleDistance()),
                s->render()->GetSpecular(), s->render()->GetSpecularPower(), int(s->view->GetCompletedAnns().size()),
                qlonglong(s->view->GetShownViews().size()), brightPixels(frame), ww);
    std::fflush(stdout);
    if (frame.isNull())
        return 4;
    if (read) {
        if (!args.value(1).isEmpty() && !s->view->SaveBookMark(args.value(1)))
            return 5;
        return 1;
    }
    if (why.isEmpty())
        return 2;
    return snapshot(*s) == before ? 0 : 3;
}

TEST(BookMarkHostile, DamagedValuesAreRefusedOrHeldAndNoFrameHangs)
{
    auto s = makeScene(makeCtPhantom(), kHostileUid);
    placeLength(*s->view, s->view->GetMPRView(0), {8.5, 32.5}, {56.5, 32.5});
    QTemporaryDir dir;
    const QString goodPath = dir.filePath(QStringLiteral("good.bm"));
    ASSERT_TRUE(s->view->SaveBookMark(goodPath));
    const QByteArray good = readAll(goodPath);
    const qsizetype light = lightingOffset(good);
    const qsizetype sample = light + 32;
    const qsizetype camera = light + 36;
    const qsizetype entry = layoutEntryOffset(good);
    const qsizetype countAt = annotationCountOffset(good, s->view->GetViewNum());
    const qsizetype mpr0 = countAt - 4 - qMin(4, s->view->GetViewNum()) - 3 * 160;
    ASSERT_EQ(i32At(good, countAt), 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    using Edit = std::function<void(QByteArray&)>;
    auto f64 = [](qsizetype at, double value) -> Edit { return [=](QByteArray& b) { putF64(b, at, value); }; };
    auto sampleDistance = [sample](float value) -> Edit { return [=](QByteArray& b) { putF32(b, sample, value); }; };
    // Camera doubles: position 0-2, focal point 3-5, view-up 6-8, angle 9, clipping 10-11, scale 12.
    auto cam = [camera](int k) { return camera + 8 * k; };
    const Edit onFocalPoint = [&](QByteArray& b) {
        for (int k = 0; k < 3; ++k)
            putF64(b, cam(k), f64At(b, cam(3 + k)));
    };
    const Edit zeroViewUp = [&](QByteArray& b) {
        for (int k = 6; k < 9; ++k)
            putF64(b, cam(k), 0.0);
    };
    const Edit viewUpAlongProjection = [&](QByteArray& b) {
        for (int k = 0; k < 3; ++k)
            putF64(b, cam(6 + k), f64At(b, cam(3 + k)) - f64At(b, cam(k)));
    };
    const Edit emptyClipping = [&](QByteArray& b) { putF64(b, cam(11), f64At(b, cam(10))); };
    const Edit manyEntries = [&](QByteArray& b) {
        const int entries = i32At(b, entry - 4);
        QByteArray more;
        for (int i = entries; i < 20000; ++i)
            more += b.mid(entry, 36);
        putI32(b, entry - 4, 20000);
        b.insert(entry + qsizetype(entries) * 36, more);
    };
    QByteArray random(4096, '\0');
    QRandomGenerator generator(68);
    for (char& c : random)
        c = char(generator.generate());

    enum Outcome { Refused = 0, Read = 1 };
    struct Case
    {
        const char* name;
        Edit edit;
        Outcome outcome;
        const char* expect = nullptr; // a fragment of the child's line
    };
    const std::vector<Case> cases = {
        {"sample distance 0", sampleDistance(0.0f), Refused, "sample distance"},
        {"sample distance NaN", sampleDistance(std::numeric_limits<float>::quiet_NaN()), Refused, "sample distance"},
        {"sample distance -1", sampleDistance(-1.0f), Refused, "sample distance"},
        {"sample distance +Inf", sampleDistance(std::numeric_limits<float>::infinity()), Refused, "sample distance"},
        {"sample distance 1e-4 held to 0.1", sampleDistance(1e-4f), Read, "sample=0.1 "},
        {"sample distance 1e30 held to 16", sampleDistance(1e30f), Read, "sample=16 "},
        {"specular NaN", f64(light, nan), Refused, "lighting"},
        {"specular power +Inf", f64(light + 8, inf), Refused, "lighting"},
        {"diffuse -Inf", f64(light + 16, -inf), Refused, "lighting"},
        {"ambient NaN", f64(light + 24, nan), Refused, "lighting"},
        {"specular 1e308 held to 1", f64(light, 1e308), Read, "specular=1 "},
        {"specular power 1e308 held to 256", f64(light + 8, 1e308), Read, "power=256 "},
        {"camera on its focal point", onFocalPoint, Refused, "camera"},
        {"camera view-up zero", zeroViewUp, Refused, "camera"},
        {"camera view-up along the projection", viewUpAlongProjection, Refused, "camera"},
        {"camera view angle 0", f64(cam(9), 0.0), Refused, "view angle"},
        {"camera view angle 180", f64(cam(9), 180.0), Refused, "view angle"},
        {"camera clipping range empty", emptyClipping, Refused, "clipping range"},
        {"camera parallel scale -1", f64(cam(12), -1.0), Refused, "parallel scale"},
        {"layout width 1e308", f64(entry + 4 + 16, 1e308), Refused, "layout entry 0"},
        {"layout x negative", f64(entry + 4, -0.5), Refused, "layout entry 0"},
        {"layout width zero", f64(entry + 4 + 16, 0.0), Refused, "layout entry 0"},
        {"layout height negative", f64(entry + 4 + 24, -0.5), Refused, "layout entry 0"},
        {"20,000 layout entries", manyEntries, Refused, "20000 layout entries"},
        {"annotation on view 9999 left out", [&](QByteArray& b) { putI32(b, countAt + 4, 9999); }, Read,
         "annotations=0 "},
        {"MPR window width NaN", f64(mpr0 + 128, nan), Refused, "window of MPR view 0"},
        {"MPR window centre -Inf", f64(mpr0 + 136, -inf), Refused, "window of MPR view 0"},
        {"MPR window width 1e300 held", f64(mpr0 + 128, 1e300), Read, "ww=1e+09"},
        {"random bytes", [&](QByteArray& b) { b = random; }, Refused},
        {"the good file", [](QByteArray&) {}, Read, "annotations=1 "},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = good;
        c.edit(bytes);
        const QString path = dir.filePath(QStringLiteral("case%1.bm").arg(n++));
        ASSERT_TRUE(writeAll(path, bytes));
        const auto result = zerova::test::runChild(QStringLiteral("bookmark_read"), {path}, {}, 90000);
        EXPECT_EQ(result.exitCode, int(c.outcome)) << result.stdOut.constData() << result.stdErr.right(2000).constData();
        if (c.expect)
            EXPECT_TRUE(result.stdOut.contains(c.expect)) << result.stdOut.constData();
        if (c.outcome == Read) // the view shows the volume, not a blank picture
            EXPECT_FALSE(result.stdOut.contains(" bright=0 ")) << result.stdOut.constData();
        // The CPU ray caster's frame comes too (with a distance of 1e-4 applied unheld it never did).
        if (QByteArray(c.name).startsWith("sample distance")) {
            const auto cpu = zerova::test::runChild(QStringLiteral("bookmark_read"), {path, QString(), QStringLiteral("cpu")},
                                                    {}, 90000);
            EXPECT_EQ(cpu.exitCode, int(c.outcome)) << "CPU ray caster: " << cpu.stdOut.constData();
        }
    }
}

TEST(BookMarkHostile, AFifoIsRefusedWithoutBlockingAndAGoodFileRoundTrips)
{
    auto s = makeScene(makeCtPhantom(), kHostileUid);
    placeLength(*s->view, s->view->GetMPRView(0), {8.5, 32.5}, {56.5, 32.5});
    s->render()->SetSpecular(0.6);
    s->camera()->Azimuth(30);
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.bm"));
    ASSERT_TRUE(s->view->SaveBookMark(good));

    const QString fifo = dir.filePath(QStringLiteral("pipe.bm"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto refused = zerova::test::runChild(QStringLiteral("bookmark_read"), {fifo}, {}, 60000);
    EXPECT_EQ(refused.exitCode, 0) << refused.stdOut.constData();
    EXPECT_TRUE(refused.stdOut.contains("not a regular file")) << refused.stdOut.constData();

    // Read by a fresh container and saved again: the same bytes.
    const QString again = dir.filePath(QStringLiteral("again.bm"));
    const auto read = zerova::test::runChild(QStringLiteral("bookmark_read"), {good, again}, {}, 60000);
    ASSERT_EQ(read.exitCode, 1) << read.stdOut.constData();
    EXPECT_TRUE(read.stdOut.contains("specular=0.6 ")) << read.stdOut.constData();
    EXPECT_TRUE(read.stdOut.contains("annotations=1 ")) << read.stdOut.constData();
    EXPECT_EQ(readAll(again), readAll(good));
}
