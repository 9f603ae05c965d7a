// The slice view's rendering and display state, checked on offscreen renders of small images.
#include "View2DFixtures.h"

#include "view2d/Draw2DTextObj.h"
#include "view2d/ImageMenuManager.h"
#include "view2d/SlicerView.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace zerova::test;

namespace {

// The coordinates are pixels of the rendered image, not of the widget. Without a rendered image
// the result is an invalid colour, whose channels read 0 like black, so tests first assert that
// the slice was shown.
QColor renderedAt(const SlicerView& view, int x, int y)
{
    const QImage* image = view.GetRenderedImage();
    return image ? QColor(image->pixel(x, y)) : QColor();
}

// A coloured pixel fails the running test here, yet the red channel is still returned and the test
// goes on.
int greyAt(const SlicerView& view, int x, int y)
{
    const QColor c = renderedAt(view, x, y);
    EXPECT_EQ(c.red(), c.green());
    EXPECT_EQ(c.green(), c.blue());
    return c.red();
}

// A CT slice of one row: -1000, -160, 40, 240, 3000, 239, -161, 0, with a 400/40 window.
SliceSpec ctRow()
{
    // The window of width 400 around 40 runs from -160 to 240. The row holds both limits, their
    // neighbours -161 and 239, the middle, and values far beyond either end.
    SliceSpec spec = ctSpec(1, 8, {-1000, -160, 40, 240, 3000, 239, -161, 0});
    spec.text(0x00281050, "40").text(0x00281051, "400");
    return spec;
}

// One row of 8-bit RGB pixels: red, green and blue of each pixel in turn.
SliceSpec rgbRow(std::vector<std::int64_t> samples)
{
    SliceSpec spec;
    spec.rows = 1;
    // The column count has to be taken before samples is moved from below. The list must hold
    // three values per pixel.
    spec.columns = int(samples.size() / 3);
    spec.bitsAllocated = 8;
    spec.isSigned = false;
    spec.samplesPerPixel = 3;
    spec.photometric = "RGB";
    spec.samples = std::move(samples);
    return spec;
}

// The raw pointers from add() stay usable as long as the slicer exists. Tests declare the stack
// before the view, so the view is destroyed first and does not outlive its images.
struct Stack {
    std::unique_ptr<DBSlicer> slicer = std::make_unique<DBSlicer>();
    DBDataset* add(const SliceSpec& spec)
    {
        DBDataset* d = makeSlice(spec);
        slicer->AddSlicer(d);
        return d;
    }
};

// Sizes the view to 100 × 100 and shows the stack's first slice; the result of InitSlicer.
bool showFirst(SlicerView& view, Stack& stack)
{
    // The size is set first because showing the slice fits the image into the view's current width
    // and height.
    view.resize(100, 100);
    return view.InitSlicer(stack.slicer.get(), 0);
}

} // namespace

TEST(SlicerViewRender, CtWindowMapsBlackMiddleAndWhite)
{
    Stack stack;
    stack.add(ctRow());
    SlicerView view;
    view.resize(200, 100);
    ASSERT_TRUE(view.InitSlicer(stack.slicer.get(), 0));
    EXPECT_DOUBLE_EQ(view.GetWindowWidth(), 400.0);
    EXPECT_DOUBLE_EQ(view.GetWindowCenter(), 40.0);
    // Grey is (value + 160) / 400 × 255, cut to 0..255 and truncated: 40 gives 127.5 and so 127,
    // 239 gives 254, and 0 gives 102.
    const int expected[] = {0, 0, 127, 255, 255, 254, 0, 102};
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(greyAt(view, x, 0), expected[x]) << x;
    EXPECT_EQ(int(view.GetWCPixValue(40)), 127);
    // Showing a slice also hands its dataset to the text object, which the view keeps registered
    // under the name "DcmTextObj".
    EXPECT_EQ(view.GetTextObj()->dataset, stack.slicer->GetSlicer(0));
    EXPECT_EQ(view.GetDrawObjManager()->FindDrawObject(QStringLiteral("DcmTextObj")), view.GetTextObj());
}

