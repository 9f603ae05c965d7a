// QuorvelMainWidget: the workstation's main window, host of its pages.
#pragma once

#include <QWidget>

class QuorvelMainWidget : public QWidget
{
    Q_OBJECT
public:
    explicit QuorvelMainWidget(QWidget* parent = nullptr);
};
