/*
 * Builds the data and widgets the series panel tests work on and answers the dialogs those widgets
 * open. makePanelStudy() resets the database and returns the study id that makePanel() then takes,
 * so the study comes first and the panel second. capture() draws an image in memory, while
 * dumpValue() reads one attribute back from a written file through the external dcmdump.
 * answerWith() returns an object that must be kept alive while dialogs may open, since it answers
 * them only during its lifetime.
 */
#include "SeriesPanelFixtures.h"

#include "TestSupport.h"

#include "staging/SeriesCreationDialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>

namespace zerova::test {

PanelStudy makePanelStudy()
{
    resetStudyDatabase();
    PanelStudy study;
    // Both series get this one UID, which puts them in a single study; the same text is returned
    // as the study id.
    const QByteArray uid = uniqueUid();
    PageSeriesSpec ct;
    ct.name = QStringLiteral("panel-ct");
    ct.count = 3;
    ct.size = 32;
    ct.description = "Chest CT";
    ct.studyUid = uid;
    study.ct = makePageSeries(ct);
    // Copied from the CT spec, so the image size and the study UID carry over and only the fields
    // set below differ.
    PageSeriesSpec mr = ct;
    mr.name = QStringLiteral("panel-mr");
    mr.count = 2;
    mr.modality = "MR";
    mr.description = "Head MR";
    // Rows run along +y and columns along -z, which is a sagittal plane.
    mr.orientation = "0\\1\\0\\0\\0\\-1";
    study.mr = makePageSeries(mr);
    study.studyId = QString::fromLatin1(uid);
    return study;
}

std::unique_ptr<Sidelist2D> makePanel(const QString& studyId)
{
    auto panel = std::make_unique<Sidelist2D>();
    panel->setCollapsed(false, false);
    panel->setStudyId(studyId);
    // The target width is read after the panel is expanded, because the expanded width is the one
    // wanted.
    panel->resize(panel->targetWidth(), 700);
    panel->show();
    return panel;
}

QImage capture(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    // The rest stays black. A 60 x 30 capture gets a 30 x 10 block whose top left corner is at (2,
    // 2).
    painter.fillRect(QRect(2, 2, width / 2, height / 3), QColor(colour));
    return image;
}

QString dumpValue(const QString& file, const QString& tag)
{
    QProcess dump;
    dump.start(QStringLiteral("dcmdump"), {QStringLiteral("+P"), tag, QStringLiteral("+U8"), file});
    // A tool that cannot start or runs past 20 s gives a null string, which a caller sees as an
    // empty value.
    if (!dump.waitForFinished(20000))
        return {};
    const QString line = QString::fromUtf8(dump.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
    // Texts print in brackets, numbers bare: "(0028,0010) US 8".
    QRegularExpressionMatch match = QRegularExpression(QStringLiteral("\\[(.*)\\]")).match(line);
    // The match is greedy up to the last bracket, so a text with brackets of its own survives:
    // "[[MPR] x]" gives "[MPR] x".
    if (match.hasMatch())
        return match.captured(1);
    // Skips the tag and the two-letter VR and takes what follows up to a space or '#', so
    // "(0028,0010) US 8" gives "8".
    match = QRegularExpression(QStringLiteral("^\\([0-9a-f]{4},[0-9a-f]{4}\\) [A-Z]{2} ([^ #]+)")).match(line);
    return match.hasMatch() ? match.captured(1) : QString();
}

std::unique_ptr<ModalAnswerer> answerWith(const Answers& answers)
{
    // The answers are captured by value, so the caller's object may go away before a dialog opens.
    // The dialog type is found by trying one cast after another, and each branch returns once it
    // has answered.
    return std::make_unique<ModalAnswerer>([answers](QWidget* modal) {
        if (auto* creation = qobject_cast<SeriesCreationDialog*>(modal)) {
            creation->findChild<QLineEdit*>()->setText(answers.name);
            // The radio buttons are told apart by the first characters of their Chinese labels, so
            // a changed label leaves the dialog's preset choice in place.
            for (QRadioButton* radio : creation->findChildren<QRadioButton*>())
                if (radio->text().startsWith(answers.merge ? QStringLiteral("合并") : QStringLiteral("每张")))
                    radio->setChecked(true);
            creation->findChild<QCheckBox*>()->setChecked(answers.remove);
            creation->done(answers.createAccepted ? QDialog::Accepted : QDialog::Rejected);
            return;
        }
        if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            if (answers.chosenPath.isEmpty()) {
                files->reject();
                return;
            }
            // A folder dialog takes the folder it shows; a file dialog the file named.
            if (files->fileMode() == QFileDialog::Directory)
                files->setDirectory(answers.chosenPath);
            else
                zerova::test::typeIntoFileDialog(files, answers.chosenPath);
            // accept() is protected in QFileDialog but public in QDialog; the virtual call through
            // the base still runs the override.
            static_cast<QDialog*>(files)->accept(); // QFileDialog::accept checks the chosen path
            return;
        }
        if (auto* input = qobject_cast<QInputDialog*>(modal)) {
            input->setTextValue(answers.inputText);
            if (answers.inputAccepted)
                input->accept();
            else
                input->reject();
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // A text that matches no button falls through to the No and default answers below.
            if (!answers.boxButton.isEmpty()) {
                for (QAbstractButton* button : box->buttons())
                    if (button->text() == answers.boxButton) {
                        button->click();
                        return;
                    }
            }
            if (answers.no && box->button(QMessageBox::No)) {
                box->button(QMessageBox::No)->click();
                return;
            }
            answerMessageBox(box);
        }
    });
}

QStringList actionTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

} // namespace zerova::test
