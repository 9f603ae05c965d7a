// The first slice of a new volume made ahead on another thread and handed to InitMPR: the view
// shows exactly what it shows when it extracts and windows the slice itself, over volumes of
// any orientation, with the previous volume's window or a new one, and pages on from it alike.
// A slice made for another plane, slab or window is not taken (or only its samples); slices of
// one volume made on several threads at once are the ones made one by one.
#include "MprTestVolumes.h"

#include "view3d/MPRView.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

using namespace mprtest;

namespace {

// Everything the view shows and keeps of its slice.
void expectSameShown(MPRView& view, MPRView& reference, const std::string& where)
{
    SCOPED_TRACE(where);
    ASSERT_EQ(view.GetWidth(), reference.GetWidth());
    ASSERT_EQ(view.GetHeight(), reference.GetHeight());
    EXPECT_EQ(view.GetCurSliceNum(), reference.GetCurSliceNum());
    EXPECT_EQ(view.GetMaxSliceNum(), reference.GetMaxSliceNum());
    EXPECT_EQ(view.GetWindowWidth(), reference.GetWindowWidth());
    EXPECT_EQ(view.GetWindowCenter(), reference.GetWindowCenter());
    EXPECT_EQ(view.GetPixelSpacingX(), reference.GetPixelSpacingX());
    EXPECT_EQ(view.GetPixelSpacingY(), reference.GetPixelSpacingY());
    double a[16], b[16];
    view.Getmv(a);
    reference.Getmv(b);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(a[i], b[i]) << "matrix element " << i;
    double ca[4][3], cb[4][3];
    view.GetCorner(ca);
    reference.GetCorner(cb);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ca[c][i], cb[c][i]) << "corner " << c;
    const std::size_t count = std::size_t(view.GetWidth()) * std::size_t(view.GetHeight());
    ASSERT_NE(view.GetLastSliceBuffer(), nullptr);
    ASSERT_NE(reference.GetLastSliceBuffer(), nullptr);
    EXPECT_EQ(std::memcmp(view.GetLastSliceBuffer(), reference.GetLastSliceBuffer(), count * sizeof(short)), 0)
        << "samples differ";
    const QImage shown = view.GetPicture().toImage();
    EXPECT_FALSE(shown.isNull());
    EXPECT_TRUE(shown == reference.GetPicture().toImage()) << "pictures differ";
    ASSERT_NE(view.GetQImage(), nullptr);
    EXPECT_TRUE(*view.GetQImage() == *reference.GetQImage()) << "RGB pictures differ";
}

struct FirstSliceCase
{
    const char* name;
    const Grid& (*grid)();
    int slabMode;          // of both views
    double slabThickness;
    bool followsWindow;    // both views take window changes
    int preparedSlabMode;  // the slab the slice was made with
    bool taken;            // the made slice fits the view
};

// Printed by name: the record has padding, which a byte dump would read uninitialised.
void PrintTo(const FirstSliceCase& test, std::ostream* out)
{
    *out << test.name;
}

class MprFirstSliceCases : public ::testing::TestWithParam<FirstSliceCase>
{
};

