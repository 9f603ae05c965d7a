/*
 * Shows one slice of a stack in a widget: samples become an RGB picture, which is painted with
 * overlays on top. InitSlicer and SetShowSlicerNum pass the chosen slice to SetImage, which
 * settles window, filter and colours and calls renderPixels; a changed window re-enters at
 * UpdataImageWwCc. Zoom, centre and fit scale live in the dataset rather than the widget, and
 * paintEvent and the coordinate conversions read them from there. m_imageMutex is held while the
 * picture is rebuilt, and a null m_CurrentDataset means there is nothing to show. ConvertToFormat
 * renders an export picture separately.
 */
#include "SlicerView.h"

#include "Draw2DTextObj.h"
#include "ImageMenuManager.h"
#include "ViewWidgetLook.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "foundation/LogManager.h"

#include <QImage>
#include <QLinearGradient>
#include <QMutexLocker>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

namespace {

void logError(const QString& message)
{
    LogManager::instance()->log(LogManager::Error, message, false);
}

// A whole number of pixels from a length that may be huge or not finite.
int truncatedLength(double value)
{
    if (!std::isfinite(value) || value <= 0.0)
        return 0;
    // The ceiling is half the int range, which leaves room for an offset when QRect works out its
    // far edge. A length of 511.9 becomes 511.
    return int(std::min(value, double(std::numeric_limits<int>::max() / 2)));
}

// The range test relies on Grayscale and Cool bounding the enum; a table type added outside them
// would fall back to Grayscale.
ColorLUT::LUTType lutTypeFromInt(int value)
{
    return (value >= ColorLUT::Grayscale && value <= ColorLUT::Cool) ? ColorLUT::LUTType(value)
                                                                     : ColorLUT::Grayscale;
}

// NONE and EMBOSS must stay the lowest and highest filter values for the same reason.
ImageFilterKernel::FilterType filterTypeFromInt(int value)
{
    using FT = ImageFilterKernel::FilterType;
    return (value >= int(FT::NONE) && value <= int(FT::EMBOSS)) ? FT(value) : FT::NONE;
}

// Registering the pointer type lets it travel through queued signals and by name; the initialiser
// runs once, when the statics are set up.
const int kSlicerViewRegistered = qRegisterMetaType<SlicerView*>("SlicerView*");

} // namespace

SlicerView::SlicerView(QWidget* parent)
    : CVisualObject(parent)
    , m_colorTable(ColorLUT::getLUT(ColorLUT::Grayscale))
{
    Q_UNUSED(kSlicerViewRegistered);
    ViewWidgetLook::applyBlackFrameless(this);
    // An identity grey ramp keeps the byte table usable until SetImage or SetColorLUT fills it
    // from a colour table.
    for (int i = 0; i < 256; ++i)
        m_colorTableBytes[i] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)};

    auto* menu = new ImageMenuManager(this);
    menu->SetMenuTypeToImage2D();
    m_menuObj = menu;
}

