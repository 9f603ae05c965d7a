// LumenXSectionView: the lumen and cross-section view of the view container's CPR layout with
// lumen view. It holds the volume handed to it; the straightened lumen and its cross-sections
// are drawn once a vessel path is set. It emits EmitWindowActived when focused and
// EmitLeftmouseDoubleClicked on a left double click, like every image view.
#pragma once

#include "foundation/ZerovaCoreExport.h"
#include "view2d/CVisualObject.h"

class DBVolume;

class ZEROVACORE_EXPORT LumenXSectionView : public CVisualObject
{
    Q_OBJECT
public:
    explicit LumenXSectionView(QWidget* parent = nullptr);
    ~LumenXSectionView() override;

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