TEST(SlicerViewRender, MonochromeOneIsInvertedUnlessTheViewInvertsToo)
{
    SliceSpec spec = ctRow();
    spec.photometric = "MONOCHROME1";
    Stack stack;
    stack.add(spec);
    SlicerView view;
    ASSERT_TRUE(showFirst(view, stack));
    // Inversion is 255 minus the windowed grey, so the middle value becomes 128, not 127.
    EXPECT_EQ(greyAt(view, 1, 0), 255);
    EXPECT_EQ(greyAt(view, 2, 0), 128);
    EXPECT_EQ(greyAt(view, 3, 0), 0);
    view.SetInversion(true);
    EXPECT_EQ(greyAt(view, 3, 0), 0); // stored only; nothing re-rendered yet
    // The re-render applies the image's inversion and the view's together. They cancel out, and
    // the middle is 127 again.
    view.UpdataImage();
    EXPECT_EQ(greyAt(view, 1, 0), 0);
    EXPECT_EQ(greyAt(view, 2, 0), 127);
    EXPECT_EQ(greyAt(view, 3, 0), 255);
}

TEST(SlicerViewRender, ColourTableFollowsTheWindowAndInversionFollowsTheColours)
{
    Stack stack;
    DBDataset* image = stack.add(ctRow());
    SlicerView view;
    ASSERT_TRUE(showFirst(view, stack));
    view.SetColorLUT(ColorLUT::HotIron);
    const ColorLUT hot = ColorLUT::getLUT(ColorLUT::HotIron);
    // The table is looked up with the windowed grey, so the value 40 takes entry 127 and 240 takes
    // entry 255.
    EXPECT_EQ(renderedAt(view, 2, 0), hot.mapColor(127));
    EXPECT_EQ(renderedAt(view, 3, 0), hot.mapColor(255));
    EXPECT_FALSE(image->hasLutType); // the view alone does not record the choice

    view.SetInversion(true);
    view.UpdataImage(); // takes the image's own (absent) choices again: grey
    EXPECT_EQ(view.m_colorLUT, ColorLUT::Grayscale);
    // The table has to be set again because UpdataImage went back to grey.
    view.SetColorLUT(ColorLUT::HotIron);
    const QColor c = hot.mapColor(127);
    // Each channel of the looked-up colour is inverted. Inverting the grey first would look up
    // entry 128 instead and give a different colour.
    EXPECT_EQ(renderedAt(view, 2, 0), QColor(255 - c.red(), 255 - c.green(), 255 - c.blue()));
}

TEST(SlicerViewRender, EightBitGreyIsShownAsStoredUntilAWindowIsChosen)
{
    SliceSpec spec;
    spec.rows = 1;
    spec.columns = 4;
    spec.bitsAllocated = 8;
    spec.isSigned = false;
    spec.samples = {0, 60, 100, 255};
    Stack stack;
    DBDataset* image = stack.add(spec);
    SlicerView view;
    ASSERT_TRUE(showFirst(view, stack));
    EXPECT_EQ(image->GetBufferLayout().elementType, PixelBufferLayout::ElementType::UInt8);
    EXPECT_EQ(greyAt(view, 1, 0), 60);
    EXPECT_EQ(greyAt(view, 2, 0), 100);
    // The width comes first and the centre second. The value 60 then gives 20 / 80 × 255 = 63.75,
    // shown as 63.
    view.ViewWiCcChanged(80, 80); // 40 .. 120
    EXPECT_TRUE(image->hasWindow);
    EXPECT_EQ(greyAt(view, 0, 0), 0);
    EXPECT_EQ(greyAt(view, 1, 0), 63);
    EXPECT_EQ(greyAt(view, 3, 0), 255);

    // Paging on with the view kept keeps the chosen window for the next 8-bit frame too; a
    // reset shows the image as stored again.
    DBDataset* next = stack.add(spec);
    // Keeping the view carries the window over in the view alone; the second image does not record
    // it as its own choice.
    ASSERT_TRUE(view.SetShowSlicerNum(1, true));
    EXPECT_FALSE(next->hasWindow);
    EXPECT_EQ(greyAt(view, 1, 0), 63);
    view.ResetView();
    EXPECT_EQ(greyAt(view, 1, 0), 60);
    // ResetView dropped the window of the view and the second image, but the first image still has
    // its recorded one and brings it back.
    ASSERT_TRUE(view.SetShowSlicerNum(0, false)); // the first frame remembers its window
    EXPECT_EQ(greyAt(view, 1, 0), 63);
}

