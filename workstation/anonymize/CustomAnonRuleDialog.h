// CustomAnonRuleDialog: the editor of the level-3 ("自定义") anonymisation rules.
//
// A table of tag text, display name and replacement value ("(清空)" empties the element,
// "(保留年份)" keeps the year of a date), filled from the rules it is given; a base-level choice
// refills it with the basic or the basic and enhanced defaults. "保存" accepts only when every tag
// has the form (XXXX,XXXX). The dialog writes nothing itself: `editStoredRules` is the flow of
// every "编辑规则" button (load the stored rules or the basic defaults, edit, save on "保存").
#pragma once

#include "DcmAnonymizer.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

class CustomAnonRuleDialog : public QDialog
{
    Q_OBJECT
public:
    CustomAnonRuleDialog(const AnonRuleMap& rules, QWidget* parent = nullptr);

    // The rules as the table holds them now.
    AnonRuleMap getRules() const;

    // Loads the stored custom rules (the basic rules when there are none), lets the user edit
    // them and saves them on "保存". True when the rules were saved.
    static bool editStoredRules(QWidget* parent);

private Q_SLOTS:
    void onBaseLevelChanged(int index);
    void onResetToDefault();
    void onAddField();
    void onDeleteSelectedField();
    void onUpdateButtonState();
    void validateAndAccept();

private:
    void populateTable(const AnonRuleMap& rules);
    void appendRow(const QString& tag, const QString& name, const QString& action, bool withToolTips);

    QComboBox* baseLevelCombo = nullptr;
    QPushButton* resetButton = nullptr;
    QTableWidget* ruleTable = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* deleteButton = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QLabel* hintLabel = nullptr;
};