TEST_P(MprFirstSliceCases, ShowsWhatTheViewExtractsAndWindowsItself)
{
    const FirstSliceCase& c = GetParam();
    const auto previous = makeVolume(identityGrid(), ramp);
    const auto volume = makeVolume(c.grid(), ramp);
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE("plane mode " + std::to_string(mode));
        MPRView view{MPRView::PlaneMode(mode)};
        MPRView reference{MPRView::PlaneMode(mode)};
        for (MPRView* v : {&view, &reference}) {
            v->resize(300, 260);
            v->SetSlabMode(c.slabMode);
            v->SetSlabThickness(c.slabThickness);
            v->SetLinkWiCcChanged(c.followsWindow);
            // The previous series, with its window.
            ASSERT_TRUE(v->InitMPR(previous));
            v->ViewWiCcChanged(400, 40);
        }
        // What the 3D page did before the slice was made ahead: extract, reset, new window.
        ASSERT_TRUE(reference.InitMPR(volume));
        reference.ResetView();
        reference.ViewWiCcChanged(1500, 300);

        // Made on another thread with the window the view ends with.
        const double width = c.followsWindow ? 1500.0 : 400.0;
        const double center = c.followsWindow ? 300.0 : 40.0;
        MprFirstSlice prepared;
        bool made = false;
        std::thread maker([&] {
            made = MPRView::PrepareFirstSlice(mode, volume, c.preparedSlabMode, c.slabThickness, width, center,
                                              prepared);
        });
        maker.join();
        ASSERT_TRUE(made);
        ASSERT_NE(prepared.pixels, nullptr);
        ASSERT_FALSE(prepared.picture.isNull());
        const short* madePixels = prepared.pixels.get();
        const qint64 madePicture = prepared.picture.cacheKey();
        ASSERT_TRUE(view.InitMPR(volume, 1500, 300, &prepared));
        view.ResetView();
        view.ViewWiCcChanged(1500, 300);
        EXPECT_EQ(view.GetLastSliceBuffer() == madePixels, c.taken) << "samples taken";
        EXPECT_EQ(prepared.picture.cacheKey() != madePicture, c.taken) << "picture taken";
        expectSameShown(view, reference, "after the hand-over");
        if (c.taken) {
            // What the view gave back holds the previous slice's buffers, which the next slice
            // made in it writes again.
            EXPECT_EQ(prepared.volume, nullptr);
            const short* spare = prepared.pixels.get();
            ASSERT_NE(spare, nullptr);
            ASSERT_TRUE(MPRView::PrepareFirstSlice(mode, previous, 0, 1.0, width, center, prepared));
            EXPECT_EQ(prepared.pixels.get(), spare);
            EXPECT_EQ(prepared.volume, previous.GetPointer());
        }

        // Paging on right after it, both ways.
        for (int step : {1, -2}) {
            view.SetCurSliceNum(view.GetCurSliceNum() + step);
            reference.SetCurSliceNum(reference.GetCurSliceNum() + step);
            expectSameShown(view, reference, "paged by " + std::to_string(step));
        }
        // And a window change after it.
        view.ViewWiCcChanged(80, 35);
        reference.ViewWiCcChanged(80, 35);
        expectSameShown(view, reference, "window changed");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, MprFirstSliceCases,
    ::testing::Values(FirstSliceCase{"axial", &identityGrid, 0, 1.0, true, 0, true},
                      FirstSliceCase{"tilted", &tiltedGrid, 0, 1.0, true, 0, true},
                      FirstSliceCase{"sagittal", &sagittalGrid, 0, 1.0, true, 0, true},
                      FirstSliceCase{"anisotropic", &anisotropicGrid, 0, 1.0, true, 0, true},
                      FirstSliceCase{"slab", &sagittalGrid, 1, 5.0, true, 1, true},
                      FirstSliceCase{"window kept", &tiltedGrid, 0, 1.0, false, 0, true},
                      FirstSliceCase{"slab set since", &identityGrid, 3, 4.0, true, 0, false}),
    [](const ::testing::TestParamInfo<FirstSliceCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

// A slice made ahead for another volume, or for this one before it changed, is not taken; a
// picture windowed with another window than the view's is not shown, but its samples are.
TEST(MprFirstSlice, IsTakenOnlyForItsVolumeAsItStandsAndItsPictureOnlyForItsWindow)
{
    const auto volume = makeVolume(sagittalGrid(), ramp);
    const auto other = makeVolume(sagittalGrid(), ramp);
    MPRView reference(MPRView::Coronal);
    ASSERT_TRUE(reference.InitMPR(volume));
    reference.ViewWiCcChanged(1500, 300);

    // The volume it was made of, the window it was windowed with, whether the volume changed
    // since, and whether its samples are taken.
    struct Case
    {
        const char* name;
        vtkImageData* madeOf;
        int width, center;
        bool changedSince;
        bool samplesTaken;
    };
    const Case cases[] = {{"made for another volume", other, 1500, 300, false, false},
                          {"volume changed since", volume, 1500, 300, true, false},
                          {"windowed with another window", volume, 400, 40, false, true}};
    for (const Case& c : cases) {
        MprFirstSlice prepared;
        ASSERT_TRUE(MPRView::PrepareFirstSlice(MPRView::Coronal, c.madeOf, 0, 1.0, c.width, c.center, prepared));
        if (c.changedSince) {
            prepared.pixels[0] = 12345; // what the volume held before it changed
            volume->Modified();
        }
        const short* madePixels = prepared.pixels.get();
        const qint64 madePicture = prepared.picture.cacheKey();
        MPRView view(MPRView::Coronal);
        ASSERT_TRUE(view.InitMPR(volume, 1500, 300, &prepared));
        EXPECT_EQ(view.GetLastSliceBuffer() == madePixels, c.samplesTaken) << c.name;
        EXPECT_EQ(prepared.picture.cacheKey(), madePicture) << c.name << ": the picture is not shown";
        expectSameShown(view, reference, c.name);
    }

    // Nothing is made of a volume InitMPR refuses.
    MprFirstSlice none;
    EXPECT_FALSE(MPRView::PrepareFirstSlice(MPRView::Axial, nullptr, 0, 1.0, 400, 40, none));
    EXPECT_FALSE(MPRView::PrepareFirstSlice(MPRView::Axial, vtkSmartPointer<vtkImageData>::New(), 0, 1.0, 400, 40,
                                            none));
    EXPECT_EQ(none.pixels, nullptr);
}

} // namespace

namespace {

// The 3D page makes the three views' first slices of a volume on three threads at once; on a
// tilted volume they are resliced (the filter connects itself to the volume).
TEST(MprFirstSlice, SlicesOfOneVolumeMadeOnThreeThreadsAtOnceAreTheOnesMadeOneByOne)
{
    const auto volume = makeVolume(tiltedGrid(), ramp);
    MprFirstSlice alone[3];
    for (int mode = 0; mode < 3; ++mode)
        ASSERT_TRUE(MPRView::PrepareFirstSlice(mode, volume, 0, 1.0, 400, 40, alone[mode]));
    for (int round = 0; round < 20; ++round) {
        MprFirstSlice together[3];
        bool made[3] = {false, false, false};
        std::thread threads[3];
        for (int mode = 0; mode < 3; ++mode)
            threads[mode] = std::thread([&, mode] {
                made[mode] = MPRView::PrepareFirstSlice(mode, volume, 0, 1.0, 400, 40, together[mode]);
            });
        for (std::thread& thread : threads)
            thread.join();
        for (int mode = 0; mode < 3; ++mode) {
            ASSERT_TRUE(made[mode]) << mode;
            ASSERT_EQ(together[mode].pixelCount, alone[mode].pixelCount);
            EXPECT_TRUE(std::equal(together[mode].pixels.get(), together[mode].pixels.get() + alone[mode].pixelCount,
                                   alone[mode].pixels.get()))
                << "plane mode " << mode << ", round " << round;
            EXPECT_TRUE(together[mode].picture == alone[mode].picture) << "plane mode " << mode;
        }
    }
}

} // namespace
