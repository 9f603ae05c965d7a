// Fixtures of the film tests: DICOM images written with the toolkit, small readers of the
// files the tools produce (PGM), and tool runs.
#pragma once

#include "foundation/PrinterConfig.h"

#include <QByteArray>
#include <QProcess>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace filmtest {

enum class Kind { SignedCT, Unsigned8, Monochrome1, Rgb };

struct ImageSpec {
    Kind kind = Kind::SignedCT;
    int rows = 64;
    int columns = 48;
    double spacing = 0.5;   // mm, both directions; 0 writes no Pixel Spacing
    int base = 0;           // added to every stored value (tells images apart)
    bool flat = false;      // every pixel the same value
    QString patientName = QStringLiteral("张^三");
    QString patientId = QStringLiteral("P001");
};

// Writes the image as a DICOM file; false when the toolkit refused.
bool writeImage(const QString& path, const ImageSpec& spec);

struct Gray {
    int width = 0;
    int height = 0;
    int channels = 1;
    std::vector<unsigned char> pixels;
};
// Reads a binary PGM (P5) or PPM (P6) with 8-bit samples.
bool readPnm(const QString& path, Gray& out);

// Runs a program and waits for it; the exit code, -1 when it could not run in time.
int run(const QString& program, const QStringList& args, QByteArray* output = nullptr, int timeoutMs = 30000);

// The 8-bit pixel data and a text attribute of a DICOM file.
QByteArray pixelBytes(const QString& path, int* rows = nullptr, int* columns = nullptr);

// A TCP port that nothing listens on (zerova::test::unusedListenPort).
int freePort();
// Waits until something accepts connections on 127.0.0.1:port.
bool waitForPort(int port, int timeoutMs = 10000);

// DCMTK's print SCP (dcmprscp) on a free loopback port with a configuration written into `dir`:
// film sizes 10INX12IN, 14INX17IN and 24CMX30CM, grids up to 5 x 4 (and 4 x 5), media PAPER and
// BLUE FILM, both destinations. It keeps what it prints (stored prints and hardcopy images)
// under dir/db and dumps every message (+d) to its output.
class PrintServer
{
public:
    explicit PrintServer(const QString& dir);
    ~PrintServer();
    QString log();
    PrinterConfig printer() const;

    QString dir;
    int port;
    bool ready = false;
    QProcess process;
    QString logText;
};

struct StoredBox {
    int position = 0;
    QString imageUid;
};
struct StoredPrint {
    QString displayFormat, orientation, sizeId, magnification, border, resolution;
    QList<StoredBox> boxes;
};

// The stored prints and hardcopy images (mean pixel value by SOP instance UID, and the 8-bit
// pixels when `images` is given) that the print SCP kept below `dir`/db.
void readStore(const QString& dir, QList<StoredPrint>& prints, std::map<QString, double>& imageMeans,
               std::map<QString, Gray>* images = nullptr);

} // namespace filmtest
