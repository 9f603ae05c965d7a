// Helpers of the AI engine tests: the tiny models (written once per test process by
// make_test_models.py), phantom volumes and a capture of Qt's log lines.
#pragma once

#include "AISegDecodeWorker.h"
#include "AISegEngine.h"

#include <QMetaObject>
#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

class QSignalSpy;

namespace aitest {

// The test models (see make_test_models.py).
inline const QString kLiteEncoder = QStringLiteral("lite_medsam/lite_medsam_encoder.onnx");
inline const QString kLiteDecoder = QStringLiteral("lite_medsam/lite_medsam_decoder.onnx");
// LiteMedSAM encoders whose one run takes long: 250 cheap nodes over a large tensor, and 24
// times as many of them.
inline const QString kSlowLiteEncoder = QStringLiteral("slow/lite_medsam_encoder.onnx");
inline const QString kSlowLongLiteEncoder = QStringLiteral("slow_long/lite_medsam_encoder.onnx");
inline const QString kSam2Encoder = QStringLiteral("medsam2/sam2.1_tiny_encoder.onnx");
inline const QString kSam2Decoder = QStringLiteral("medsam2/sam2.1_tiny_decoder.onnx");
inline const QString kOrgan = QStringLiteral("totalseg_v2/totalseg_v2_3d_fullres.onnx");

// Lets events run until `spy` holds `count` signals; false after `ms` milliseconds.
bool waitFor(QSignalSpy& spy, int count, int ms = 20000);

// Folder holding the test models (see make_test_models.py for its layout).
QString modelsDir();
QString modelPath(const QString& relative);
// Copies a file, creating the target's folder.
bool copyFile(const QString& from, const QString& to);

// Runs Debian's python with the given arguments; false when it fails (stderr is printed).
bool runPython(const QStringList& args, QByteArray* output = nullptr);

// Signed 16-bit volume filled with `background`.
vtkSmartPointer<vtkImageData> makeVolume(int x, int y, int z, short background);
// Sets the voxels of the inclusive box to `value`.
void fillBox(vtkImageData* volume, int x0, int x1, int y0, int y1, int z0, int z1, short value);

// Inclusive pixel rectangle of a slice.
struct PixelRect {
    int c0, c1, r0, r1;
    bool empty() const { return c1 < c0 || r1 < r0; }
    bool contains(int c, int r) const { return c >= c0 && c <= c1 && r >= r0 && r <= r1; }
};
PixelRect intersect(const PixelRect& a, const PixelRect& b);

// Pixels of the mask that differ from "inside `expected`" (or its complement) farther than
// `tolerance` pixels from the rectangle's edge. -1 for a null mask or one of another size.
int mismatches(vtkImageData* mask, int width, int height, const PixelRect& expected, int tolerance = 2,
               bool complement = false);
int countSet(vtkImageData* mask);

// Qt log lines (all levels) written while an instance lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    int count(const QString& fragment) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    QtMessageHandler previous;
};

// Holds the decode worker's thread until released, so requests queue up behind it.
class WorkerGate {
public:
    explicit WorkerGate(AISegEngine& engine)
    {
        engine.setupDecodeWorker();
        QMetaObject::invokeMethod(engine.decodeWorkerObject(), [this] {
            entered.release();
            open.tryAcquire(1, 120000); // a failed test that never opens it must not hang the run
        }, Qt::QueuedConnection);
        entered.acquire();
    }
    ~WorkerGate() { release(); }
    void release()
    {
        if (!released) {
            released = true;
            open.release();
        }
    }

private:
    QSemaphore entered;
    QSemaphore open;
    bool released = false;
};

} // namespace aitest
