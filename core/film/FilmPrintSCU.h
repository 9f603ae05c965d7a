// FilmPrintSCU: prints a film page on a DICOM printer (Basic Grayscale Print Management, print
// SCU) from the print files of a FilmPrintJob, and checks a printer with a C-ECHO.
//
// One client per print or connection test: initialize with the printer, set the layout (a grid
// of 1..8 rows and columns, or a page's own layout format), the film size and the print
// parameters, hand over the files, send. A row or column layout goes to the printer as the
// smallest grid holding it, each image in the box under its cell's top-left corner and the
// other boxes left empty. Every wait on the network (connection, association, each message)
// is bounded by FilmPrintConfig::timeout. Every failure sets lastError before errorOccurred;
// once a print got past its own checks it always ends with printCompleted.
//
// While an association is open its message handler is kept in the application object's
// property "activePrintHandler", so one process has at most one print association at a time.
// GUI thread; every call blocks until its network exchange is done.
#pragma once

#include "FilmSize.h"

#include "foundation/FilmPrintConfig.h"
#include "foundation/PrinterConfig.h"
#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QObject>
#include <QString>

class DVInterface;
class DVPSPrintMessageHandler;
class DcmTransportLayer;
class DcmSCU;

class ZEROVACORE_EXPORT FilmPrintSCU : public QObject
{
    Q_OBJECT
public:
    explicit FilmPrintSCU(QObject* parent = nullptr);
    ~FilmPrintSCU() override;

    bool initialize(const PrinterConfig& printer);
    // Clamped to 1..8 each, the range the print job writes files for.
    void setLayout(int rows, int cols);
    // A page's own layout (see LayoutTemplate); an invalid text is the 2 x 2 grid.
    void setLayoutFormat(const QString& format);
    void setFilmSize(FilmSize size, bool horizontal);
    void setPrintConfig(const FilmPrintConfig& config);
    bool createPrintJob(const QList<QString>& files);
    bool sendPrintJob();
    void cancelPrintJob();
    bool testConnection();

    QString getLastError() const { return lastError; }
    int getRows() const { return rows; }
    int getCols() const { return cols; }
    // The film box image box (from 0, row by row) each print file goes to.
    QList<int> imageBoxPositions() const;

    // "dcmpstat.cfg" in the program folder, then in the per-user config folder; empty when
    // neither holds one (the print interface then works without configuration).
    static QString findPrintConfigFile();

Q_SIGNALS:
    void progressChanged(int current, int total, QString message);
    void statusChanged(QString status);
    void errorOccurred(QString error);
    void printCompleted(bool success);

private:
    bool createDVInterface();
    bool negotiateAssociation();
    bool createFilmSession();
    bool createFilmBox();
    bool setImageBox(int index, const QString& file);
    bool executePrint();
    void releaseAssociation(bool abort = false);
    bool peerAnswers();
    void configureScu(DcmSCU& scu, const char* abstractSyntax) const;
    void releaseDVInterface();

    bool fail(const QString& text);
    QString callingAETitle() const;
    DVPSPrintMessageHandler* activeHandler() const;
    bool ready() const;
    bool finishFailed();

    QString printerName;
    QString aeTitle;
    QString host;
    int port = 104;
    FilmPrintConfig printConfig;
    int rows = 2;
    int cols = 2;
    FilmSize filmSize = FilmSize::Size14x17In;
    bool horizontal = true;
    DVInterface* dvInterface = nullptr;
    DcmTransportLayer* transportLayer = nullptr;
    bool initialized = false;
    bool associated = false;
    QString lastError;
    QList<QString> imageFiles;
    // Box of each cell for a page's own layout; empty for a plain grid (file i to box i).
    QList<int> cellBoxes;
};
