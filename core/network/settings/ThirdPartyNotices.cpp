/*
 * Lays out the component list as a grid of labels and opens a licence text on a link click. One
 * static table drives both: the constructor puts each entry's id into its link, and the click
 * hands that id to showLicence, which looks it up in the same table. The id also forms the text
 * file's name, so changing it means renaming the file. Files are read only when a link is clicked,
 * so a missing one shows up in the dialog and not in the grid.
 */
#include "ThirdPartyNotices.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// Builds a new list on each call. The ids must be unique, because showLicence takes the first
// match, and usable both as a file name and inside a link without escaping.
QList<ThirdPartyNotices::Component> ThirdPartyNotices::components()
{
    return {
        {QStringLiteral("qt"), QStringLiteral("Qt 6"), QStringLiteral("LGPL-3.0")},
        {QStringLiteral("vtk"), QStringLiteral("VTK 9.1"), QStringLiteral("BSD-3-Clause")},
        {QStringLiteral("itk"), QStringLiteral("ITK 5.2"), QStringLiteral("Apache-2.0")},
        {QStringLiteral("dcmtk"), QStringLiteral("DCMTK 3.6.7"), QStringLiteral("BSD-3-Clause")},
        {QStringLiteral("onnxruntime"), QStringLiteral("ONNX Runtime"), QStringLiteral("MIT")},
        {QStringLiteral("boost"), QStringLiteral("Boost 1.74"), QStringLiteral("BSL-1.0")},
        {QStringLiteral("openjpeg"), QStringLiteral("OpenJPEG"), QStringLiteral("BSD-2-Clause")},
        {QStringLiteral("zlib"), QStringLiteral("zlib / minizip"), QStringLiteral("Zlib")},
        {QStringLiteral("openssl"), QStringLiteral("OpenSSL 3"), QStringLiteral("Apache-2.0")},
        {QStringLiteral("sqlite"), QStringLiteral("SQLite"), QStringLiteral("Public Domain")},
        {QStringLiteral("openmp"), QStringLiteral("GNU OpenMP (libgomp)"), QStringLiteral("GPL-3.0 含运行库例外")},
    };
}

// For "qt" this gives licenses/qt.txt below the program folder. The application object must exist
// already, as applicationDirPath depends on it.
QString ThirdPartyNotices::licenceFilePath(const QString& id)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/licenses/") + id + QStringLiteral(".txt");
}

// A file that can't be opened isn't reported as an error: the returned text names its path, and
// the caller displays it like a licence.
QString ThirdPartyNotices::licenceText(const QString& id)
{
    const QString path = licenceFilePath(id);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        return QString::fromUtf8(file.readAll());
    return QStringLiteral("许可文本未找到: %1").arg(QDir::toNativeSeparators(path));
}

ThirdPartyNotices::ThirdPartyNotices(const QString& linkColour, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("aboutLicences"));
    setMaximumWidth(800);
    setStyleSheet(QStringLiteral("QFrame#aboutLicences { background-color: transparent; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 8, 20, 8);
    auto* title = new QLabel(QStringLiteral("开源组件与许可"), this);
    title->setObjectName(QStringLiteral("licencesTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("QLabel { color: white; font-size: 13px; font-weight: bold; }"));
    layout->addWidget(title);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    int index = 0;
    for (const Component& component : components()) {
        auto* name = new QLabel(component.name, this);
        name->setStyleSheet(QStringLiteral("QLabel { color: #CCCCCC; font-size: 12px; }"));
        // The label is rich text, so the licence name is escaped. The three values go in with one
        // arg call, so a percent sign in one of them isn't taken for a placeholder.
        auto* licence = new QLabel(QStringLiteral("%1 · <a href=\"%2\" style=\"color:%3;\">查看许可</a>")
                                       .arg(component.licence.toHtmlEscaped(), component.id, linkColour),
                                   this);
        licence->setObjectName(QStringLiteral("licence_%1").arg(component.id));
        licence->setStyleSheet(QStringLiteral("QLabel { color: #AAAAAA; font-size: 12px; }"));
        licence->setTextFormat(Qt::RichText);
        // QLabel emits linkActivated with the href, here the bare id, as long as it isn't set to
        // open external links itself.
        connect(licence, &QLabel::linkActivated, this, &ThirdPartyNotices::showLicence);
        // Two components share a grid row, each taking two columns. Index 5 lands in row 2, with
        // its name in column 2 and its licence in column 3.
        grid->addWidget(name, index / 2, (index % 2) * 2);
        grid->addWidget(licence, index / 2, (index % 2) * 2 + 1);
        ++index;
    }
    layout->addLayout(grid);
}

void ThirdPartyNotices::showLicence(const QString& id)
{
    // The list is held in a local because `found` points into it until the dialog closes.
    const QList<Component> all = components();
    const auto found = std::find_if(all.begin(), all.end(), [&id](const Component& c) { return c.id == id; });
    if (found == all.end())
        return;
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("licenceDialog"));
    dialog.setWindowTitle(QStringLiteral("%1 — %2").arg(found->name, found->licence));
    dialog.resize(760, 560);
    auto* layout = new QVBoxLayout(&dialog);
    auto* view = new QPlainTextEdit(&dialog);
    view->setReadOnly(true);
    // A fixed-width font keeps the indentation and centred lines of plain-text licences intact.
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->setPlainText(licenceText(id));
    layout->addWidget(view);
    auto* close = new QPushButton(QStringLiteral("关闭"), &dialog);
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    dialog.exec();
}
