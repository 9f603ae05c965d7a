// AboutPage: the viewer's static page with the product's name, version and release date, a
// block of contact information and the third-party components with their licences
// (ThirdPartyNotices, the same block as the workstation's About page).
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QWidget>

class QVBoxLayout;

class ZEROVACORE_EXPORT AboutPage : public QWidget
{
    Q_OBJECT
public:
    explicit AboutPage(QWidget* parent = nullptr);

private:
    void setupUI();

    QVBoxLayout* m_layout = nullptr;
};
