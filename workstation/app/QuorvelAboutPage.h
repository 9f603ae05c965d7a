// QuorvelAboutPage: the third page of the main window, a fixed page about the program.
#pragma once

#include <QWidget>

class QuorvelAboutPage : public QWidget
{
    Q_OBJECT
public:
    explicit QuorvelAboutPage(QWidget* parent = nullptr);
};
