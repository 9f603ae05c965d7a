// ImageMenuManager: the right-click menu of an image view (2D slice view, MPR view, CPR view,
// 3D view). The view creates it with itself as Qt parent and hands it mouse presses and
// releases; a right click (press and release within 2 pixels) opens the menu. It never consumes
// an event.
//
// Entries by kind of view: screenshot export and staging, the image's DICOM tags, eleven window
// presets, filter kernels and colour tables (2D slice view), resetting the view (3D view).
//
// The kind of view is told by its Qt parent: a SlicerView, or a view implementing
// IMprMenuSource (MPR), ICprMenuSource (CPR) or I3DMenuSource (3D), found with dynamic_cast.
// Those views create the menu object in the body of their constructor. A slice view whose
// parent widget implements ISeriesDisplayMode in global mode hands colour tables and filters
// to that widget's parent through IGlobalDisplayTarget.
//
// Staging: "暂存截屏图像" emits screenshotStoreRequested with the view's own rendering (never
// the screen), "暂存原始数据" emits rawDataStoreRequested with the shown slice as top-row-first
// signed 16-bit values and the geometry of the plane shown. The 2D and 3D pages connect them.
//
// Ownership: the menu, its actions and submenus live on the view. The view may be destroyed
// while the menu runs; the release handler then reports the event as consumed so that the
// view's own handler stops.
#pragma once

#include "ImageDrawObj.h"

#include "foundation/ZerovaCoreExport.h"

#include <QImage>
#include <QList>
#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QString>

class QAction;
class QPixmap;
class QWidget;

class ZEROVACORE_EXPORT ImageMenuManager : public ImageDrawObj
{
    Q_OBJECT
public:
    struct WindowPreset
    {
        QString name;
        int windowWidth = 0;
        int windowCenter = 0;
    };

    explicit ImageMenuManager(QObject* parent);
    ~ImageMenuManager() override;

    void SetMenuTypeToImage2D();
    void SetMenuTypeTo3D();
    void SetMenuTypeToFilm();
    void SetMenuSaveScreenshot(bool show);
    void SetMenuStoreScreenshot(bool show);
    void SetMenuResetView(bool show);
    // Runs the menu modally at a global position unless it is already open.
    void show_menu(QPoint global);

    QMenu* menu() const { return m_menu.data(); }
    const QList<WindowPreset>& windowPresets() const { return m_windowPresets; }

    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;

Q_SIGNALS:
    void screenshotStoreRequested(QImage image, QString description);
    void rawDataStoreRequested(QList<short> pixelData, int width, int height, double windowWidth,
                               double windowCenter, QString imagePosition, QString imageOrientation,
                               QString pixelSpacing, double sliceThickness, QString modality,
                               QString studyInstanceUID, QString sourceSeries, QString description);

public Q_SLOTS:
    void captureScreen();
    void windowWWWCC();
    void resetView();
    void showDicomInfo();
    void onFilterSelected();
    void onColorLUTSelected();
    void storeScreenshotToTempStorage();
    void storeRawDataToTempStorage();

private:
    enum class ViewKind { None, Slice2D, Mpr, Cpr, View3D };
    static ViewKind kindOf(const QObject* object);
    ViewKind parentKind() const;
    QWidget* parentView() const;

    // The view's own rendering for screenshots (the 3D view's framebuffer).
    QImage grabParent() const;
    // Emits the screenshot of a 2D, MPR or CPR view with its description and logs it.
    void emitViewScreenshot(const QImage& image);
    void storeMprRawData();
    void storeCprRawData();
    void storeSliceRawData();
    // Asks for a file and saves `shot` as PNG there; a failed save is logged and shown.
    static void saveScreenshotWithDialog(QWidget* owner, const QPixmap& shot);

    void setupWindowPresets();
    void setupFilterMenu();
    void setupColorLUTMenu();
    QAction* newAction(const QString& text, void (ImageMenuManager::*slot)());

    QList<WindowPreset> m_windowPresets;
    // Created on the view; deleted by this object (the view may have gone first).
    QPointer<QMenu> m_menu;
    QAction* m_saveScreenshotAction = nullptr;
    QAction* m_storeScreenshotAction = nullptr;
    QAction* m_storeRawDataAction = nullptr;
    QAction* m_resetViewAction = nullptr;
    QAction* m_dicomInfoAction = nullptr;
    QMenu* m_presetsMenu = nullptr;
    QList<QAction*> m_presetActions;
    QMenu* m_filterMenu = nullptr;
    QMenu* m_colorMenu = nullptr;
    QList<QAction*> m_filterActions;
    QList<QAction*> m_colorActions;
    int m_rightPressX = 0;
    int m_rightPressY = 0;
};
