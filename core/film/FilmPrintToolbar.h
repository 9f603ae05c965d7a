// FilmPrintToolbar: the control column of the film page. Five titled groups (page and film,
// layout, window, view operations, print settings), a row of preview / print / clear-all
// buttons and the exit button.
//
// The toolbar holds only what its controls show (page numbers, layout format, window,
// inversion, title, printer names) and never touches the film. User actions become signals;
// the page's setters update the controls without echoing signals back, except setFilmSize
// (which announces a changed size) and setSelectedPrinter (which only re-enables the
// configure button).
//
// getRows/getCols describe the layout combo's current grid and are 0 for row and column
// layouts: a page that needs the number of cells per page takes it from the layout itself.
//
// Threads: GUI thread only.
#pragma once

#include "FilmSize.h"

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QString>
#include <QWidget>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QVBoxLayout;

class ZEROVACORE_EXPORT FilmPrintToolbar : public QWidget
{
    Q_OBJECT
public:
    explicit FilmPrintToolbar(QWidget* parent = nullptr);
    ~FilmPrintToolbar() override;

    // Getters.
    int getRows() const;
    int getCols() const;
    QString getLayoutFormat() const { return layoutFormat; }
    FilmSize getFilmSize() const;
    bool isHorizontal() const;
    int getCopies() const;
    int getCurrentPage() const { return currentPage; }
    int getTotalPages() const { return totalPages; }
    double getWindowWidth() const { return windowWidth; }
    double getWindowCenter() const { return windowCenter; }
    bool isInversion() const { return inversion; }
    bool isShowTitle() const { return showTitle; }
    bool isLocalPrint() const;
    QString getSelectedPrinter() const;

    // Setters called by the page; silent unless stated.
    using QWidget::setLayout;
    void setLayout(int rows, int cols);
    void setLayoutFormat(const QString& format);
    void setFilmSize(FilmSize size); // emits filmSizeChanged when the entry changes
    void setHorizontal(bool horizontal);
    void setInversion(bool inv);
    void setShowTitle(bool show);
    void setAdjustOrderMode(bool enabled);
    void setCurrentPage(int page);  // 1-based; ignored outside 1..total pages
    void setTotalPages(int pages);  // ignored below 1
    void setWindowWidth(double ww);
    void setWindowCenter(double wc);
    void setPrintEnabled(bool enabled);
    void setPrinterList(const QList<QString>& names);
    void setSelectedPrinter(const QString& name);

Q_SIGNALS:
    void layoutChanged(int rows, int cols);
    void layoutFormatChanged(QString formatString);
    void applyToAllRequested(QString formatString);
    void filmSizeChanged(FilmSize size, bool horizontal);
    void localPrintRequested();
    void remotePrintRequested(QString printerName);
    void configPrinterRequested();
    void showTitleChanged(bool show);
    void inversionChanged(bool inv);
    void resetRequested();
    void exitRequested();
    void pageChanged(int page);
    void adjustOrderModeChanged(bool enabled);
    void windowChanged(double ww, double wc);
    void applyWindowToAllRequested();
    void previewRequested();
    void clearAllRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    void onFilmSizeChanged(int index);
    void onOrientationChanged();
    void onLayoutComboChanged(int index);
    void onPrintTargetChanged(int index);
    void onPrintClicked();
    void onPreviewClicked();
    void onConfigPrinterClicked();
    void onShowTitleChanged(bool checked);
    void onInversionClicked();
    void onResetClicked();
    void onExitClicked();
    void onPrevPageClicked();
    void onNextPageClicked();
    void onWindowPresetChanged(int index);
    void onWindowWidthChanged(int value);
    void onWindowCenterChanged(int value);
    void onClearAllClicked();

private:
    void setupUI();
    void setupConnections();
    void updateViewButtonLayout();
    void updatePageControls();
    void emitFilmSize();
    QGroupBox* makeGroup(const QString& title, const QString& style);
    QPushButton* makeViewButton(const QString& tip, const QString& icon, bool checkable, bool checked);

    int currentPage = 1;
    int totalPages = 1;
    QString layoutFormat;
    double windowWidth = 400.0;
    double windowCenter = 40.0;
    bool inversion = false;
    bool showTitle = true;
    QList<QString> printerNames;

    QVBoxLayout* mainLayout = nullptr;
    QGroupBox* pageGroup = nullptr;
    QGroupBox* layoutGroup = nullptr;
    QGroupBox* windowGroup = nullptr;
    QGroupBox* viewGroup = nullptr;
    QGroupBox* printGroup = nullptr;
    QLabel* pageLabel = nullptr;
    QPushButton* prevPageButton = nullptr;
    QPushButton* nextPageButton = nullptr;
    QComboBox* filmSizeCombo = nullptr;
    QPushButton* portraitButton = nullptr;
    QPushButton* landscapeButton = nullptr;
    QButtonGroup* orientationGroup = nullptr;
    QComboBox* layoutCombo = nullptr;
    QPushButton* applyLayoutToAllButton = nullptr;
    QComboBox* windowPresetCombo = nullptr;
    QSlider* windowWidthSlider = nullptr;
    QSlider* windowCenterSlider = nullptr;
    QLabel* windowWidthLabel = nullptr;
    QLabel* windowCenterLabel = nullptr;
    QPushButton* applyWindowToAllButton = nullptr;
    QHBoxLayout* viewButtonLayout = nullptr;
    QPushButton* showTitleButton = nullptr;
    QPushButton* inversionButton = nullptr;
    QPushButton* resetButton = nullptr;
    QPushButton* adjustOrderButton = nullptr;
    QComboBox* printTargetCombo = nullptr;
    QSpinBox* copiesSpinBox = nullptr;
    QPushButton* configPrinterButton = nullptr;
    QPushButton* previewButton = nullptr;
    QPushButton* printButton = nullptr;
    QPushButton* clearAllButton = nullptr;
    QPushButton* exitButton = nullptr;

    QString groupStyle;
    QString comboStyle;
    QString spinStyle;
    QString labelStyle;
    QString sliderStyleSheet;
};
