// Test images for the 2D view tests: small DICOM images built in memory with DCMTK's dcmdata
// API and wrapped in DBDataset, and draw objects that record what reaches them.
#pragma once

#include "view2d/ImageDrawObj.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class DBDataset;
class DcmDataset;
class QAction;
class QMenu;

namespace zerova::test {

struct SliceSpec {
    int rows = 4;
    int columns = 4;
    int bitsAllocated = 16;
    bool isSigned = true;
    int samplesPerPixel = 1;
    QByteArray photometric = "MONOCHROME2";
    // rows × columns × samplesPerPixel stored values, row by row, samples interleaved.
    std::vector<std::int64_t> samples;
    QByteArray pixelSpacing = "0.5\\0.5";
    // Further text elements: (group << 16 | element, value).
    QList<QPair<quint32, QByteArray>> texts;

    SliceSpec& text(quint32 key, const QByteArray& value)
    {
        texts.append({key, value});
        return *this;
    }
};

DcmDataset* makeDcmDataset(const SliceSpec& spec);
// The image over a new data set (caller owns it); never null.
DBDataset* makeSlice(const SliceSpec& spec);

// A signed 16-bit CT slice holding `values` (row by row).
SliceSpec ctSpec(int rows, int columns, const std::vector<std::int64_t>& values);

// Adds overlay plane `index` (group 6000 + 2 × index) with the given size, origin text and
// packed bits; `asOW` stores the bits as OW instead of OB.
void addOverlay(DcmDataset* dataset, int index, int rows, int columns, const QByteArray& origin,
                const QByteArray& bits, bool asOW = false);

// The texts of a menu's entries in order; empty for a null menu.
QStringList entryTexts(const QMenu* menu);
// The menu's entry with the given text; null when there is none.
QAction* entry(const QMenu* menu, const QString& text);

// A draw object that appends "<name>:<event>" to a shared log for every handler called and
// returns `result` (true = not consumed).
class RecordingDrawObj : public ImageDrawObj
{
    Q_OBJECT
public:
    RecordingDrawObj(QString name, QStringList* log, bool result = true);

    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseDoubleClickEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool wheelEvent(QWidget* widget, QWheelEvent* event) override;
    bool keyPressEvent(QWidget* widget, QKeyEvent* event) override;
    bool focusInEvent(QWidget* widget, QFocusEvent* event) override;
    bool enterEvent(QWidget* widget, QEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;
    bool paintGL(QWidget* widget) override;
    bool resizeEvent(QWidget* widget, QResizeEvent* event) override;

    QString name;
    QStringList* log;
    bool result;
    QWidget* lastWidget = nullptr;

private:
    bool record(const char* what, QWidget* widget);
};

} // namespace zerova::test
