// SeriesPreviewDialog: a modal look at one series of the study with a button that asks to show
// it in the viewer instead of the current one (seriesSwitchRequested). The current series'
// button is disabled.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QDialog>
#include <QString>

class QLabel;

class ZEROVACORE_EXPORT SeriesPreviewDialog : public QDialog
{
    Q_OBJECT
public:
    SeriesPreviewDialog(const QString& seriesId, const QString& currentSeriesId,
                        QWidget* parent = nullptr);
    ~SeriesPreviewDialog() override;

    QString seriesId() const { return m_seriesId; }

Q_SIGNALS:
    void seriesSwitchRequested(QString seriesId);

private:
    QString m_seriesId;
    QLabel* m_picture = nullptr;
};
