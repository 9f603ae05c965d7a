// The dialog's template tab: categories, the grid of preset buttons, loading, saving with a
// picture of the current rendering, and deleting.
#include "view3d/Dlg_VRSetting.h"

#include "foundation/GlobalStyles.h"
#include "view3d/TransferEditorMapping.h"
#include "view3d/VRTemplateManager.h"
#include "view3d/VRTransferFunction.h"
#include "view3d/View3DTexts.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const char* const kTemplateButtonStyle =
    "QToolButton { background-color: rgb(60, 62, 80); color: white; border: 1px solid rgb(80, 82, 100); "
    "border-radius: 5px; padding: 5px; }QToolButton:hover { background-color: rgb(80, 82, 100); }";

// Writes the picture through a temporary file, so an older picture is replaced whole or kept.
bool savePicture(const QImage& picture, const QString& path)
{
    // QSaveFile writes to a temporary file next to the target, and only commit() renames it onto
    // the path. Each return before that leaves the target as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!picture.save(&file, "PNG")) {
        file.cancelWriting();
        return false;
    }
    // commit() also fails when an earlier write to the file failed, for example on a full disk, so
    // true means the whole picture reached the path.
    return file.commit();
}

} // namespace

// Builds the tab without a parent, so the caller has to insert it into a widget that takes
// ownership. It must run before loadTemplateCategories and displayTemplatesForCategory, which work
// on the tree and the container created here and return early while these are null.
QWidget* Dlg_VRSetting::createTemplateTabWidget()
{
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);

    auto* top = new QHBoxLayout;
    categoryTree = new QTreeWidget;
    categoryTree->setHeaderLabel(QStringLiteral("分类"));
    categoryTree->setColumnCount(1);
    categoryTree->setMaximumWidth(120);
    top->addWidget(categoryTree);
    templateScrollArea = new QScrollArea;
    // The container follows the size of the visible area. Scroll bars appear once the grid needs
    // more room than that.
    templateScrollArea->setWidgetResizable(true);
    templateContainer = new QWidget;
    auto* grid = new QGridLayout(templateContainer);
    // Keeps a few cards together in the top left corner; without the alignment the grid would
    // spread them over the whole area.
    grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid->setSpacing(10);
    templateScrollArea->setWidget(templateContainer);
    top->addWidget(templateScrollArea);
    layout->addLayout(top);

    auto* bottom = new QHBoxLayout;
    saveTemplateButton = new QPushButton(QStringLiteral("保存当前"));
    restoreDefaultButton = new QPushButton(QStringLiteral("恢复默认"));
    saveTemplateButton->setStyleSheet(GlobalStyles::smallButtonStyle());
    restoreDefaultButton->setStyleSheet(GlobalStyles::smallButtonStyle());
    bottom->addWidget(saveTemplateButton);
    bottom->addWidget(restoreDefaultButton);
    bottom->addStretch();
    layout->addLayout(bottom);

    // itemClicked comes from the mouse only, so setCurrentItem in loadTemplateCategories does not
    // trigger it and that method has to fill the grid itself.
    connect(categoryTree, &QTreeWidget::itemClicked, this, &Dlg_VRSetting::onCategoryTreeClicked);
    connect(saveTemplateButton, &QPushButton::clicked, this, &Dlg_VRSetting::onSaveTemplateClicked);
    connect(restoreDefaultButton, &QPushButton::clicked, this, &Dlg_VRSetting::onResetClicked);
    return tab;
}

// Refills the tree from the store and opens one category: "默认" if it is present, otherwise the
// first. With the categories A, 默认, B it opens 默认; with A, B it opens A. When the store has no
// categories the tree stays empty and the grid is not touched.
void Dlg_VRSetting::loadTemplateCategories()
{
    if (!templateManager || !categoryTree)
        return;
    categoryTree->clear();
    categories = templateManager->GetCategories();
    QTreeWidgetItem* chosen = nullptr;
    for (const QString& name : categories) {
        auto* item = new QTreeWidgetItem(categoryTree, QStringList{name});
        if (name == QStringLiteral("默认"))
            chosen = item;
    }
    if (!chosen && categoryTree->topLevelItemCount() > 0)
        chosen = categoryTree->topLevelItem(0);
    if (!chosen)
        return;
    categoryTree->setCurrentItem(chosen);
    categoryTree->scrollToItem(chosen);
    displayTemplatesForCategory(chosen->text(0));
}

