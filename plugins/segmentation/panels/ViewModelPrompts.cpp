/*
 * Puts the view model's questions and progress on screen, so that the model itself creates no
 * dialogs. One helper object is installed as a child of each model; it registers the three-way
 * question function and listens for the start and end of a region pick. The start signal creates a
 * modal progress box over the 3D view, and the finish signal or the helper's destruction deletes
 * it.
 */
#include "ViewModelPrompts.h"

#include "SegmentationViewModel.h"

#include "foundation/GlobalStyles.h"
#include "view3d/MainView.h"
#include "view3d/View3DWidget.h"

#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace GlobalStyles;

namespace {

// The progress box stands until its run ends: Escape asks to cancel (where the run can be
// cancelled), as its button does, and a close request is refused, since the box is what keeps
// input away from the masks the run reads.
class ProgressBox : public QDialog
{
public:
    ProgressBox(QWidget* parent, SegmentationViewModel* model)
        : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                              Qt::WindowCloseButtonHint),
          model(model)
    {}
    // QDialog calls this for Escape. The base version is deliberately not called, as it would hide
    // the box while the run still goes on; the request only asks the model to stop.
    void reject() override
    {
        if (model && model->progressCancellable())
            model->requestVRRegionCancel();
    }

protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }

private:
    QPointer<SegmentationViewModel> model;
};

} // namespace

void ViewModelPrompts::install(SegmentationViewModel* model)
{
    // Looks only at direct children, under any object name, so a second install on the same model
    // does nothing.
    if (!model || model->findChild<ViewModelPrompts*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    // The model becomes the QObject parent and deletes the helper, so no pointer is kept here.
    new ViewModelPrompts(model);
}

ViewModelPrompts::ViewModelPrompts(SegmentationViewModel* viewModel)
    : QObject(viewModel)
    , model(viewModel)
{
    model->setThreeWayQuestion(&ViewModelPrompts::askThreeWay);
    connect(model, &SegmentationViewModel::regionPickStarted, this, &ViewModelPrompts::showRegionPickBox);
    connect(model, &SegmentationViewModel::regionPickFinished, this, &ViewModelPrompts::closeRegionPickBox);
}

// The box is a child of the 3D view, not of this object, so it would stay on screen if it were not
// deleted here.
ViewModelPrompts::~ViewModelPrompts()
{
    closeRegionPickBox();
}

// Blocks until the user answers and returns 0 for yes, 1 for no and 2 for cancel. Escape counts as
// the Cancel button and so also gives 2.
int ViewModelPrompts::askThreeWay(const QString& text, const QString& yes, const QString& no, const QString& cancel)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("信息"), text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    box.button(QMessageBox::Yes)->setText(yes);
    box.button(QMessageBox::No)->setText(no);
    box.button(QMessageBox::Cancel)->setText(cancel);
    box.setStyleSheet(QStringLiteral("QWidget{color: rgb(255, 255, 255);background-color:rgb(44, 46, 67);}"
                                     "QPushButton { min-width: 5em; min-height: 2em;}"));
    box.setWindowFlags(Qt::FramelessWindowHint);
    box.setWindowModality(Qt::ApplicationModal);
    const int answer = box.exec();
    if (answer == QMessageBox::Yes)
        return 0;
    if (answer == QMessageBox::No)
        return 1;
    return 2;
}

void ViewModelPrompts::showRegionPickBox(const QString& title)
{
    // A second start without a finish between them replaces the old box instead of leaving it
    // behind.
    closeRegionPickBox();
    MainView* mainView = model->getMainView();
    View3DWidget* view3D = mainView ? mainView->GetView3D() : nullptr;
    // Without a 3D view there is no box, and the pick simply runs without one.
    if (!view3D)
        return;
    auto* dialog = new ProgressBox(view3D, model);
    // Application-modal: while the growth processes events, only the cancel button is served.
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowTitle(title);
    dialog->setStyleSheet(QStringLiteral("QDialog {    background-color: %1;    color: white;}").arg(COLOR_BG_DARK)
                          + QStringLiteral("QLabel { color: white; font-size: 14px; padding: 8px; }"
                                           "QPushButton { background-color: ")
                          + COLOR_ACCENT_BLUE
                          + QStringLiteral("; color: white; border: none; border-radius: 6px; padding: 8px 24px; "
                                           "font-size: 13px; min-width: 80px; }QPushButton:hover { background-color: ")
                          + COLOR_ACCENT_HOVER + QStringLiteral("; }QPushButton:pressed { background-color: ")
                          + COLOR_ACCENT_PRESSED + QStringLiteral("; }"));
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("计算中..."), dialog));
    // Decided once, when the box is made, whereas Escape asks the model again at each press.
    if (model->progressCancellable()) {
        auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
        layout->addWidget(cancel);
        connect(cancel, &QPushButton::clicked, model, &SegmentationViewModel::requestVRRegionCancel);
    }
    // The view is disabled while the pick runs; the box, a window of its own, stays usable.
    dialog->setEnabled(true);
    dialog->resize(200, 80);
    // Unlike exec, show returns at once, so the code that emitted the start signal can carry on
    // with the pick.
    dialog->show();
    regionPickBox = dialog;
}

void ViewModelPrompts::closeRegionPickBox()
{
    if (!regionPickBox)
        return;
    // The member is cleared before the delete, so a nested call finds null and cannot delete
    // twice. Closing the box would not work, since it ignores close events.
    QDialog* dialog = regionPickBox;
    regionPickBox = nullptr;
    delete dialog;
}
