// CprVolumeView: what the CPR subsystem's views share: the volume handed to them (not owned),
// the title flag, and the picture shown until a vessel path gives them a reformation to draw
// (dark background, title in the upper left corner, orange frame while active). Being image
// views, they emit EmitWindowActived when focused and EmitLeftmouseDoubleClicked on a left
// double click, so the view container links them with its other views.
#pragma once

#include "foundation/ZerovaCoreExport.h"
#include "view2d/CVisualObject.h"

#include <QString>

class DBVolume;

class ZEROVACORE_EXPORT CprVolumeView : public CVisualObject
{
    Q_OBJECT
public:
    CprVolumeView(const QString& title, QWidget* parent);
    ~CprVolumeView() override;

    // The volume shown (not owned; null clears it).
    void SetDBVolume(DBVolume* volume);
    DBVolume* GetDBVolume() const { return m_volume; }

    void SetShowTitle(bool show) override;
    bool IsShowTitle() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    DBVolume* m_volume = nullptr;
    bool m_showTitle = true;
};