void Dlg_VRSetting::onCategoryTreeClicked()
{
    if (QTreeWidgetItem* item = categoryTree->currentItem())
        displayTemplatesForCategory(item->text(0));
}

// Rebuilds the grid from the store, one card per template name. It also serves as the refresh
// after saving and deleting.
void Dlg_VRSetting::displayTemplatesForCategory(const QString& category)
{
    if (!templateManager || !templateContainer)
        return;
    // The cast is unchecked and relies on createTemplateTabWidget having given the container a
    // QGridLayout. A change of layout type there must be followed here.
    auto* grid = static_cast<QGridLayout*>(templateContainer->layout());
    // takeAt hands over the layout item but not its widget, so both are disposed of separately.
    // The widget needs deleteLater because a delete from the context menu gets here while the
    // signal of the clicked button is still being handled; destroying that button at once would
    // pull it away under its own handler.
    while (QLayoutItem* item = grid->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    const QList<QString> names = templateManager->GetTemplateNames(category);
    for (int i = 0; i < names.size(); ++i) {
        const QString name = names.at(i);
        // The preset is read here just for its picture. One that cannot be loaded still gets a
        // button with its name, and a click on it then shows the error message of loadTemplate.
        const std::unique_ptr<VRTemplate> preset = templateManager->LoadTemplate(category, name);
        auto* card = new QWidget;
        auto* cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(5, 5, 5, 5);
        cardLayout->setSpacing(5);
        auto* button = new QToolButton;
        button->setMinimumHeight(GlobalStyles::getScaledSize(100, 80));
        button->setMinimumWidth(GlobalStyles::getScaledSize(120, 100));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setProperty("templateName", name);
        button->setProperty("templateCategory", category);
        button->setStyleSheet(QLatin1String(kTemplateButtonStyle));
        button->setText(name);
        if (preset && !preset->imagePath.isEmpty()) {
            // Read by the store: only a plain picture file of its own, never a FIFO.
            const QPixmap picture = QPixmap::fromImage(templateManager->LoadPicture(*preset));
            if (!picture.isNull()) {
                // Fits the picture into 100 x 70 without distortion: a stored picture of 100 x 75
                // becomes about 93 x 70.
                button->setIcon(QIcon(picture.scaled(100, 70, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
                button->setIconSize(QSize(100, 70));
            }
        }
        // Name and category are captured by value, since the loop variable and the parameter are
        // gone by the time of the click.
        connect(button, &QToolButton::clicked, this, [this, name, category] { loadTemplate(name, category); });
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(button, &QToolButton::customContextMenuRequested, this, [this, button, name, category](const QPoint& pos) {
            showTemplateContextMenu(button->mapToGlobal(pos), name, category);
        });
        cardLayout->addWidget(button);
        // Three cards per row: the template with index 4 goes to row 1, column 1.
        grid->addWidget(card, i / 3, i % 3);
    }
}

void Dlg_VRSetting::showTemplateContextMenu(const QPoint& globalPos, const QString& templateName,
                                            const QString& category)
{
    QMenu menu(this);
    QAction* remove = menu.addAction(QStringLiteral("删除模板"));
    // exec blocks until the menu closes and returns null when it is dismissed, which never equals
    // the action, so nothing is deleted then.
    if (menu.exec(globalPos) == remove)
        deleteTemplate(templateName, category);
}

// Reads the preset from the store again at each click, then sets lighting, transfer function and
// picture in that order. Without an attached render widget a readable preset has no effect.
void Dlg_VRSetting::loadTemplate(const QString& templateName, const QString& category)
{
    if (!templateManager)
        return;
    // A refused preset is named with its reason in the log by the store.
    const std::unique_ptr<VRTemplate> preset = templateManager->LoadTemplate(category, templateName);
    if (!preset) {
        QMessageBox::critical(this, QStringLiteral("错误"), View3DTexts::presetLoadFailed());
        return;
    }
    View3DWidgetBase* widget = renderWidget();
    if (!widget)
        return;
    // showLighting fills the spin boxes with their signals blocked, so the values reach the
    // rendering only through the separate applyLighting call.
    showLighting(preset->ambient, preset->diffuse, preset->specular, preset->specularPower);
    applyLighting(preset->ambient, preset->diffuse, preset->specular, preset->specularPower);
    // A preset without curves changes the lighting alone and keeps the current function. The
    // editors are refreshed after the switch so that they show the new curves and not the previous
    // ones.
    if (preset->transferFunction) {
        widget->SetMainTransferFunction(TransferEditorMapping::functionOf(*preset->transferFunction));
        updateTransferFunctionDisplay();
    }
    widget->updateVTK();
}

// Saves the current look under the selected category. The checks for a widget, a category and a
// usable name all come before the first write, so cancelling or a refused name leaves the disk
// unchanged.
void Dlg_VRSetting::onSaveTemplateClicked()
{
    View3DWidgetBase* widget = renderWidget();
    if (!templateManager || !widget)
        return;
    QTreeWidgetItem* item = categoryTree->currentItem();
    if (!item) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("请选择分类"));
        return;
    }
    const QString category = item->text(0);
    const QString name = QInputDialog::getText(this, QStringLiteral("保存当前效果"), QStringLiteral("请输入模板名称:"),
                                               QLineEdit::Normal, QString());
    if (name.isEmpty())
        return;
    // The name becomes a file name: separators, "..", leading dots and control characters are
    // refused before anything is written.
    if (!VRTemplateManager::IsValidName(name)) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("模板名称无效"));
        return;
    }
    QDir().mkpath(templateManager->pictureDir);
    // The path is made from the name alone, without the category, so templates of the same name in
    // two categories refer to one picture file.
    const QString picturePath = templateManager->pictureDir + QLatin1Char('/') + name + QStringLiteral(".png");
    const QImage frame = widget->grabFramebuffer();
    // The thumbnail keeps the proportions of the view: a frame of 800 x 600 is stored as 100 x 75.
    // A null frame skips the picture, but the template is still saved.
    if (!frame.isNull())
        savePicture(frame.scaled(100, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation), picturePath);

    VRTemplate preset;
    preset.name = name;
    preset.category = category;
    preset.imagePath = picturePath;
    // Lighting is taken from the spin boxes and so has their range and number of decimals, while
    // the curves below come from the function the widget is using.
    preset.ambient = ambientSpin->value();
    preset.diffuse = diffuseSpin->value();
    preset.specular = specularSpin->value();
    preset.specularPower = specularPowerSpin->value();
    if (const VRTransferFunction* tf = widget->GetMainTransferFunction())
        preset.transferFunction = TransferEditorMapping::curvesOf(*tf);
    if (!templateManager->SaveTemplate(preset)) {
        QMessageBox::critical(this, QStringLiteral("错误"), View3DTexts::presetSaveFailed());
        return;
    }
    QMessageBox::information(this, QStringLiteral("成功"), QStringLiteral("当前效果已保存"));
    templateManager->Initialize();
    displayTemplatesForCategory(category);
}

void Dlg_VRSetting::deleteTemplate(const QString& templateName, const QString& category)
{
    const QString question = QStringLiteral("确定要删除模板 \"%1\" 吗？\n\n此操作不可恢复！").arg(templateName);
    // "No" is the default button, so pressing Enter or closing the box keeps the template.
    if (QMessageBox::question(this, QStringLiteral("确认删除"), question, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) != QMessageBox::Yes)
        return;
    // The picture goes with the template unless another template still names it.
    if (!templateManager || !templateManager->DeleteTemplateAndPicture(category, templateName)) {
        QMessageBox::critical(this, QStringLiteral("错误"), QStringLiteral("删除模板失败"));
        return;
    }
    QMessageBox::information(this, QStringLiteral("成功"), QStringLiteral("模板已删除"));
    displayTemplatesForCategory(category);
}
