// SeriesSelectorWidget: the compact picker with which a viewer page chooses the series a view
// shows. A label "序列:" and a combo box whose closed face and drop-down rows show a thumbnail,
// the series' name, its modality with its image count and an optional third line. The owner
// fills it (setSeriesList), marks the shown series (setCurrentSeries, silent), switches it to
// its empty look (setEmptyState) and listens to seriesSelected, which only a user's activation
// emits, also for the series already shown. It never reads the database.
//
// SeriesComboBox paints the closed face; SeriesItemDelegate paints the rows. Both read the
// selector's list through a pointer that the selector clears while it replaces the list.
//
// Threads: GUI thread only.
#pragma once

#include "SeriesInfo.h"

#include "foundation/ZerovaCoreExport.h"

#include <QComboBox>
#include <QList>
#include <QStyledItemDelegate>
#include <QWidget>

class QListView;
class QStandardItemModel;

class ZEROVACORE_EXPORT SeriesComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit SeriesComboBox(QWidget* parent = nullptr);

    void setDataSource(const QList<SeriesInfo>* list) { m_dataSource = list; }
    void setEmptyState(bool empty);
    bool isEmptyState() const { return m_emptyState; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QList<SeriesInfo>* m_dataSource = nullptr;
    bool m_emptyState = false;
};

class ZEROVACORE_EXPORT SeriesItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit SeriesItemDelegate(QObject* parent = nullptr);

    void setDataSource(const QList<SeriesInfo>* list) { m_dataSource = list; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const QList<SeriesInfo>* m_dataSource = nullptr;
};

class ZEROVACORE_EXPORT SeriesSelectorWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SeriesSelectorWidget(QWidget* parent = nullptr);
    ~SeriesSelectorWidget() override;

    void setSeriesList(const QList<SeriesInfo>& list);
    // Makes the first record with this id current; emits nothing; no match changes nothing.
    void setCurrentSeries(const QString& seriesId);
    // Gives every record with this id the thumbnail and repaints; the list, its order and the
    // current series stay as they are; emits nothing.
    void setSeriesThumbnail(const QString& seriesId, const QPixmap& thumbnail);
    void setEmptyState(bool empty);

    SeriesComboBox* comboBox() const { return m_comboBox; }
    const QList<SeriesInfo>& seriesList() const { return m_seriesList; }

Q_SIGNALS:
    void seriesSelected(QString seriesId);

private Q_SLOTS:
    void onComboBoxActivated(int index);

private:
    SeriesComboBox* m_comboBox = nullptr;
    QListView* m_listView = nullptr;
    SeriesItemDelegate* m_delegate = nullptr;
    QList<SeriesInfo> m_seriesList;
    QStandardItemModel* m_model = nullptr;
};