TEST(SlicerViewRender, RgbIsShownAsStoredNeverColouredAndInvertedOnRequest)
{
    Stack stack;
    stack.add(rgbRow({10, 20, 30, 200, 100, 0}));
    SlicerView view;
    ASSERT_TRUE(showFirst(view, stack));
    EXPECT_EQ(renderedAt(view, 0, 0), QColor(10, 20, 30));
    EXPECT_EQ(renderedAt(view, 1, 0), QColor(200, 100, 0));
    // The colour table is meant for grey images. For RGB the call leaves the picture as it is.
    view.SetColorLUT(ColorLUT::Jet);
    EXPECT_EQ(renderedAt(view, 1, 0), QColor(200, 100, 0));
    EXPECT_FALSE(view.UpdataImageWwCc()); // no window for colour images
    view.SetInversion(true);
    // Showing the same dataset again makes the inversion visible: 10, 20, 30 become 245, 235, 225.
    view.SetImage(view.m_CurrentDataset, false, false);
    EXPECT_EQ(renderedAt(view, 0, 0), QColor(245, 235, 225));
}

TEST(SlicerViewRender, UnsignedSixteenBitKeepsItsOrderAboveThirtyTwoThousand)
{
    SliceSpec spec;
    spec.rows = 1;
    spec.columns = 3;
    spec.isSigned = false;
    spec.samples = {0, 40000, 65535};
    // The window runs from 0 to 65536, so 40000 gives 155.6 and 65535 just under 255, both
    // truncated. Read as signed, 40000 would be negative and come out black.
    spec.text(0x00281050, "32768").text(0x00281051, "65536");
    Stack stack;
    stack.add(spec);
    SlicerView view;
    ASSERT_TRUE(showFirst(view, stack));
    EXPECT_EQ(greyAt(view, 0, 0), 0);
    EXPECT_EQ(greyAt(view, 1, 0), 155);
    EXPECT_EQ(greyAt(view, 2, 0), 254);
}

TEST(SlicerViewRender, FilterChangesTheInteriorOnlyAndSmallImagesNotAtAll)
{
    // With this window the centre pixel is white and its eight neighbours are black.
    SliceSpec spec = ctSpec(3, 3, {-1000, -1000, -1000, -1000, 240, -1000, -1000, -1000, -1000});
    spec.text(0x00281050, "40").text(0x00281051, "400");
    Stack stack;
    stack.add(spec);
    stack.add(ctSpec(2, 2, {240, -1000, -1000, 240}));
    SlicerView view;
    ASSERT_TRUE(showFirst(view, stack));
    view.SetFilterKernel(ImageFilterKernel::FilterType::SMOOTH);
    // The filter averages the windowed greys. Averaging the stored values instead would give about
    // -862, which is below the window and black.
    EXPECT_EQ(greyAt(view, 1, 1), 28); // 255 / 9, truncated
    EXPECT_EQ(greyAt(view, 0, 0), 0);
    // Switching the filter off brings back the full 255, so each render starts from the unfiltered
    // pixels.
    view.SetFilterKernel(ImageFilterKernel::FilterType::NONE);
    EXPECT_EQ(greyAt(view, 1, 1), 255);

    view.SetFilterKernel(ImageFilterKernel::FilterType::SMOOTH);
    // A 2 × 2 image has no pixel with eight neighbours, so the kept filter changes nothing on it.
    view.SetShowSlicerNum(1, true); // keeps the view's filter
    EXPECT_EQ(view.m_filterType, ImageFilterKernel::FilterType::SMOOTH);
    EXPECT_EQ(greyAt(view, 0, 0), 255);
    EXPECT_EQ(greyAt(view, 1, 0), 0);
}

