/*
 * Builds a fixed page once, in the constructor, and never refreshes it. From top to bottom come
 * the name and version lines, an empty contact block, a panel with an invitation and three cards,
 * and the third-party notices. Two small helpers make the labels and cards. Every widget has a
 * parent, so Qt deletes them all with the page.
 */
#include "QuorvelAboutPage.h"

#include "QuorvelVersionChecker.h"

#include "foundation/GlobalStyles.h"
#include "network/settings/ThirdPartyNotices.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

namespace {

// `style` is a list of bare declarations such as "color: white;", because the braces and the
// QLabel selector are added here.
QLabel* centredLabel(const QString& text, const QString& style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(style));
    return label;
}

// The three labels are children of the card, so deleting the card removes them too. The caller
// still has to place the card in a layout.
QWidget* featureCard(const QString& icon, const QString& title, const QString& description, QWidget* parent)
{
    auto* card = new QWidget(parent);
    card->setObjectName(QStringLiteral("aboutFeatureCard"));
    auto* layout = new QVBoxLayout(card);
    layout->setSpacing(4);
    layout->addWidget(centredLabel(icon, QStringLiteral("color: #9B59B6; font-size: 22px;"), card));
    layout->addWidget(centredLabel(title, QStringLiteral("color: white; font-weight: bold; font-size: 12px;"), card));
    QLabel* text = centredLabel(description, QStringLiteral("color: %1; font-size: 10px;").arg(GlobalStyles::COLOR_TEXT_LIGHT), card);
    // Wrapping lets a long description grow downwards instead of widening the card and its panel.
    text->setWordWrap(true);
    layout->addWidget(text);
    return card;
}

} // namespace

QuorvelAboutPage::QuorvelAboutPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QuorvelAboutPage"));
    QPalette pal = palette();
    // All three groups get the colour, so the background doesn't change when the window loses
    // focus or the page is disabled. It is painted from the palette because autoFillBackground is
    // switched on below.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::Window, QColor(30, 33, 50));
    setPalette(pal);
    setAutoFillBackground(true);

    const QString version = QuorvelVersionChecker::getCurrentVersion();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 20, 40, 20);
    layout->setSpacing(10);
    // Together with the stretch of 2 at the end, this puts about a third of the spare height above
    // the content: of 300 spare pixels, 100 go above and 200 below.
    layout->addStretch(1);
    layout->addWidget(centredLabel(QStringLiteral("Quorvel"), QStringLiteral("color: white; font-size: 28px; font-weight: bold;"), this));
    layout->addWidget(centredLabel(QStringLiteral("医学影像标注系统"), QStringLiteral("color: #AABBCC; font-size: 14px;"), this));
    layout->addWidget(centredLabel(QStringLiteral("版本号: %1 (64-bit)").arg(version), QStringLiteral("color: #AABBCC;"), this));
    // The date is a literal, while the version comes from QuorvelVersionChecker, so a new release
    // has to change this line as well.
    layout->addWidget(centredLabel(QStringLiteral("版本日期: %1").arg(QStringLiteral("2026/08/21")), QStringLiteral("color: #AABBCC;"), this));
    // The maker's contact block: this build names no contact.
    auto* contact = new QWidget(this);
    contact->setObjectName(QStringLiteral("aboutContact"));
    layout->addWidget(contact);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("aboutContributePanel"));
    // The selector names the object because QLabel derives from QFrame: a plain "QFrame" rule
    // would also give the labels inside this background and rounded corners.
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
    layout->addWidget(new ThirdPartyNotices(QStringLiteral("#9B59B6"), this), 0, Qt::AlignHCenter);
    layout->addStretch(2);
}
