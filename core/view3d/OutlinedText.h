#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QColor>
#include <QHash>
#include <QGlyphRun>
#include <QList>
#include <QPainter>
#include <QPoint>
#include <QString>

// Light text with a one-pixel black outline, readable on any part of a grey image.
inline void drawOutlinedText(QPainter& painter, int x, int y, const QString& text)
{
    painter.setPen(Qt::black);
    painter.drawText(x - 1, y, text);
    painter.drawText(x + 1, y, text);
    painter.drawText(x, y - 1, text);
    painter.drawText(x, y + 1, text);
    painter.setPen(QColor(230, 230, 230));
    painter.drawText(x, y, text);
}

// Overlay texts laid out once and then only drawn: an outlined line is drawn five times, and
// laying a text out (splitting it by script and font, shaping it) costs far more than drawing
// its glyphs. Each layout is kept as the glyph runs of the text with their positions relative
// to the start of the baseline, keyed by the text, the painter's font and the device's
// resolution, so a changed text or font simply lays out (and keeps) a new entry; the cache is
// emptied when it grows past a few screens' worth of lines (the pixel value under the mouse
// changes with every move). The glyphs are drawn at the very positions drawText gives them,
// blended by the painter as drawn text is.
class ZEROVACORE_EXPORT OutlinedTextCache
{
public:
    enum class Look {
        Outlined, // drawOutlinedText
        Shadowed, // 200-alpha black at the four diagonal neighbours, then white
    };

    // Draws text with its baseline starting at (x, y) in the painter's current font.
    void draw(QPainter& painter, int x, int y, const QString& text, Look look = Look::Outlined);
    int size() const { return int(m_entries.size()); }
    void clear() { m_entries.clear(); }
    // How many texts were laid out so far (diagnostics).
    int layoutCount() const { return m_layouts; }

private:
    QHash<QString, QList<QGlyphRun>> m_entries;
    int m_layouts = 0;
};