SlicerView::~SlicerView()
{
    // The data pointers go first, so a receiver calling back during the announcements below meets
    // the no-dataset answers, such as a zoom of 1.0 or a failed ImageToWindow.
    ClearDataReferences();
    // Both sets are announced as deleted while the view is still whole: their receivers (the
    // page, the tools) may still call it. Left to the base class, the annotations would be
    // announced from a half-destroyed view.
    GetDrawObjManager()->ClearDrawObject();
    GetAnnObjManager()->ClearDrawObject();
    delete m_textObj;
    m_textObj = nullptr;
    delete m_renderedImage;
    m_renderedImage = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Stack and slice

void SlicerView::ensureTextObj()
{
    // Created with the first slice shown and then reused, so its title and font settings survive a
    // change of slice.
    if (m_textObj)
        return;
    m_textObj = new Draw2DTextObj;
    m_textObj->SetSlicerView(this);
    GetDrawObjManager()->PushDrawObject(m_textObj, QStringLiteral("DcmTextObj"));
}

bool SlicerView::InitSlicer(DBSlicer* slicer, int n)
{
    if (!slicer) {
        logError(QStringLiteral("SlicerView::InitSlicer failed: volSlicer is NULL"));
        return false;
    }
    // Stack and number are stored before the range check, so after an out-of-range number the
    // stack is still in place for SetShowSlicerNum.
    m_Slicer = slicer;
    m_SlicerNum = n;
    if (n < 0 || n >= slicer->GetSlicerNum()) {
        logError(QStringLiteral("SlicerView::InitSlicer failed: slicerNum out of range. slicerNum=%1, max=%2")
                     .arg(n)
                     .arg(slicer->GetSlicerNum()));
        return false;
    }
    DBDataset* dataset = slicer->GetSlicer(n);
    SetImage(dataset, true, true);
    ensureTextObj();
    // SetImage hands the dataset to the overlay only if the overlay already exists, so the first
    // slice has to be set here.
    m_textObj->dataset = dataset;
    update();
    return true;
}

// Switches to slice n of the current stack. With keepView the zoom, centre, window, filter and
// colours carry over from the slice on show; without it the new slice's own stored settings apply.
// True means that n was in range, not that the slice could be rendered.
bool SlicerView::SetShowSlicerNum(int n, bool keepView)
{
    if (!m_Slicer) {
        m_SlicerNum = n;
        logError(QStringLiteral("SlicerView::SetShowSlicerNum failed: m_Slicer is NULL"));
        return false;
    }
    if (n < 0 || n >= m_Slicer->GetSlicerNum()) {
        m_SlicerNum = n;
        logError(QStringLiteral("SlicerView::SetShowSlicerNum failed: slicerNum out of range. slicerNum=%1, max=%2")
                     .arg(n)
                     .arg(m_Slicer->GetSlicerNum()));
        return false;
    }

    // A kept fit of -1.0 marks that no slice was on show before, in which case the new slice keeps
    // its own zoom and centre.
    double keptCenterX = 0.0, keptCenterY = 0.0, keptFit = -1.0, keptZoom = 1.0;
    if (keepView && m_CurrentDataset) {
        keptCenterX = m_CurrentDataset->centerX;
        keptCenterY = m_CurrentDataset->centerY;
        keptFit = m_CurrentDataset->fitScale;
        keptZoom = m_CurrentDataset->zoom;
    }

    m_SlicerNum = n;
    DBDataset* dataset = m_Slicer->GetSlicer(n);
    if (dataset) {
        // The stored fit may date from another widget size, because resizeEvent refreshes just the
        // slice on show at that moment.
        dataset->fitScale = fitScaleFor(dataset, width(), height());
        const double middleX = dataset->dimx() * 0.5;
        const double middleY = dataset->dimy() * 0.5;
        if (keepView) {
            if (keptFit > 0.0) {
                dataset->zoom = keptZoom;
                // A centre of exactly (0, 0) counts as not set and is replaced by the middle of
                // the new slice.
                if (keptCenterX == 0.0 && keptCenterY == 0.0) {
                    dataset->centerX = middleX;
                    dataset->centerY = middleY;
                } else {
                    dataset->centerX = keptCenterX;
                    dataset->centerY = keptCenterY;
                }
            }
        } else if (dataset->zoom < 0.0 || dataset->fitScale <= 0.0) {
            // A zoom of -1.0 makes SetImage call FitWindow, which turns it into 1.0 with a centred
            // picture.
            dataset->zoom = -1.0;
            dataset->centerX = middleX;
            dataset->centerY = middleY;
        }
    }

    // The last argument decides whether the dataset's stored window, filter and colour table
    // replace those of the view.
    SetImage(dataset, false, !keepView);
    ensureTextObj();
    m_textObj->dataset = dataset;
    update();
    return true;
}

void SlicerView::UpdataImage()
{
    if (!m_Slicer || m_SlicerNum < 0 || m_SlicerNum >= m_Slicer->GetSlicerNum())
        return;
    // The stored settings of the slice are applied again, but the window is not forced back to its
    // default.
    SetImage(m_Slicer->GetSlicer(m_SlicerNum), false, true);
    update();
}

// Lets go of the stack and the slice. The rendered picture stays allocated, but paintEvent skips
// it without a dataset. No repaint is requested here.
void SlicerView::ClearDataReferences()
{
    QMutexLocker lock(&m_imageMutex);
    m_Slicer = nullptr;
    m_CurrentDataset = nullptr;
    m_SlicerNum = -1;
    if (m_textObj)
        m_textObj->dataset = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Rendering

void SlicerView::SetDefaultWidthCenter(double width, double center)
{
    // The values are just stored. They show with the next rendering, and a SetImage call that
    // resets the window or applies dataset settings replaces them.
    m_windowWidth = width;
    m_windowCenter = center;
}

WindowInteractionType SlicerView::GetInteractionType() const
{
    return m_viewInteractionType;
}

void SlicerView::SetInteractionType(WindowInteractionType type)
{
    // A copy is kept for GetInteractionType, and the base class gets the same value so that the
    // two agree.
    m_viewInteractionType = type;
    CVisualObject::SetInteractionType(type);
}

void SlicerView::SetInversion(bool inversion)
{
    // Nothing is rendered here; the change becomes visible once UpdataImageWwCc or SetImage runs.
    m_Inversion = inversion;
}

bool SlicerView::GetInversion()
{
    return m_Inversion;
}

// Gives the window pixels per unit of spacing at which the whole slice just fits. For 512 × 512
// pixels at a spacing of 0.5 the slice measures 256 × 256, so a 1024 × 768 window yields min(4, 3)
// = 3, and one image pixel covers 1.5 window pixels. 0 stands for no usable scale.
double SlicerView::fitScaleFor(const DBDataset* dataset, double width, double height) const
{
    if (!dataset)
        return 0.0;
    const double w = dataset->spacingx() * dataset->dimx();
    const double h = dataset->spacingy() * dataset->dimy();
    // Written as negated comparisons so that a NaN spacing is refused along with zero and negative
    // sizes.
    if (!(w > 0.0) || !(h > 0.0))
        return 0.0;
    return std::min(width / w, height / h);
}

bool SlicerView::FitWindow()
{
    DBDataset* dataset = m_CurrentDataset;
    if (!dataset)
        return false;
    // Zoom is a factor on top of the fit scale, so 1.0 means exactly fitted. The centre is in
    // image pixels. The caller has to request the repaint.
    dataset->zoom = 1.0;
    dataset->fitScale = fitScaleFor(dataset, width(), height());
    dataset->centerX = dataset->dimx() * 0.5;
    dataset->centerY = dataset->dimy() * 0.5;
    return true;
}

void SlicerView::MoveImageToCenter()
{
    if (!m_CurrentDataset)
        return;
    m_CurrentDataset->centerX = m_CurrentDataset->dimx() * 0.5;
    m_CurrentDataset->centerY = m_CurrentDataset->dimy() * 0.5;
}

bool SlicerView::effectiveInversion() const
{
    bool invert = m_Inversion;
    // MONOCHROME1 shows its lowest values brightest, so it starts out inverted; the user's
    // inversion on such an image cancels that.
    if (m_CurrentDataset &&
        m_CurrentDataset->GetPhotometricInterpretation().contains(QLatin1String("MONOCHROME1")))
        invert = !invert;
    return invert;
}

// Grey needs no table. Other colour tables are copied from m_colorTableBytes into the plain array
// that colourPalette is given.
WindowLevel::Palette SlicerView::currentPalette(bool invert) const
{
    if (m_colorLUT == ColorLUT::Grayscale)
        return WindowLevel::greyPalette(invert);
    std::uint8_t colours[256][3];
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            colours[i][c] = m_colorTableBytes[i][c];
    return WindowLevel::colourPalette(colours, invert);
}

// Makes a dataset the current one and renders it under m_imageMutex, which its callers here do not
// hold. resetWindow takes the default window and refits the view; applyDatasetSettings loads the
// dataset's stored choices. With both false the view's present window, filter and colours stay,
// which is how SetColorLUT renders again.
bool SlicerView::SetImage(DBDataset* dataset, bool resetWindow, bool applyDatasetSettings)
{
    QMutexLocker lock(&m_imageMutex);
    m_CurrentDataset = dataset;
    if (m_textObj)
        m_textObj->dataset = dataset;

    if (!dataset) {
        logError(QStringLiteral("SlicerView::SetImage failed: InDataset is NULL"));
        m_CurrentDataset = nullptr;
        return false;
    }
    const char* pixels = dataset->GetPointer();
    if (!pixels) {
        logError(QStringLiteral("SlicerView::SetImage failed: Pixel data is NULL"));
        // A failed call leaves no current dataset, so painting, zooming and coordinate conversion
        // treat the view as empty.
        m_CurrentDataset = nullptr;
        return false;
    }
    const int columns = dataset->dimx();
    const int rows = dataset->dimy();
    const int spp = dataset->get_spp();
    const PixelBufferLayout& layout = dataset->GetBufferLayout();
    // The picture is sized by the dataset's dimensions but filled by the layout's, so a mismatch
    // could write past its end.
    if (columns <= 0 || rows <= 0 || spp <= 0 || layout.columns != columns || layout.rows != rows) {
        logError(QStringLiteral("SlicerView::SetImage failed: invalid dimensions width=%1, height=%2, spp=%3")
                     .arg(columns)
                     .arg(rows)
                     .arg(spp));
        m_CurrentDataset = nullptr;
        return false;
    }

    // A reset wins over the stored window when both flags are set; filter and colours are still
    // loaded from the dataset further down.
    if (resetWindow) {
        m_windowWidth = dataset->GetDefaultWindowWidth();
        m_windowCenter = dataset->GetDefaultWindowCenter();
        m_windowChosen = false;
    } else if (applyDatasetSettings) {
        // m_windowChosen follows the dataset here, because renderPixels shows 8-bit grey images as
        // stored while no window is chosen.
        m_windowChosen = dataset->hasWindow;
        if (dataset->hasWindow) {
            m_windowWidth = dataset->windowWidth;
            m_windowCenter = dataset->windowCenter;
        } else {
            m_windowWidth = dataset->GetDefaultWindowWidth();
            m_windowCenter = dataset->GetDefaultWindowCenter();
        }
    }

    if (applyDatasetSettings) {
        // The image keeps its choices as plain integers; anything out of range means none.
        if (dataset->hasFilterType) {
            m_filterType = filterTypeFromInt(dataset->filterType);
            m_filterKernel = ImageFilterKernel::getFilter(m_filterType);
        } else {
            m_filterType = ImageFilterKernel::FilterType::NONE;
            m_filterKernel = ImageFilterKernel();
        }
        const ColorLUT::LUTType lut = dataset->hasLutType ? lutTypeFromInt(dataset->lutType) : ColorLUT::Grayscale;
        m_colorLUT = lut;
        m_colorTable = ColorLUT::getLUT(lut);
        for (int i = 0; i < 256; ++i) {
            const QColor c = m_colorTable.mapColor(i);
            m_colorTableBytes[i] = {std::uint8_t(c.red()), std::uint8_t(c.green()), std::uint8_t(c.blue())};
        }
    }

    // The colour table covers the previous image's value range and has to go with it.
    // m_greyRangeValid stays false for colour images, which is why UpdataImageWwCc refuses them.
    m_rgbTable.clear();
    m_greyRangeValid = false;
    if (layout.samplesPerPixel == 1) {
        if (WindowLevel::sampleRange(layout, pixels, m_minValue, m_maxValue) && m_maxValue >= m_minValue)
            m_greyRangeValid = true;
        else
            logError(QStringLiteral("SlicerView::SetImage invalid WWCC range"));
    }

    delete m_renderedImage;
    // nothrow covers the QImage object itself; a failed pixel allocation shows up as a null image,
    // hence the two tests.
    m_renderedImage = new (std::nothrow) QImage(columns, rows, QImage::Format_RGB888);
    if (!m_renderedImage || m_renderedImage->isNull()) {
        logError(QStringLiteral("SlicerView::SetImage failed: cannot allocate a %1x%2 picture").arg(columns).arg(rows));
        delete m_renderedImage;
        m_renderedImage = nullptr;
        m_picture = QPixmap();
        m_CurrentDataset = nullptr;
        return false;
    }
    // Rendering works at image resolution and does not depend on zoom, so it can come before the
    // fit below.
    renderPixels();

    const double zoom = dataset->zoom;
    // A stored zoom within m_minZoom and m_maxZoom survives the change of slice; -1.0, an unusable
    // fit or a value beyond the limits leads to a fresh fit.
    if (resetWindow || zoom == -1.0 || dataset->fitScale <= 0.0 || zoom < m_minZoom || zoom > m_maxZoom)
        FitWindow();
    return true;
}

// Fills m_renderedImage from the samples and then rebuilds the pixmap. Both callers, SetImage and
// UpdataImageWwCc, hold m_imageMutex and have checked the sample pointer.
void SlicerView::renderPixels()
{
    DBDataset* dataset = m_CurrentDataset;
    if (!m_renderedImage || !dataset)
        return;
    QImage& image = *m_renderedImage;
    // Anything the passes below cannot fill stays black, never uninitialised memory.
    image.fill(Qt::black);
    const PixelBufferLayout& layout = dataset->GetBufferLayout();
    const char* data = dataset->GetPointer();
    std::uint8_t* out = image.bits();
    const std::size_t bytesPerLine = std::size_t(image.bytesPerLine());
    const bool invert = effectiveInversion();

    if (layout.samplesPerPixel == 1) {
        // A windowed grey image has three routes, tried in order: the direct grey ramp, which does
        // its work inside the condition and so has an empty branch; a table over m_minValue to
        // m_maxValue; and windowing with the palette when no table can be built.
        const WindowLevel::Palette palette = currentPalette(invert);
        if (layout.elementType == PixelBufferLayout::ElementType::UInt8 && !m_windowChosen && !dataset->hasWindow) {
            // 8-bit grey images are shown as stored until a window is chosen for them.
            WindowLevel::applyUnwindowed(layout, data, palette, out, bytesPerLine);
        } else if (m_greyRangeValid) {
            // Grey ramp: the window is computed straight onto the pixels; colour tables go
            // through a table of the value range.
            if (m_colorLUT == ColorLUT::Grayscale &&
                WindowLevel::applyGreyWindow(layout, data, m_windowWidth, m_windowCenter, invert, out, bytesPerLine))
                ;
            else if (WindowLevel::buildRgbTable(m_rgbTable, m_minValue, m_maxValue, m_windowWidth, m_windowCenter,
                                                palette))
                WindowLevel::applyTable(layout, data, m_minValue, m_rgbTable, out, bytesPerLine);
            else
                WindowLevel::applyWindow(layout, data, m_windowWidth, m_windowCenter, palette, out, bytesPerLine);
        }
    } else if (layout.isColour()) {
        // Colour images are decoded to 8-bit RGB whatever their stored depth.
        WindowLevel::copyRgb(reinterpret_cast<const std::uint8_t*>(data), layout.columns, layout.rows, invert, out,
                             bytesPerLine);
    } else {
        logError(QStringLiteral("SlicerView::SetImage unsupported samples per pixel: %1").arg(layout.samplesPerPixel));
    }

    // The filter works on the finished RGB picture, after window and palette. Since the pixels are
    // made anew from the samples each time, filtering does not pile up over repeated renderings.
    applyConvolutionFilter(image);
    rebuildPicture();
}

void SlicerView::rebuildPicture()
{
    if (!m_renderedImage) {
        m_picture = QPixmap();
        return;
    }
    // Mirroring goes into the pixmap alone and m_renderedImage stays in sample order, so a flip
    // can be dropped without rendering again. ImageToWindow and WindowToImage have to apply the
    // same flips.
    if (m_MirrorHorizontal || m_MirrorVertical)
        m_picture = QPixmap::fromImage(m_renderedImage->mirrored(m_MirrorHorizontal, m_MirrorVertical));
    else
        m_picture = QPixmap::fromImage(*m_renderedImage);
}

void SlicerView::applyConvolutionFilter(QImage& image)
{
    if (m_filterType == ImageFilterKernel::FilterType::NONE ||
        m_filterKernel.type() == ImageFilterKernel::FilterType::NONE || image.format() != QImage::Format_RGB888)
        return;
    const int kw = m_filterKernel.width();
    const int kh = m_filterKernel.height();
    const QList<float>& weights = m_filterKernel.weights();
    // The weights must fill the kernel exactly, 9 for a 3 × 3 one; otherwise the picture is left
    // unfiltered.
    if (kw <= 0 || kh <= 0 || weights.size() != qsizetype(kw) * kh)
        return;
    WindowLevel::convolve(image.bits(), image.width(), image.height(), std::size_t(image.bytesPerLine()),
                          weights.constData(), kw, kh);
}

// Renders the current image again in place after a window change. False without an image or a
// valid grey range, so also for colour images; callers use that to choose another route.
bool SlicerView::UpdataImageWwCc()
{
    {
        // The inner block releases the mutex before repaint(), which paints at once, drawn objects
        // included, instead of queueing an update.
        QMutexLocker lock(&m_imageMutex);
        if (!m_CurrentDataset || !m_renderedImage || !m_greyRangeValid || !m_CurrentDataset->GetPointer())
            return false;
        renderPixels();
    }
    repaint();
    return true;
}

void SlicerView::SetColorLUT(ColorLUT::LUTType type)
{
    if (type == m_colorLUT)
        return;
    m_colorLUT = type;
    m_colorTable = ColorLUT::getLUT(type);
    for (int i = 0; i < 256; ++i) {
        const QColor c = m_colorTable.mapColor(i);
        m_colorTableBytes[i] = {std::uint8_t(c.red()), std::uint8_t(c.green()), std::uint8_t(c.blue())};
    }
    if (m_CurrentDataset) {
        // Applying the dataset's settings here would load its stored colour table and undo the
        // choice just made.
        SetImage(m_CurrentDataset, false, false);
        update();
    }
}

void SlicerView::SetFilterKernel(ImageFilterKernel::FilterType type)
{
    if (type == m_filterType)
        return;
    m_filterType = type;
    m_filterKernel = ImageFilterKernel::getFilter(type);
    if (!m_CurrentDataset)
        return;
    // A grey image can be rendered in place. Colour images have no grey range, so they take the
    // full SetImage route with the present settings kept.
    if (m_CurrentDataset->get_spp() == 1 && m_greyRangeValid) {
        UpdataImageWwCc();
    } else {
        SetImage(m_CurrentDataset, false, false);
        update();
    }
}

void SlicerView::ViewWiCcChanged(int width, int center)
{
    // A view that does not take part in window linking ignores the change.
    if (!IsLinkWiCcChanged())
        return;
    // Repeating the current window ends here, before any rendering.
    if (double(width) == m_windowWidth && double(center) == m_windowCenter)
        return;
    m_windowWidth = width;
    m_windowCenter = center;
    m_windowChosen = true;
    if (m_CurrentDataset) {
        // Storing the window in the dataset brings it back when the slice is next shown with its
        // own settings.
        m_CurrentDataset->hasWindow = true;
        m_CurrentDataset->windowWidth = width;
        m_CurrentDataset->windowCenter = center;
    }
    UpdataImageWwCc();
}

void SlicerView::ResetView()
{
    if (m_CurrentDataset) {
        // This flag and m_windowChosen must both be cleared: renderPixels shows an 8-bit grey
        // image as stored only when neither is set.
        m_CurrentDataset->hasWindow = false;
        m_windowWidth = m_CurrentDataset->GetDefaultWindowWidth();
        m_windowCenter = m_CurrentDataset->GetDefaultWindowCenter();
    }
    m_windowChosen = false;
    FitWindow();
    // The flips are cleared before rendering, because rebuildPicture reads them. Filter and colour
    // table are left as they are.
    m_MirrorHorizontal = false;
    m_MirrorVertical = false;
    if (!UpdataImageWwCc()) {
        // Colour images have no window pass; their picture still has to drop the flips.
        QMutexLocker lock(&m_imageMutex);
        rebuildPicture();
    }
    update();
}

// ---------------------------------------------------------------------------------------------
// Zoom, position and coordinates

double SlicerView::GetZoom()
{
    return m_CurrentDataset ? m_CurrentDataset->zoom : 1.0;
}

void SlicerView::SetZoom(double zoom)
{
    // The value is not limited here, but SetImage refits a slice whose zoom lies outside m_minZoom
    // to m_maxZoom.
    if (m_CurrentDataset)
        m_CurrentDataset->zoom = zoom;
    update();
}

QPoint SlicerView::GetOffset()
{
    return m_CurrentDataset ? m_CurrentDataset->CalculateOffset(width(), height()) : QPoint(0, 0);
}

// Finds the image point at the middle of the window when the picture's top left corner sits at
// offset. In a window 800 wide with offset 100 and 1.5 window pixels per image pixel, centerX is
// (400 - 100) / 1.5 = 200.
void SlicerView::setCentreFromOffset(const QPoint& offset)
{
    DBDataset* dataset = m_CurrentDataset;
    if (!dataset)
        return;
    const double scaleX = dataset->spacingx() * dataset->fitScale * dataset->zoom;
    const double scaleY = dataset->spacingy() * dataset->fitScale * dataset->zoom;
    // The axes are handled separately; one without a usable scale keeps its old centre.
    if (scaleX != 0.0 && std::isfinite(scaleX))
        dataset->centerX = (width() / 2.0 - offset.x()) / scaleX;
    if (scaleY != 0.0 && std::isfinite(scaleY))
        dataset->centerY = (height() / 2.0 - offset.y()) / scaleY;
}

void SlicerView::SetOffset(QPoint& offset)
{
    setCentreFromOffset(offset);
    update();
}

bool SlicerView::ImageToWindow(double& x, double& y)
{
    DBDataset* dataset = m_CurrentDataset;
    if (!dataset)
        return false;
    // Flips come first, while x and y are still in image pixels. On a mirrored slice 512 wide, x =
    // 100 becomes 412; with offset 10 and 1.5 window pixels per image pixel it lands at 10 + 618 =
    // 628.
    if (m_MirrorHorizontal)
        x = dataset->dimx() - x;
    if (m_MirrorVertical)
        y = dataset->dimy() - y;
    const QPoint offset = dataset->CalculateOffset(width(), height());
    const double scale = dataset->fitScale * dataset->zoom;
    x = offset.x() + scale * dataset->spacingx() * x;
    y = offset.y() + scale * dataset->spacingy() * y;
    return true;
}

// Undoes ImageToWindow in reverse order: 628 goes back to 618 / 1.5 = 412 and, mirrored, to 100.
// When it returns false, x and y still hold window coordinates, so the result has to be checked.
bool SlicerView::WindowToImage(double& x, double& y)
{
    DBDataset* dataset = m_CurrentDataset;
    if (!dataset)
        return false;
    const double scaleX = dataset->zoom * dataset->fitScale * dataset->spacingx();
    const double scaleY = dataset->zoom * dataset->fitScale * dataset->spacingy();
    // Rules out a division by zero or NaN, for instance before a fit scale has been found.
    if (!(std::abs(scaleX) > 0.0) || !(std::abs(scaleY) > 0.0) || !std::isfinite(scaleX) || !std::isfinite(scaleY))
        return false;
    const QPoint offset = dataset->CalculateOffset(width(), height());
    x = (x - offset.x()) / scaleX;
    y = (y - offset.y()) / scaleY;
    if (m_MirrorHorizontal)
        x = dataset->dimx() - x;
    if (m_MirrorVertical)
        y = dataset->dimy() - y;
    return true;
}

void SlicerView::WindowToDicomImage(double& x, double& y)
{
    WindowToImage(x, y);
}

namespace {

// Truncates toward zero into an int; positions far outside any image stay outside.
int pixelIndex(double v)
{
    // Casting NaN or infinity to int is undefined, so such values become an index far outside the
    // image. The limits of 1e9 below fit an int for the same purpose.
    if (!std::isfinite(v))
        return std::numeric_limits<int>::min();
    return int(std::clamp(std::trunc(v), -1.0e9, 1.0e9));
}

} // namespace

short SlicerView::GetPosValue(QPoint& p)
{
    double x = p.x(), y = p.y();
    // A result of 0 can therefore mean either no usable mapping or a sample that really is 0.
    if (!WindowToImage(x, y))
        return 0;
    const int value = m_CurrentDataset->GetPt(pixelIndex(x), pixelIndex(y));
    // An unsigned sample of 40000 is reported as 32767 instead of wrapping to a negative number.
    return short(std::clamp(value, -32768, 32767));
}

QString SlicerView::GetPixelValueString(QPoint& p)
{
    double x = p.x(), y = p.y();
    if (!WindowToImage(x, y))
        return QString();
    return m_CurrentDataset->GetPixelValueString(pixelIndex(x), pixelIndex(y));
}

unsigned char SlicerView::GetWCPixValue(short v)
{
    // Just the window goes into the mapping; inversion and the colour table, which rendering also
    // applies, are not passed on.
    return WindowLevel::mapValue(v, m_windowWidth, m_windowCenter);
}

// ---------------------------------------------------------------------------------------------
// Overlay and menu

void SlicerView::SetShowTitle(bool show)
{
    if (m_textObj)
        m_textObj->SetShowTitle(show);
}

bool SlicerView::IsShowTitle()
{
    return m_textObj ? m_textObj->IsShowTitle() : false;
}

void SlicerView::SetAnnotationFixedSize(int size)
{
    // The font settings are kept by the overlay, which exists once a slice has been set, so
    // earlier calls have no effect.
    if (!m_textObj)
        return;
    m_textObj->SetFixedFontSize(size);
    update();
}

void SlicerView::SetUseAnnotationFixedSize(bool use)
{
    if (!m_textObj)
        return;
    m_textObj->SetUseFixedSize(use);
    update();
}

int SlicerView::GetAnnotationFontSize()
{
    // 12 is the answer until there is an overlay to ask.
    return m_textObj ? m_textObj->GetCurrentFontSize() : 12;
}

bool SlicerView::IsUseAnnotationFixedSize()
{
    return m_textObj ? m_textObj->IsUseFixedSize() : false;
}

void SlicerView::SetCustomMenuManager(ImageDrawObj* menu)
{
    m_menuObj = menu;
}

ImageMenuManager* SlicerView::GetMenuManager()
{
    // The cast gives null when SetCustomMenuManager has installed some other kind of menu, so
    // callers need to test the result.
    return qobject_cast<ImageMenuManager*>(m_menuObj);
}

void SlicerView::SetMenuSaveScreenshot(bool show)
{
    if (ImageMenuManager* menu = GetMenuManager())
        menu->SetMenuSaveScreenshot(show);
}

void SlicerView::SetDragHighlight(DragHighlightType type)
{
    // Setting the same highlight again, as repeated drag moves may do, costs no repaint.
    if (type == m_dragHighlight)
        return;
    m_dragHighlight = type;
    update();
}

// ---------------------------------------------------------------------------------------------
// Export

QImage* SlicerView::GetPixelBuffer()
{
    DBDataset* dataset = m_CurrentDataset;
    if (!dataset || !dataset->dicomImage || !dataset->GetPointer())
        return nullptr;
    // ConvertToFormat passes this same length to GetBuffer, so the scratch buffer has to hold the
    // full decoded size.
    const std::size_t length = dataset->GetBufferLayout().byteLength;
    std::unique_ptr<char[]> scratch(new (std::nothrow) char[length]);
    if (!scratch)
        return nullptr;
    QImage* out = nullptr;
    // The centre comes before the width here, the reverse of SetDefaultWidthCenter. On success the
    // caller owns the returned picture.
    if (!ConvertToFormat(dataset->dicomImage, scratch.get(), out, m_windowCenter, m_windowWidth, dataset)) {
        delete out;
        return nullptr;
    }
    return out;
}

// Renders a dataset into a new RGB picture without the view's inversion, colours, filter or flips.
// The samples come from the dataset by way of buffer; image is just checked for null. out stays
// null on failure and otherwise belongs to the caller.
bool ConvertToFormat(const DicomImage* image, char* buffer, QImage*& out, double center, double width,
                     DBDataset* dataset)
{
    out = nullptr;
    if (!image || !buffer || !dataset || !dataset->GetPointer())
        return false;
    const PixelBufferLayout& layout = dataset->GetBufferLayout();
    if (!layout.isValid() || !dataset->GetBuffer(buffer, layout.byteLength))
        return false;
    auto picture = std::make_unique<QImage>(layout.columns, layout.rows, QImage::Format_RGB888);
    if (picture->isNull())
        return false;
    picture->fill(Qt::black);
    std::uint8_t* bits = picture->bits();
    const std::size_t bytesPerLine = std::size_t(picture->bytesPerLine());
    const QString photometric = dataset->GetPhotometricInterpretation().trimmed();
    if (layout.isColour()) {
        // Every colour interpretation is decoded to 8-bit RGB.
        WindowLevel::copyRgb(reinterpret_cast<const std::uint8_t*>(buffer), layout.columns, layout.rows, false,
                             bits, bytesPerLine);
    } else if (photometric == QLatin1String("MONOCHROME2")) {
        const WindowLevel::Palette grey = WindowLevel::greyPalette(false);
        // 8-bit samples go out as stored, so center and width matter for the other sample types
        // alone.
        const bool ok = layout.elementType == PixelBufferLayout::ElementType::UInt8
                            ? WindowLevel::applyUnwindowed(layout, buffer, grey, bits, bytesPerLine)
                            : WindowLevel::applyWindow(layout, buffer, width, center, grey, bits, bytesPerLine);
        if (!ok)
            return false;
    } else {
        // Grey images other than MONOCHROME2, MONOCHROME1 among them, are refused.
        return false;
    }
    // Ownership moves to the caller only now; on the earlier returns the unique_ptr frees the
    // picture.
    out = picture.release();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Painting

void SlicerView::paintEvent(QPaintEvent* event)
{
    DBDataset* dataset = m_CurrentDataset;
    {
        // The block ends this painter before the base class paints, since Qt allows one active
        // painter per widget at a time.
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (m_renderedImage && dataset && !m_picture.isNull()) {
            const double scale = dataset->zoom * dataset->fitScale;
            const QPoint offset = dataset->CalculateOffset(width(), height());
            // The target size follows the same scale and offset as ImageToWindow, so overlays
            // placed by that method line up with the picture.
            const QRect target(offset.x(), offset.y(), truncatedLength(scale * dataset->spacingx() * dataset->dimx()),
                               truncatedLength(scale * dataset->spacingy() * dataset->dimy()));
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawPixmap(target, m_picture, QRect(0, 0, dataset->dimx(), dataset->dimy()));
        }
    }

    // Base class painting comes between picture and frame, so the frame and the drag highlight end
    // up on top.
    if (dataset)
        CVisualObject::paintEvent(event);

    QPainter painter(this);
    const bool selected = m_CurrentDataset && m_CurrentDataset->selected;
    painter.setPen(selected ? QColor(57, 125, 220) : QColor(100, 100, 100));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline covers one pixel more than the given size, so 799 fills columns 0 to 799
    // of a view 800 wide.
    painter.drawRect(0, 0, width() - 1, height() - 1);

    if (m_dragHighlight != DragHighlight_None) {
        const QColor base = m_dragHighlight == DragHighlight_Source ? QColor(255, 87, 34, 180)
                                                                     : QColor(33, 150, 243, 180);
        QColor clear = base;
        clear.setAlpha(0);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(Qt::NoPen);
        const int band = 15;
        const int w = width(), h = height();
        // Fades from the base colour at the widget's edge to full transparency 15 pixels further
        // in. Bands overlap in the corners, which blend twice and look stronger.
        auto fillBand = [&](const QRect& area, QPointF from, QPointF to) {
            QLinearGradient gradient(from, to);
            gradient.setColorAt(0.0, base);
            gradient.setColorAt(1.0, clear);
            painter.fillRect(area, gradient);
        };
        fillBand(QRect(0, 0, w, band), QPointF(0, 0), QPointF(0, band));
        fillBand(QRect(0, h - band, w, band), QPointF(0, h), QPointF(0, h - band));
        fillBand(QRect(0, 0, band, h), QPointF(0, 0), QPointF(band, 0));
        fillBand(QRect(w - band, 0, band, h), QPointF(w, 0), QPointF(w - band, 0));
    }
}

void SlicerView::resizeEvent(QResizeEvent* event)
{
    // Zoom and centre are left alone, so the same image point stays in the middle while the
    // picture grows or shrinks with the window.
    if (m_CurrentDataset)
        m_CurrentDataset->fitScale =
            fitScaleFor(m_CurrentDataset, event->size().width(), event->size().height());
}
