// Fixtures of the film page panel tests: DICOM images written with the toolkit into a temporary
// folder and entered into the process's study database (DataManager::instance) as imported or
// loaded-only (temporary) studies.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

namespace filmpaneltest {

struct ImageSpec
{
    QByteArray studyUid;
    QByteArray seriesUid;
    QByteArray patientName = "Film^Panel";
    QByteArray patientId = "FP1";
    QByteArray studyDescription = "Chest";
    QByteArray seriesDescription = "Axial";
    QByteArray studyDate = "20260105";
    QByteArray modality = "CT";
    int instanceNumber = 1;
    // CT: signed values -150 .. 230 with window 400/40; MR: values 100 .. 480 with window 380/290
    // in the file (a CT window shows the MR image almost white).
    bool mr = false;
};

// Writes a 64 x 64 image with a diagonal gradient and a bright bar whose length is the instance
// number; Explicit VR Little Endian with a meta header. False on failure.
bool writeImage(const QString& path, const ImageSpec& spec);

// A UID unique within the process, below a test root.
QByteArray uid();

// Empties the study database's tables and lists and the temporary data.
void resetDatabase();

// Writes `count` images of one series into `folder` and records them in the study database
// (files stay where they are) or, with `temporary`, in the temporary data. Returns the paths in
// instance order.
QStringList addSeries(const QString& folder, ImageSpec spec, int count, bool temporary);

// Fraction of pixels of `image` whose grey value lies strictly between 16 and 239.
double midGreyFraction(const QImage& image);

// <build>/test-screenshots/<name>.
QString screenshotPath(const QString& name);

} // namespace filmpaneltest
