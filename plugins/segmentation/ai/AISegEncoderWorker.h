// AISegEncoderWorker: pre-encodes a range of slices of one plane with the LiteMedSAM encoder into
// the engine's cache, on a thread of its own, so that later prompts there need only the decoder.
// Whoever starts a batch fills the fields, moves the worker to the engine's encoder thread and
// makes sure the LiteMedSAM encoder is loaded. The engine's cancelEncoding stops it between slices.
#pragma once

#include <QObject>
#include <QString>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

class AISegEngine;

class AISegEncoderWorker : public QObject {
    Q_OBJECT

public:
    explicit AISegEncoderWorker(QObject* parent = nullptr);
    ~AISegEncoderWorker() override;

    AISegEngine* engine = nullptr; // not owned
    int plane = 0;
    int windowLevel = 0;
    int windowWidth = 0;
    int firstSlice = 0;
    int lastSlice = 0; // inclusive
    vtkSmartPointer<vtkImageData> volume;

signals:
    void sliceEncoded(int sliceIndex);
    void progressChanged(float progress);
    void finished();
    void errorOccurred(QString message);

public slots:
    // Walks the range (every second slice beyond 500 slices), skipping slices cached with the same
    // window; finished() also after a cancel, not after an encoder failure.
    void doEncode();
};

