// Helpers of the anonymisation tests: DICOM files written through DCMTK or by the pydicom
// fixture script, values read back, dcmdump output, and file bytes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <dcmtk/dcmdata/dctagkey.h>

namespace zerova::test {

using TagValues = QList<QPair<DcmTagKey, QByteArray>>;

// A small CT image (8x8, explicit little endian) with the identity of `uid` (study, series and
// SOP instance UIDs derived from it) and the given elements (raw bytes; later ones win).
bool writeCtFile(const QString& path, const QString& uid, const TagValues& values = {});
// The top-level value (all values joined by '\') as raw bytes; `present` tells whether the
// element exists.
QByteArray readValue(const QString& path, const DcmTagKey& key, bool* present = nullptr);
// Runs the pydicom fixture script into `folder` (see make_anon_fixture.py).
bool makeProfileFixture(const QString& folder);
// Output of a command-line tool (stdout); empty on failure.
QByteArray runTool(const QString& program, const QStringList& args);
QByteArray bytesOf(const QString& path);
// A fresh empty folder under the test's working folder.
QString freshFolder(const QString& name);

} // namespace zerova::test
