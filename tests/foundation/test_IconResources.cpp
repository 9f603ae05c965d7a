// Every image resource the sources name (":/…" literals in core, viewer, workstation and the
// plug-ins) is listed in one of the tree's resource files, exists on disk, reads as an image
// with visible pixels, and, for the library's own resources, is compiled into it: a button
// whose icon path does not resolve shows a blank square.
#include "TestSupport.h"

#include "foundation/GlobalStyles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

const QString kSource = QStringLiteral(ZEROVA_SOURCE_DIR);
const QStringList kFolders = {QStringLiteral("core"), QStringLiteral("viewer"), QStringLiteral("workstation"),
                              QStringLiteral("plugins")};

// Resource path (":/prefix/alias") -> file on disk, from every .qrc file of the tree.
QMap<QString, QString> resourceTable(QStringList* problems)
{
    QMap<QString, QString> table;
    for (const QString& folder : kFolders) {
        QDirIterator it(kSource + QLatin1Char('/') + folder, {QStringLiteral("*.qrc")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString qrc = it.next();
            QFile file(qrc);
            if (!file.open(QIODevice::ReadOnly)) {
                problems->append(QStringLiteral("unreadable resource file ") + qrc);
                continue;
            }
            QXmlStreamReader xml(&file);
            QString prefix;
            while (!xml.atEnd()) {
                if (xml.readNext() != QXmlStreamReader::StartElement)
                    continue;
                if (xml.name() == QLatin1String("qresource")) {
                    prefix = xml.attributes().value(QStringLiteral("prefix")).toString();
                    if (!prefix.startsWith(QLatin1Char('/')))
                        prefix.prepend(QLatin1Char('/'));
                    if (!prefix.endsWith(QLatin1Char('/')))
                        prefix += QLatin1Char('/');
                } else if (xml.name() == QLatin1String("file")) {
                    const QString alias = xml.attributes().value(QStringLiteral("alias")).toString();
                    const QString relative = xml.readElementText().trimmed();
                    table.insert(QStringLiteral(":") + prefix + (alias.isEmpty() ? relative : alias),
                                 QFileInfo(qrc).dir().filePath(relative));
                }
            }
            if (xml.hasError())
                problems->append(QStringLiteral("malformed resource file ") + qrc);
        }
    }
    return table;
}

// Every ":/…" image literal of the sources, with the first file naming it.
QMap<QString, QString> referencedImages()
{
    static const QRegularExpression literal(
        QStringLiteral("\"(:/[^\"]+\\.(?:png|ico|svg|jpg|jpeg|bmp|gif))\""),
        QRegularExpression::CaseInsensitiveOption);
    QMap<QString, QString> found;
    for (const QString& folder : kFolders) {
        QDirIterator it(kSource + QLatin1Char('/') + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            for (auto match = literal.globalMatch(text); match.hasNext();) {
                const QString resource = match.next().captured(1);
                if (!found.contains(resource))
                    found.insert(resource, QDir(kSource).relativeFilePath(path));
            }
        }
    }
    return found;
}

bool hasVisiblePixels(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(row[x]) > 0)
                return true;
        }
    }
    return false;
}

TEST(IconResources, EveryImageTheSourcesNameResolves)
{
    QStringList problems;
    const QMap<QString, QString> table = resourceTable(&problems);
    const QMap<QString, QString> images = referencedImages();
    // The 2D page's fifteen tool icons are among them (a scan that finds nothing checks nothing).
    EXPECT_GE(images.size(), 40);
    EXPECT_TRUE(images.contains(QStringLiteral(":/imageviewer2d/image/Length.png")));
    for (auto it = images.cbegin(); it != images.cend(); ++it) {
        const QString& resource = it.key();
        if (!table.contains(resource)) {
            problems << resource + QStringLiteral(" (named in ") + it.value() +
                            QStringLiteral(") is in no resource file");
            continue;
        }
        const QImage onDisk(table.value(resource));
        if (onDisk.isNull() || !hasVisiblePixels(onDisk))
            problems << resource + QStringLiteral(": ") + table.value(resource) +
                            QStringLiteral(" is no visible image");
        // The library's resources (everything but the workstation's and the plug-ins') are
        // compiled into it: the buttons' icon maker, which gives a null icon for a path that
        // does not resolve, reads them.
        const bool inLibrary = table.value(resource).startsWith(kSource + QStringLiteral("/core/"));
        if (inLibrary && GlobalStyles::createDisabledIcon(resource).isNull())
            problems << resource + QStringLiteral(" is not compiled into the library");
    }
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

} // namespace
