// LumenXSectionView: the lumen and cross-section view of the view container's CPR layout with
// lumen view. It holds the volume handed to it (SetDBVolume); the straightened lumen and its
// cross-sections are drawn once a vessel path is set.
#pragma once

#include "cpr/CprVolumeView.h"

class ZEROVACORE_EXPORT LumenXSectionView : public CprVolumeView
{
    Q_OBJECT
public:
    explicit LumenXSectionView(QWidget* parent = nullptr);
    ~LumenXSectionView() override;
};
