/*
 * Builds a fixed page once, in the constructor: setupUI() paints the background, then stacks the
 * title, version lines, contact block and licence block in one vertical layout. The helpers above
 * the class return widgets without a parent, and adding them to a layout hands them to the page.
 * Nothing is updated afterwards, so a changed text or version shows only in pages built from then
 * on.
 */
#include "AboutPage.h"

#include "foundation/GlobalStyles.h"
#include "network/settings/ThirdPartyNotices.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// The version and the date are separate hand-written texts, so a release has to change both.
const QString kVersion = QStringLiteral("2026.8.21");
const QString kReleaseDate = QStringLiteral("2026/08/21");
const QString kMutedStyle = QStringLiteral("color: #AABBCC; font-size: 13px; background-color: transparent;");

// The label has no parent yet; the caller must add it to a layout, or it is never freed. The
// object name lets style sheets and findChild() reach it.
QLabel* centredLabel(const QString& text, const QString& style, const char* name)
{
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(style);
    return label;
}

// One column of the contact row: a framed placeholder where a picture (such as a QR code)
// would go, with its caption.
QWidget* contactColumn(const QString& caption)
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* picture = new QLabel(QStringLiteral("—"));
    picture->setFixedSize(96, 96);
    picture->setAlignment(Qt::AlignCenter);
    picture->setStyleSheet(QStringLiteral("color: #AABBCC; border: 1px dashed #4A4F6A; background-color: transparent;"));
    layout->addWidget(picture, 0, Qt::AlignHCenter);
    layout->addWidget(centredLabel(caption, kMutedStyle, "contactCaption"));
    return column;
}

} // namespace

AboutPage::AboutPage(QWidget* parent) : QWidget(parent)
{
    setupUI();
}

void AboutPage::setupUI()
{
    // A plain child widget does not paint its palette's window colour unless this is set. The
    // labels' transparent backgrounds let that colour show through.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(30, 33, 50));
    setPalette(palette);

    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(20);
    m_layout->setContentsMargins(40, 40, 40, 40);
    // With the stretch of 2 at the end, spare height is split one to two: of 300 spare pixels, 100
    // go above the title and 200 below the licences, which places the block a little above the
    // middle.
    m_layout->addStretch(1);
    m_layout->addWidget(centredLabel(
        QStringLiteral("Zerova DICOM Viewer"),
        QStringLiteral("color: white; font-size: 24px; font-weight: bold; background-color: transparent;"), "titleLabel"));
    m_layout->addWidget(centredLabel(QStringLiteral("版本号: %1 (64-bit)").arg(kVersion), kMutedStyle, "versionLabel"));
    m_layout->addWidget(centredLabel(QStringLiteral("版本日期: %1").arg(kReleaseDate), kMutedStyle, "dateLabel"));
    m_layout->addSpacing(20);

    // Contact block: the deployment's own support details go here; placeholders until then.
    m_layout->addWidget(centredLabel(QStringLiteral("技术支持：请联系本院信息科"), kMutedStyle, "contactLine1"));
    m_layout->addWidget(centredLabel(QStringLiteral("使用说明：请参阅随软件提供的用户手册"), kMutedStyle, "contactLine2"));
    auto* contactRow = new QWidget;
    contactRow->setStyleSheet(QStringLiteral("background-color: transparent;"));
    auto* rowLayout = new QHBoxLayout(contactRow);
    rowLayout->setSpacing(40);
    // Equal stretches on both sides keep the two columns together in the centre of the row.
    rowLayout->addStretch();
    rowLayout->addWidget(contactColumn(QStringLiteral("服务热线")));
    rowLayout->addWidget(contactColumn(QStringLiteral("在线帮助")));
    rowLayout->addStretch();
    m_layout->addWidget(contactRow);

    // Third-party components and their licences (the texts ship beside the program).
    m_layout->addWidget(new ThirdPartyNotices(GlobalStyles::COLOR_ACCENT_BLUE, this), 0, Qt::AlignHCenter);
    m_layout->addStretch(2);
}
