// BooleanOperationDialog: the modal dialog behind the mask table's "布尔" button. The user picks
// masks A and B and one of union (code 0), intersection (1) or A minus B (2); the dialog hands
// the choice to SegmentationViewModel::booleanOperation, which adds the result as a new mask,
// and closes. The mask list is a snapshot taken at construction; nothing is read back.
#pragma once

#include <QDialog>

class QComboBox;
class QPushButton;
class SegmentationViewModel;

class BooleanOperationDialog : public QDialog
{
    Q_OBJECT
public:
    explicit BooleanOperationDialog(SegmentationViewModel* model, QWidget* parent = nullptr);

    // The mask index chosen in box A (B); -1 when the box holds no choice.
    int choiceA() const;
    int choiceB() const;

private slots:
    void onUnionClicked();
    void onIntersectionClicked();
    void onDifferenceClicked();
    void onMaskSelectionChanged();

private:
    void buildLayout();
    void fillMaskLists();
    void run(int op);

    SegmentationViewModel* model = nullptr;
    QComboBox* comboA = nullptr;
    QComboBox* comboB = nullptr;
    QPushButton* unionButton = nullptr;
    QPushButton* intersectionButton = nullptr;
    QPushButton* differenceButton = nullptr;
};
