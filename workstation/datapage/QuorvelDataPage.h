// QuorvelDataPage: the first page of the main window, where studies are listed and series are
// picked for segmentation, review, export and contribution. It forwards a series chosen for
// segmentation (startSegRequested) and a review request (reviewSegRequested) to the main
// window, and rebuilds its lists on refreshData().
#pragma once

#include <QString>
#include <QWidget>

class QLabel;

class QuorvelDataPage : public QWidget
{
    Q_OBJECT
public:
    explicit QuorvelDataPage(QWidget* parent = nullptr);

    // Rebuilds the page after the data changed; first sets series left "in progress" without
    // any mask back to pending.
    void refreshData();

Q_SIGNALS:
    void startSegRequested(QString seriesId);
    void reviewSegRequested(QString seriesId);

private:
    QLabel* cardHintLabel = nullptr;
};
