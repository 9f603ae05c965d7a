/*
 * Draws overlay text as four offset dark copies with a light one on top, reusing the glyph layout
 * between calls. OutlinedTextCache::draw looks the text up in m_entries, has layOut shape it on a
 * miss, and paints the stored runs once per pass of the look. The painter keeps the pen of the
 * last pass afterwards.
 */
#include "OutlinedText.h"

#include <QPaintDevice>
#include <QPen>
#include <QTextLayout>
#include <QTextLine>

#include <array>

namespace {

constexpr int kMaxEntries = 256;

struct Pass
{
    QPoint offset;
    QPen pen;
};

// The passes of a look, in drawing order.
std::array<Pass, 5> passesOf(OutlinedTextCache::Look look)
{
    // The light text comes last in either look, at offset (0, 0), so that the dark copies cannot
    // cover it.
    if (look == OutlinedTextCache::Look::Shadowed) {
        const QPen shadow(QColor(0, 0, 0, 200), 2);
        return {Pass{QPoint(-1, -1), shadow}, Pass{QPoint(1, -1), shadow}, Pass{QPoint(-1, 1), shadow},
                Pass{QPoint(1, 1), shadow}, Pass{QPoint(0, 0), QPen(QColor(255, 255, 255), 1)}};
    }
    const QPen outline(Qt::black);
    return {Pass{QPoint(-1, 0), outline}, Pass{QPoint(1, 0), outline}, Pass{QPoint(0, -1), outline},
            Pass{QPoint(0, 1), outline}, Pass{QPoint(0, 0), QPen(QColor(230, 230, 230))}};
}

// The text's glyph runs with positions relative to the start of its baseline.
QList<QGlyphRun> layOut(const QString& text, const QFont& font, QPaintDevice* device)
{
    QTextLayout layout(text, font, device);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return {};
    line.setPosition(QPointF(0.0, 0.0));
    // The line sits at y = 0 with its top, so its baseline is at the ascent. Subtracting that lets
    // draw pass the baseline start as the glyph origin, as with drawText.
    const QPointF baseline(0.0, line.ascent());
    QList<QGlyphRun> runs = layout.glyphRuns();
    for (QGlyphRun& run : runs) {
        QList<QPointF> positions = run.positions();
        for (QPointF& position : positions)
            position -= baseline;
        run.setPositions(positions);
    }
    return runs;
}

} // namespace

void OutlinedTextCache::draw(QPainter& painter, int x, int y, const QString& text, Look look)
{
    const std::array<Pass, 5> passes = passesOf(look);
    QPaintDevice* device = painter.device();
    if (text.isEmpty() || !device) {
        for (const Pass& pass : passes) {
            painter.setPen(pass.pen);
            painter.drawText(x + pass.offset.x(), y + pass.offset.y(), text);
        }
        return;
    }
    const QFont font = painter.font();
    // The separators keep font, resolution and text from running into each other. The look is left
    // out because it changes only pens and offsets, so both looks share one layout.
    const QString key = font.key() + QLatin1Char('\x1f') + QString::number(device->logicalDpiX()) +
                        QLatin1Char('x') + QString::number(device->logicalDpiY()) + QLatin1Char('\x1f') + text;
    auto found = m_entries.constFind(key);
    if (found == m_entries.constEnd()) {
        // Emptied before the insertion, so found stays valid: the 257th text clears 256 entries
        // and is then the only one.
        if (m_entries.size() >= kMaxEntries)
            m_entries.clear();
        found = m_entries.insert(key, layOut(text, font, device));
        ++m_layouts;
    }
    for (const Pass& pass : passes) {
        painter.setPen(pass.pen);
        const QPointF origin(x + pass.offset.x(), y + pass.offset.y());
        for (const QGlyphRun& run : *found)
            painter.drawGlyphRun(origin, run);
    }
}
