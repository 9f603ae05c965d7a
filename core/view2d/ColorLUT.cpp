/*
 * Builds 256-entry colour tables and finds them by type or name. The constructors size m_colors
 * and then run one generator, which either computes the entries or copies three stored channels.
 * getLUTNames is the shared list behind the lookups: a type must appear there to be found by
 * getLUT, getLUTByName or getAllLUTs, and also needs its case in generateLUT to get its own
 * colours.
 */
#include "ColorLUT.h"

#include "ColorLUTTables.h"

#include <QImage>

#include <algorithm>
#include <cmath>

namespace {

// Registration happens as a side effect of initialising this constant, before any table is built
// by ordinary code at run time.
const int kLutTypeRegistered = qRegisterMetaType<ColorLUT::LUTType>("ColorLUT::LUTType");

} // namespace

ColorLUT::ColorLUT()
    : m_name(QStringLiteral("灰度"))
    , m_type(Grayscale)
{
    Q_UNUSED(kLutTypeRegistered);
    m_colors.resize(256);
    generateGrayscale();
}

// The name is stored as given and not checked against the type. A type outside the enum gets grey
// colours but is still reported by type(), whereas getLUT falls back to Grayscale for both.
ColorLUT::ColorLUT(const QString& name, LUTType type)
    : m_name(name)
    , m_type(type)
{
    // The generators assign by index and never append, so the list must have its 256 entries
    // first.
    m_colors.resize(256);
    generateLUT();
}

QColor ColorLUT::mapColor(int value) const
{
    // Out-of-range values take the nearest end: -5 gives entry 0 and 300 gives entry 255.
    return m_colors.at(std::clamp(value, 0, 255));
}

// Builds a new list on each call, so a caller mapping many pixels should fetch it once and keep
// it.
QList<unsigned char> ColorLUT::getRedTable() const
{
    QList<unsigned char> t(256);
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<unsigned char>(m_colors.at(i).red());
    return t;
}

QList<unsigned char> ColorLUT::getGreenTable() const
{
    QList<unsigned char> t(256);
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<unsigned char>(m_colors.at(i).green());
    return t;
}

QList<unsigned char> ColorLUT::getBlueTable() const
{
    QList<unsigned char> t(256);
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<unsigned char>(m_colors.at(i).blue());
    return t;
}

QPixmap ColorLUT::generatePreviewPixmap(int width, int height) const
{
    // A bar needs two columns at least (the colour index divides by width - 1).
    if (width < 2 || height < 1)
        return QPixmap();
    QImage image(width, height, QImage::Format_RGB888);
    if (image.isNull())
        return QPixmap();
    for (int x = 0; x < width; ++x) {
        // Dividing by width - 1 makes the last column reach entry 255: a width of 5 gives 0, 63,
        // 127, 191 and 255. The 64-bit product cannot overflow for wide bars.
        const int index = std::clamp(int((255LL * x) / (width - 1)), 0, 255);
        const QColor c = m_colors.at(index);
        for (int y = 0; y < height; ++y) {
            // Rows are fetched through scanLine because QImage pads each to a multiple of four
            // bytes, so width times 3 is not a reliable stride.
            uchar* p = image.scanLine(y) + 3 * x;
            p[0] = uchar(c.red());
            p[1] = uchar(c.green());
            p[2] = uchar(c.blue());
        }
    }
    // QPixmap needs a running QGuiApplication, unlike the rest of the class, which works on plain
    // colour values.
    return QPixmap::fromImage(image);
}

QList<ColorLUT> ColorLUT::getAllLUTs()
{
    QList<ColorLUT> all;
    const QMap<LUTType, QString> names = getLUTNames();
    // QMap iterates in ascending key order, which gives the type order whatever the order of the
    // initialiser list.
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        all.append(ColorLUT(it.value(), it.key()));
    return all;
}

ColorLUT ColorLUT::getLUT(LUTType type)
{
    const QMap<LUTType, QString> names = getLUTNames();
    const auto it = names.constFind(type);
    if (it == names.cend())
        return ColorLUT(QStringLiteral("灰度"), Grayscale);
    return ColorLUT(it.value(), type);
}

