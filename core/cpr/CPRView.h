// CPRView: the curved-planar-reformation view of the view container's CPR layouts. It holds the
// volume handed to it; the reformation along a centre line is drawn once a path is set. Like
// every image view it emits EmitWindowActived when focused and EmitLeftmouseDoubleClicked on a
// left double click, so the container links it with its other views.
#pragma once

#include "foundation/ZerovaCoreExport.h"
#include "view2d/CVisualObject.h"

class DBVolume;

class ZEROVACORE_EXPORT CPRView : public CVisualObject
{
    Q_OBJECT
public:
    explicit CPRView(QWidget* parent = nullptr);
    ~CPRView() override;

    // The volume shown (not owned; null clears it).
    void SetDBVolume(DBVolume* volume);
    DBVolume* GetDBVolume() const { return m_volume; }

    void SetShowTitle(bool show) override;
    bool IsShowTitle() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DBVolume* m_volume = nullptr;
    bool m_showTitle = true;
};
