// DrawLumenTextObj: the texts of the lumen view: the patient ID (upper left) and modality
// (upper right) of the volume's dataset, the value under the mouse and the window (lower left),
// light grey with a black outline.
#pragma once

#include "view2d/ImageDrawObj.h"

#include <QPoint>

class DBDataset;
class LumenView;

class ZEROVACORE_EXPORT DrawLumenTextObj : public ImageDrawObj
{
    Q_OBJECT
public:
    DrawLumenTextObj() = default;

    void SetDataset(DBDataset* dataset) { m_dataset = dataset; }
    DBDataset* GetDataset() const { return m_dataset; }
    void SetView(LumenView* view) { m_view = view; }
    void SetShow(bool show) { m_show = show; }
    bool IsShow() const { return m_show; }
    int GetFontSize() const { return m_fontSize; }

    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

private:
    DBDataset* m_dataset = nullptr;
    LumenView* m_view = nullptr;
    bool m_show = true;
    int m_fontSize = 12;
    double m_fontScale = 0.028;
    double m_lineFactor = 1.5;
    QPoint m_mouse{0, 0};
};
