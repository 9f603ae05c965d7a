#include "QuorvelAboutPage.h"

#include "QuorvelVersionChecker.h"

#include "foundation/GlobalStyles.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

namespace {

QLabel* centredLabel(const QString& text, const QString& style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(style));
    return label;
}

QWidget* featureCard(const QString& icon, const QString& title, const QString& description, QWidget* parent)
{
    auto* card = new QWidget(parent);
    card->setObjectName(QStringLiteral("aboutFeatureCard"));
    auto* layout = new QVBoxLayout(card);
    layout->setSpacing(4);
    layout->addWidget(centredLabel(icon, QStringLiteral("color: #9B59B6; font-size: 22px;"), card));
    layout->addWidget(centredLabel(title, QStringLiteral("color: white; font-weight: bold; font-size: 12px;"), card));
    QLabel* text = centredLabel(description, QStringLiteral("color: %1; font-size: 10px;").arg(GlobalStyles::COLOR_TEXT_LIGHT), card);
    text->setWordWrap(true);
    layout->addWidget(text);
    return card;
}

struct Component {
    const char* id; // the file "licenses/<id>.txt" beside the program
    const char* name;
    const char* licence;
};

const Component kComponents[] = {
    {"qt", "Qt 6", "LGPL-3.0"},
    {"vtk", "VTK 9.1", "BSD-3-Clause"},
    {"itk", "ITK 5.2", "Apache-2.0"},
    {"dcmtk", "DCMTK 3.6.7", "BSD-3-Clause"},
    {"onnxruntime", "ONNX Runtime", "MIT"},
    {"boost", "Boost 1.74", "BSL-1.0"},
    {"openjpeg", "OpenJPEG", "BSD-2-Clause"},
    {"zlib", "zlib / minizip", "Zlib"},
    {"openssl", "OpenSSL 3", "Apache-2.0"},
    {"sqlite", "SQLite", "Public Domain"},
    {"openmp", "GNU OpenMP (libgomp)", "GPL-3.0 含运行库例外"},
};

// The licence text of a component in a dialog of its own.
void showLicence(QWidget* parent, const Component& component)
{
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/licenses/") +
                         QString::fromLatin1(component.id) + QStringLiteral(".txt");
    QFile file(path);
    QString text;
    if (file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.readAll());
    else
        text = QStringLiteral("许可文本未找到: %1").arg(QDir::toNativeSeparators(path));
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("licenceDialog"));
    dialog.setWindowTitle(QStringLiteral("%1 — %2").arg(QString::fromLatin1(component.name), QString::fromUtf8(component.licence)));
    dialog.resize(760, 560);
    auto* layout = new QVBoxLayout(&dialog);
    auto* view = new QPlainTextEdit(&dialog);
    view->setReadOnly(true);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->setPlainText(text);
    layout->addWidget(view);
    auto* close = new QPushButton(QStringLiteral("关闭"), &dialog);
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    dialog.exec();
}

} // namespace

QuorvelAboutPage::QuorvelAboutPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QuorvelAboutPage"));
    QPalette pal = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::Window, QColor(30, 33, 50));
    setPalette(pal);
    setAutoFillBackground(true);

    const QString version = QuorvelVersionChecker::getCurrentVersion();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 20, 40, 20);
    layout->setSpacing(10);
    layout->addStretch(1);
    layout->addWidget(centredLabel(QStringLiteral("Quorvel"), QStringLiteral("color: white; font-size: 28px; font-weight: bold;"), this));
    layout->addWidget(centredLabel(QStringLiteral("医学影像标注系统"), QStringLiteral("color: #AABBCC; font-size: 14px;"), this));
    layout->addWidget(centredLabel(QStringLiteral("版本号: %1 (64-bit)").arg(version), QStringLiteral("color: #AABBCC;"), this));
    layout->addWidget(centredLabel(QStringLiteral("版本日期: %1").arg(QStringLiteral("2026/08/21")), QStringLiteral("color: #AABBCC;"), this));
    // The maker's contact block: this build names no contact.
    auto* contact = new QWidget(this);
    contact->setObjectName(QStringLiteral("aboutContact"));
    layout->addWidget(contact);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("aboutContributePanel"));
    panel->setStyleSheet(QStringLiteral("QFrame#aboutContributePanel { background-color: #252840; border-radius: 8px; }"));
    panel->setMaximumWidth(640);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(20, 16, 20, 16);
    panelLayout->addWidget(centredLabel(QStringLiteral("共建更智能的标注工具"),
                                        QStringLiteral("color: white; font-size: 16px; font-weight: bold;"), panel));
    QLabel* invite = centredLabel(QStringLiteral("贡献您已标注的医学影像数据，帮助我们训练更精准的自动分割算法。\n"
                                                 "新功能将回馈给每一位用户，让标注更高效。\n"
                                                 "所有贡献数据默认经过脱敏处理，严格保护患者隐私。"),
                                  QStringLiteral("color: %1; font-size: 12px;").arg(GlobalStyles::COLOR_TEXT_MUTED), panel);
    invite->setWordWrap(true);
    panelLayout->addWidget(invite);
    auto* cards = new QHBoxLayout;
    cards->addWidget(featureCard(QStringLiteral("🎯"), QStringLiteral("精准分割"), QStringLiteral("数据驱动算法优化"), panel));
    cards->addWidget(featureCard(QStringLiteral("🔒"), QStringLiteral("隐私保护"), QStringLiteral("自动脱敏去除敏感信息"), panel));
    cards->addWidget(featureCard(QStringLiteral("🚀"), QStringLiteral("功能回馈"), QStringLiteral("新能力优先体验"), panel));
    panelLayout->addLayout(cards);
    layout->addWidget(panel, 0, Qt::AlignHCenter);

    // Third-party components and their licences (the texts ship beside the program).
    auto* notices = new QFrame(this);
    notices->setObjectName(QStringLiteral("aboutLicences"));
    notices->setMaximumWidth(800);
    auto* noticeLayout = new QVBoxLayout(notices);
    noticeLayout->setContentsMargins(20, 8, 20, 8);
    noticeLayout->addWidget(centredLabel(QStringLiteral("开源组件与许可"),
                                         QStringLiteral("color: white; font-size: 13px; font-weight: bold;"), notices));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    int row = 0;
    for (const Component& component : kComponents) {
        auto* name = new QLabel(QString::fromLatin1(component.name), notices);
        name->setStyleSheet(QStringLiteral("QLabel { color: #CCCCCC; font-size: 12px; }"));
        auto* licence = new QLabel(QStringLiteral("%1 · <a href=\"%2\" style=\"color:#9B59B6;\">查看许可</a>")
                                       .arg(QString::fromUtf8(component.licence).toHtmlEscaped(), QString::fromLatin1(component.id)),
                                   notices);
        licence->setObjectName(QStringLiteral("licence_%1").arg(QString::fromLatin1(component.id)));
        licence->setStyleSheet(QStringLiteral("QLabel { color: #AAAAAA; font-size: 12px; }"));
        licence->setTextFormat(Qt::RichText);
        connect(licence, &QLabel::linkActivated, this, [this, &component](const QString&) { showLicence(this, component); });
        grid->addWidget(name, row / 2, (row % 2) * 2);
        grid->addWidget(licence, row / 2, (row % 2) * 2 + 1);
        ++row;
    }
    noticeLayout->addLayout(grid);
    layout->addWidget(notices, 0, Qt::AlignHCenter);
    layout->addStretch(2);
}