TEST(SlicerViewRender, WithoutUsablePixelsTheViewShowsNothingAndSaysWhy)
{
    SlicerView view;
    view.resize(100, 100);
    EXPECT_FALSE(view.SetImage(nullptr, true, true));
    SliceSpec spec = ctSpec(2, 2, {1, 2, 3, 4});
    DcmDataset* noPixels = makeDcmDataset(spec);
    // Without the pixel data element the dataset still has its rows, columns and other tags, but
    // nothing to draw.
    noPixels->findAndDeleteElement(DcmTagKey(0x7FE0, 0x0010));
    std::unique_ptr<DBDataset> image(new DBDataset(noPixels));
    EXPECT_FALSE(view.SetImage(image.get(), true, true));
    // A refused image is not kept as the current one. The queries below must therefore cope
    // without a dataset and give neutral answers: zoom 1, an empty string and a zero offset.
    EXPECT_EQ(view.m_CurrentDataset, nullptr);
    EXPECT_DOUBLE_EQ(view.GetZoom(), 1.0);
    QPoint p(1, 1);
    EXPECT_TRUE(view.GetPixelValueString(p).isEmpty());
    EXPECT_EQ(view.GetOffset(), QPoint(0, 0));
    // Painting without an image still fills the background black and draws the grey frame in the
    // outermost pixels.
    const QImage shot = view.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(50, 50)), QColor(Qt::black));
    EXPECT_EQ(QColor(shot.pixel(0, 50)), QColor(100, 100, 100));
}

// ---------------------------------------------------------------------------------------------
// Geometry and display state

TEST(SlicerViewState, FitCentresTheImageAndMapsBothWays)
{
    Stack stack;
    stack.add(ctSpec(4, 4, std::vector<std::int64_t>(16, 0)));
    SlicerView view;
    view.resize(200, 100);
    ASSERT_TRUE(view.InitSlicer(stack.slicer.get(), 0));
    DBDataset* d = view.m_CurrentDataset;
    // Four pixels of 0.5 mm make 2 mm, so the height limits the scale to 50 widget pixels per
    // millimetre, or 25 per image pixel. The picture is 100 wide, which leaves 50 on either side.
    EXPECT_DOUBLE_EQ(d->fitScale, 50.0); // min(200 / 2 mm, 100 / 2 mm)
    EXPECT_DOUBLE_EQ(d->zoom, 1.0);
    EXPECT_EQ(view.GetOffset(), QPoint(50, 0));
    double x = 1.0, y = 3.0;
    // The point (1, 3) maps to 1 × 25 + 50 = 75 and 3 × 25 + 0 = 75.
    ASSERT_TRUE(view.ImageToWindow(x, y));
    EXPECT_DOUBLE_EQ(x, 75.0);
    EXPECT_DOUBLE_EQ(y, 75.0);
    // The mapping reads the mirror flags at each call, with no new render needed. Mirrored, x = 1
    // counts from the other side as 4 - 1 = 3, which gives 3 × 25 + 50 = 125.
    view.m_MirrorHorizontal = true;
    view.m_MirrorVertical = true;
    x = 1.0, y = 3.0;
    ASSERT_TRUE(view.ImageToWindow(x, y));
    EXPECT_DOUBLE_EQ(x, 125.0);
    EXPECT_DOUBLE_EQ(y, 25.0);
    ASSERT_TRUE(view.WindowToImage(x, y));
    EXPECT_DOUBLE_EQ(x, 1.0);
    EXPECT_DOUBLE_EQ(y, 3.0);
    QPoint topLeft(50, 0);
    // Setting the offset that the fit had chosen must give back the image's middle, 2.0 in image
    // pixels.
    view.SetOffset(topLeft);
    EXPECT_DOUBLE_EQ(d->centerX, 2.0);
}

