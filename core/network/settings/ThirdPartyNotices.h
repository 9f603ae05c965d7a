// ThirdPartyNotices: the About pages' block of third-party components, each with its licence
// and a link that opens the licence text shipped beside the program ("licenses/<id>.txt" in the
// program folder, written there by the build). The viewer and the workstation show the same
// block.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QFrame>
#include <QList>
#include <QString>

class ZEROVACORE_EXPORT ThirdPartyNotices : public QFrame
{
    Q_OBJECT
public:
    struct Component
    {
        QString id;      // the licence file's base name
        QString name;    // shown name, with the version in use
        QString licence; // short licence name
    };

    // Every component the programs ship or link, in the order shown.
    static QList<Component> components();
    // The licence text file of `id` in the program folder.
    static QString licenceFilePath(const QString& id);
    // The licence text, or a line naming the missing file.
    static QString licenceText(const QString& id);

    // `linkColour` colours the "查看许可" links (the page's accent colour).
    explicit ThirdPartyNotices(const QString& linkColour, QWidget* parent = nullptr);

    // Opens the licence text of `id` in a modal dialog ("licenceDialog"); nothing for an
    // unknown id.
    void showLicence(const QString& id);
};
