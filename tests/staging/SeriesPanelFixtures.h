// Fixtures of the series panel tests: a study of two DCMTK-written series imported into the
// process's study database, a panel showing it, and staged images.
#pragma once

#include "DataManagementPageTestHelpers.h"
#include "DatabaseFixtures.h"
#include "Viewer2DPageFixtures.h"

#include "staging/Sidelist2D.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMenu>
#include <QStringList>

#include <memory>

namespace zerova::test {

struct PanelStudy
{
    QString studyId;
    PageSeries ct; // "Chest CT", 3 images
    PageSeries mr; // "Head MR", 2 images
};

// Empties the database and imports the study.
PanelStudy makePanelStudy();

// An expanded panel showing the study, at its expanded width and 700 pixels high.
std::unique_ptr<Sidelist2D> makePanel(const QString& studyId);

// A capture with a coloured pattern (or a null picture).
QImage capture(int width, int height, QRgb colour);

// The attribute `tag` ("0010,0010") of a DICOM file as dcmdump prints its value, without the
// brackets; empty when absent.
QString dumpValue(const QString& file, const QString& tag);

// How the modal dialogs of a test are answered.
struct Answers
{
    // SeriesCreationDialog
    QString name = QStringLiteral("Test");
    bool merge = true;
    bool remove = true;
    bool createAccepted = true;
    // QFileDialog: the file or folder chosen; empty rejects.
    QString chosenPath;
    // QInputDialog: the text entered; rejected when inputAccepted is false.
    QString inputText;
    bool inputAccepted = true;
    // QMessageBox: the button with this text when set, else No when `no`, else Yes/OK.
    QString boxButton;
    bool no = false;
};

// Answers every modal dialog as `answers` says while alive; records message boxes.
std::unique_ptr<ModalAnswerer> answerWith(const Answers& answers);

// The texts of a menu's actions, "-" for a separator.
QStringList actionTexts(const QMenu* menu);

} // namespace zerova::test
