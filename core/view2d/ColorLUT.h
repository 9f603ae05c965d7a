// ColorLUT: a named pseudo-colour table of 256 opaque colours, one per windowed grey value.
//
// Twelve kinds exist (LUTType 0 .. 11). The slice view maps every windowed grey byte through
// the table of its current kind; the image menu and the 2D page list the tables with their
// display names and a preview bar. LUTType is a registered meta-type, so it travels in queued
// signals and through QDataStream.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QPixmap>
#include <QString>

class ZEROVACORE_EXPORT ColorLUT
{
public:
    enum LUTType : qint32 {
        Grayscale = 0,
        Inverted = 1,
        HotIron = 2,
        HotMetal = 3,
        Rainbow = 4,
        Viridis = 5,
        Plasma = 6,
        Jet = 7,
        Perfusion = 8,
        PETHot = 9,
        Bone = 10,
        Cool = 11,
    };

    // The grey ramp named "灰度".
    ColorLUT();
    ColorLUT(const QString& name, LUTType type);

    QString name() const { return m_name; }
    LUTType type() const { return m_type; }
    // The 256 colours, index = grey value.
    const QList<QColor>& colors() const { return m_colors; }

    // The entry at `value` limited to 0 .. 255.
    QColor mapColor(int value) const;
    QList<unsigned char> getRedTable() const;
    QList<unsigned char> getGreenTable() const;
    QList<unsigned char> getBlueTable() const;
    // A horizontal bar of the table's colours, left = entry 0, right = entry 255. A width
    // below 2 or a height below 1 gives a null pixmap.
    QPixmap generatePreviewPixmap(int width, int height) const;

    // The twelve tables in type order, each named by getLUTNames.
    static QList<ColorLUT> getAllLUTs();
    // The table of a type; a value without a name gives the grey ramp "灰度".
    static ColorLUT getLUT(LUTType type);
    // The first table whose name equals `name` exactly; the grey ramp when none does.
    static ColorLUT getLUTByName(const QString& name);
    static QMap<LUTType, QString> getLUTNames();

private:
    void generateLUT();
    void generateGrayscale();
    void generateInverted();
    void generateHotIron();
    void generateHotMetal();
    void generateRainbow();
    void generateViridis();
    void generatePlasma();
    void generateJet();
    void generatePerfusion();
    void generatePETHot();
    void generateBone();
    void generateCool();
    void fillFromStored(LUTType type);

    // a + (b - a) × t, truncated toward zero.
    static int interpolate(int a, int b, float t);

    QString m_name;
    LUTType m_type = Grayscale;
    QList<QColor> m_colors;
};

Q_DECLARE_METATYPE(ColorLUT::LUTType)
