// QuorvelWorkPage: the second page of the main window, where one series is segmented. The main
// window opens a series with loadSeries(); the page asks to be left through
// returnToDataPageRequested() and hands a completed series over for contribution through
// contributeRequestedAfterComplete().
#pragma once

#include <QString>
#include <QWidget>

class QLabel;

class QuorvelWorkPage : public QWidget
{
    Q_OBJECT
public:
    explicit QuorvelWorkPage(QWidget* parent = nullptr);

    // Starts opening the series; returns at once.
    void loadSeries(const QString& seriesId);
    // The series the page was last asked to open; empty when none.
    QString seriesId() const { return currentSeriesId; }

Q_SIGNALS:
    void returnToDataPageRequested();
    void contributeRequestedAfterComplete(QString seriesId);

private:
    QString currentSeriesId;
    QLabel* statusLabel = nullptr;
};