TEST(SlicerViewState, FlipsMirrorThePictureAndResetDropsThem)
{
    Stack stack;
    stack.add(rgbRow({255, 0, 0, 0, 0, 255}));
    SlicerView view;
    ASSERT_TRUE(showFirst(view, stack));
    view.m_MirrorHorizontal = true;
    // The left pixel was red; after the flip the blue one from the right stands there.
    view.UpdataImage();
    QImage picture = view.GetPicture().toImage();
    EXPECT_EQ(QColor(picture.pixel(0, 0)), QColor(0, 0, 255));
    view.ResetView();
    EXPECT_FALSE(view.m_MirrorHorizontal);
    picture = view.GetPicture().toImage();
    EXPECT_EQ(QColor(picture.pixel(0, 0)), QColor(255, 0, 0));
}

TEST(SlicerViewState, OutOfRangeSlicesAreRefusedButRemembered)
{
    Stack stack;
    stack.add(ctRow());
    SlicerView view;
    EXPECT_FALSE(view.InitSlicer(nullptr, 0));
    // The index is stored even when the slice cannot be shown, so m_SlicerNum may be out of range
    // and must be checked before use.
    EXPECT_FALSE(view.InitSlicer(stack.slicer.get(), 1));
    EXPECT_EQ(view.m_SlicerNum, 1);
    view.UpdataImage(); // does nothing for an invalid index
    EXPECT_EQ(view.m_CurrentDataset, nullptr);
    EXPECT_FALSE(view.SetShowSlicerNum(-1, false));
    EXPECT_EQ(view.m_SlicerNum, -1);
    // A view with no slicer remembers the requested index in the same way.
    SlicerView unbound;
    EXPECT_FALSE(unbound.SetShowSlicerNum(0, true));
    EXPECT_EQ(unbound.m_SlicerNum, 0);
}

TEST(SlicerViewState, PagingWithKeepViewCarriesZoomAndCentre)
{
    Stack stack;
    stack.add(ctSpec(4, 4, std::vector<std::int64_t>(16, 0)));
    DBDataset* second = stack.add(ctSpec(4, 4, std::vector<std::int64_t>(16, 0)));
    DBDataset* other = stack.add(ctSpec(6, 8, std::vector<std::int64_t>(48, 0)));
    SlicerView view;
    view.resize(200, 200);
    ASSERT_TRUE(view.InitSlicer(stack.slicer.get(), 0));
    // Zoom and centre are stored in the image, not in the view. Paging with the view kept copies
    // them from the image being left to the one being shown.
    view.m_CurrentDataset->zoom = 2.5;
    view.m_CurrentDataset->centerX = 1.25;
    view.m_CurrentDataset->centerY = 3.0;
    ASSERT_TRUE(view.SetShowSlicerNum(1, true));
    EXPECT_EQ(view.m_CurrentDataset, second);
    EXPECT_DOUBLE_EQ(second->zoom, 2.5);
    EXPECT_DOUBLE_EQ(second->centerX, 1.25);
    EXPECT_DOUBLE_EQ(second->centerY, 3.0);

    second->centerX = 0.0;
    second->centerY = 0.0;
    // The third image has 8 columns and 6 rows. It takes its own middle, (4, 3), in place of the
    // centre (0, 0), while the zoom is still carried over.
    ASSERT_TRUE(view.SetShowSlicerNum(2, true));
    EXPECT_DOUBLE_EQ(other->centerX, 4.0);
    EXPECT_DOUBLE_EQ(other->centerY, 3.0);
    EXPECT_DOUBLE_EQ(other->zoom, 2.5);
}

