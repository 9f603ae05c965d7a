// ViewModelPrompts: the windows the segmentation view model asks for, shown by the panels.
//
// The view model holds no widget. Its three-button questions (the 3D mask transfers) go to the
// question callback installed here, which shows a message box; between its regionPickStarted and
// regionPickFinished an application-modal progress box with a cancel button stands over the 3D
// view (the button asks the view model to cancel the pick).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QDialog;
class SegmentationViewModel;

class ViewModelPrompts : public QObject
{
    Q_OBJECT
public:
    // Makes the message boxes and the progress box the model's (once per model; the prompts live
    // as long as the model).
    static void install(SegmentationViewModel* model);

    // The three-button question: 0 for the first button, 1 for the second, 2 for the third or
    // when the box was closed.
    static int askThreeWay(const QString& text, const QString& yes, const QString& no, const QString& cancel);

private:
    explicit ViewModelPrompts(SegmentationViewModel* model);
    // A progress box still standing (its run's model going first) goes with the prompts.
    ~ViewModelPrompts() override;
    void showRegionPickBox(const QString& title);
    void closeRegionPickBox();

    SegmentationViewModel* model = nullptr;
    QPointer<QDialog> regionPickBox; // a child of the 3D view: it goes with the view
};