ColorLUT ColorLUT::getLUTByName(const QString& name)
{
    const QMap<LUTType, QString> names = getLUTNames();
    // The comparison is case-sensitive: "viridis" does not match "Viridis" and yields the grey
    // ramp.
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        if (it.value() == name)
            return ColorLUT(it.value(), it.key());
    return ColorLUT();
}

QMap<ColorLUT::LUTType, QString> ColorLUT::getLUTNames()
{
    return {
        {Grayscale, QStringLiteral("灰度")},   {Inverted, QStringLiteral("反色")},
        {HotIron, QStringLiteral("热铁")},     {HotMetal, QStringLiteral("热金属")},
        {Rainbow, QStringLiteral("彩虹")},     {Viridis, QStringLiteral("Viridis")},
        {Plasma, QStringLiteral("Plasma")},    {Jet, QStringLiteral("Jet")},
        {Perfusion, QStringLiteral("灌注")},   {PETHot, QStringLiteral("PET热图")},
        {Bone, QStringLiteral("骨骼")},        {Cool, QStringLiteral("冷色调")},
    };
}

void ColorLUT::generateLUT()
{
    switch (m_type) {
    case Inverted: generateInverted(); break;
    case HotIron: generateHotIron(); break;
    case HotMetal: generateHotMetal(); break;
    case Rainbow: generateRainbow(); break;
    case Viridis: generateViridis(); break;
    case Plasma: generatePlasma(); break;
    case Jet: generateJet(); break;
    case Perfusion: generatePerfusion(); break;
    case PETHot: generatePETHot(); break;
    case Bone: generateBone(); break;
    case Cool: generateCool(); break;
    case Grayscale:
    default: generateGrayscale(); break;
    }
}

void ColorLUT::generateGrayscale()
{
    for (int i = 0; i < 256; ++i)
        m_colors[i] = QColor(i, i, i, 255);
}

void ColorLUT::generateInverted()
{
    for (int i = 0; i < 256; ++i)
        m_colors[i] = QColor(255 - i, 255 - i, 255 - i, 255);
}

void ColorLUT::fillFromStored(LUTType type)
{
    // A type without a stored table gives null and falls back to grey, so m_colors is filled
    // either way. The first index of a table is the channel (0 red, 1 green, 2 blue), the second
    // the grey value.
    const ColorLUTTables::Table* table = ColorLUTTables::stored(type);
    if (!table) {
        generateGrayscale();
        return;
    }
    for (int i = 0; i < 256; ++i)
        m_colors[i] = QColor((*table)[0][i], (*table)[1][i], (*table)[2][i], 255);
}

void ColorLUT::generateHotIron() { fillFromStored(HotIron); }
void ColorLUT::generateHotMetal() { fillFromStored(HotMetal); }
void ColorLUT::generateRainbow() { fillFromStored(Rainbow); }
void ColorLUT::generateViridis() { fillFromStored(Viridis); }
void ColorLUT::generatePlasma() { fillFromStored(Plasma); }
void ColorLUT::generateJet() { fillFromStored(Jet); }
void ColorLUT::generatePerfusion() { fillFromStored(Perfusion); }
void ColorLUT::generatePETHot() { fillFromStored(PETHot); }
void ColorLUT::generateBone() { fillFromStored(Bone); }

// Runs from cyan (0, 255, 255) at entry 0 to magenta (255, 0, 255) at entry 255, with blue held at
// full.
void ColorLUT::generateCool()
{
    // Computed in single precision on purpose: the products truncate to one below the exact
    // value at many odd indices, as the table has always done.
    for (int i = 0; i < 256; ++i) {
        const float t = float(i) / 255.0f;
        const int red = int(t * 255.0f);
        const int green = int((1.0f - t) * 255.0f);
        m_colors[i] = QColor(red, green, 255, 255);
    }
}

int ColorLUT::interpolate(int a, int b, float t)
{
    return int(float(a) + float(b - a) * t);
}