TEST(SlicerViewState, ImagesRememberTheirOwnWindowFilterAndColours)
{
    Stack stack;
    DBDataset* first = stack.add(ctRow());
    DBDataset* second = stack.add(ctRow());
    second->hasLutType = true;
    second->lutType = ColorLUT::Jet;
    second->hasFilterType = true;
    second->filterType = 99; // not a filter: none
    SlicerView view;
    ASSERT_TRUE(showFirst(view, stack));
    // This records a window of width 100 around 0 in the first image.
    view.ViewWiCcChanged(100, 0);
    EXPECT_TRUE(first->hasWindow);
    EXPECT_DOUBLE_EQ(first->windowWidth, 100.0);

    // Without keeping the view, the second image brings its own choices: its Jet table, no filter
    // for the unknown number 99, and the window of width 400 from its tags.
    ASSERT_TRUE(view.SetShowSlicerNum(1, false));
    EXPECT_EQ(view.m_colorLUT, ColorLUT::Jet);
    EXPECT_EQ(view.m_filterType, ImageFilterKernel::FilterType::NONE);
    EXPECT_DOUBLE_EQ(view.GetWindowWidth(), 400.0);

    // Going back restores the first image's recorded window. It has no recorded table, so Jet does
    // not stay behind.
    ASSERT_TRUE(view.SetShowSlicerNum(0, false));
    EXPECT_DOUBLE_EQ(view.GetWindowWidth(), 100.0);
    EXPECT_EQ(view.m_colorLUT, ColorLUT::Grayscale);

    view.m_CurrentDataset->zoom = 80.0; // beyond the limits: fitted again
    view.UpdataImage();
    EXPECT_DOUBLE_EQ(view.m_CurrentDataset->zoom, 1.0);

    // The reset also deletes the window recorded in the image, after which the tags apply again.
    view.ResetView();
    EXPECT_FALSE(first->hasWindow);
    EXPECT_DOUBLE_EQ(view.GetWindowWidth(), 400.0);
}

TEST(SlicerViewState, LinkedWindowIsIgnoredWhenUnlinkedOrUnchanged)
{
    Stack stack;
    DBDataset* image = stack.add(ctRow());
    SlicerView view;
    ASSERT_TRUE(showFirst(view, stack));
    // While unlinked, the view takes over neither the window nor a record of it.
    view.SetLinkWiCcChanged(false);
    view.ViewWiCcChanged(10, 10);
    EXPECT_DOUBLE_EQ(view.GetWindowWidth(), 400.0);
    EXPECT_FALSE(image->hasWindow);
    view.SetLinkWiCcChanged(true);
    // These are the values already shown, so the image does not record them as a choice of its
    // own.
    view.ViewWiCcChanged(400, 40);
    EXPECT_FALSE(image->hasWindow);
    view.ViewWiCcChanged(2000, 400);
    EXPECT_TRUE(image->hasWindow);
    EXPECT_EQ(greyAt(view, 3, 0), 107); // 240 in 2000/400: (240 + 600) / 2000 × 255
}

TEST(SlicerViewState, FrameShowsSelectionAndTheDragGlowItsColour)
{
    Stack stack;
    DBDataset* image = stack.add(ctRow());
    SlicerView view;
    view.resize(120, 80);
    ASSERT_TRUE(view.InitSlicer(stack.slicer.get(), 0));
    image->hasAnnotationConfig = true; // no corner texts in the way
    image->annotationConfig.visible = false;
    QImage shot = view.grab().toImage();
    // The frame is one colour on the first and the last column of the 120 pixel wide view.
    EXPECT_EQ(QColor(shot.pixel(0, 40)), QColor(100, 100, 100));
    EXPECT_EQ(QColor(shot.pixel(119, 40)), QColor(100, 100, 100));
    image->selected = true;
    shot = view.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(0, 40)), QColor(57, 125, 220));

    image->selected = false;
    view.SetDragHighlight(DragHighlight_Source);
    shot = view.grab().toImage();
    // The glow is strongest at the edge and fades inwards. The image is a strip about 15 pixels
    // high in the middle, so row 20 shows background and glow alone.
    const QColor glow(shot.pixel(60, 1));
    EXPECT_GT(glow.red(), 150);
    EXPECT_LT(glow.blue(), 60);
    const QColor inside(shot.pixel(60, 20));
    EXPECT_LT(inside.red(), glow.red());
    // The source glows with strong red and little blue, the target with strong blue.
    view.SetDragHighlight(DragHighlight_Target);
    shot = view.grab().toImage();
    EXPECT_GT(QColor(shot.pixel(60, 1)).blue(), 120);
}

TEST(SlicerViewState, ClearedReferencesLeaveAnEmptyView)
{
    Stack stack;
    stack.add(ctRow());
    SlicerView view;
    ASSERT_TRUE(showFirst(view, stack));
    // The references have to be dropped before the slicer is destroyed, since the next paint would
    // otherwise reach for deleted images. The index goes back to -1 and the text object lets go of
    // its dataset.
    view.ClearDataReferences();
    EXPECT_EQ(view.m_SlicerNum, -1);
    EXPECT_EQ(view.GetTextObj()->dataset, nullptr);
    stack.slicer.reset(); // the images are gone; the view must not touch them
    const QImage shot = view.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(50, 50)), QColor(Qt::black));
}

TEST(SlicerViewState, PixelBufferIsAWindowedCopyTheCallerOwns)
{
    Stack stack;
    stack.add(ctRow());
    SlicerView view;
    ASSERT_TRUE(showFirst(view, stack));
    // Each call gives a new image that the caller must delete, here through the unique_ptr.
    std::unique_ptr<QImage> copy(view.GetPixelBuffer());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->format(), QImage::Format_RGB888);
    EXPECT_EQ(QColor(copy->pixel(2, 0)), QColor(127, 127, 127));
    // The copy has its own pixels: it still holds the white of value 240 after both the images and
    // the view's references are gone.
    stack.slicer.reset();
    view.ClearDataReferences();
    EXPECT_EQ(QColor(copy->pixel(3, 0)), QColor(255, 255, 255));
    EXPECT_EQ(view.GetPixelBuffer(), nullptr);
}

TEST(SlicerViewState, MenuObjectIsTheTwoDimensionalImageMenu)
{
    SlicerView view;
    ImageMenuManager* menu = view.GetMenuManager();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->parent(), &view);
    RecordingDrawObj custom("custom", nullptr);
    view.SetCustomMenuManager(&custom);
    // GetMenuManager answers only while the current menu object is an ImageMenuManager. For
    // another kind it returns null, and GetMenuObject gives the object itself.
    EXPECT_EQ(view.GetMenuManager(), nullptr);
    EXPECT_EQ(view.GetMenuObject(), &custom);
    EXPECT_EQ(menu->parent(), &view); // the replaced one stays a child
}

TEST(SlicerViewState, DestructionAnnouncesBothSetsWhileTheViewIsStillASliceView)
{
    // Both objects and the list are declared outside the inner block because the signals carry or
    // fill them while the view is being destroyed.
    RecordingDrawObj annotation("annotation", nullptr);
    RecordingDrawObj drawn("drawn", nullptr);
    QStringList seen;
    {
        Stack stack;
        stack.add(ctRow());
        auto* view = new SlicerView;
        ASSERT_TRUE(showFirst(*view, stack));
        const auto record = [&seen, view](const char* set) {
            return [&seen, view, set](ImageDrawObj*) {
                // A receiver may still use the view as what it is.
                auto* asSliceView = qobject_cast<SlicerView*>(static_cast<QObject*>(view));
                // qobject_cast stops recognising the view once the SlicerView destructor has
                // finished and only its base classes remain. A signal sent that late is recorded
                // as ":partial".
                seen.append(QString::fromLatin1(set) + (asSliceView && asSliceView->GetTextObj() ? ":whole" : ":partial"));
            };
        };
        QObject::connect(view->GetAnnObjManager(), &DrawObjManager::EmitVRAnnotationDelete, record("annotations"));
        QObject::connect(view->GetDrawObjManager(), &DrawObjManager::EmitVRAnnotationDelete, record("objects"));
        view->GetAnnObjManager()->PushDrawObject(&annotation, "a");
        view->GetDrawObjManager()->PushDrawObject(&drawn, "b");
        view->ClearDataReferences();
        delete view;
    }
    // This set also holds the view's own text object, so more than one entry may arrive. The
    // annotation set was given a single object and must announce it exactly once.
    EXPECT_TRUE(seen.contains("objects:whole"));
    EXPECT_EQ(seen.count("annotations:whole"), 1);
    EXPECT_EQ(seen.filter(":partial"), QStringList());
}
