// Viewer2DPage: window presets. Eleven built-in presets and the user's own, kept in
// "custom_windows.json" in the application's data folder: read once when the tool bar is built,
// rewritten (atomically, through a temporary file) after every change. A file that cannot be
// read is never overwritten: it is kept beside the new one under a ".bad" name first.
#include "Viewer2DPage.h"

#include "Main2DView.h"
#include "Viewer2DLog.h"

#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include "foundation/SafeFile.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <cmath>

using Viewer2DLog::write;

namespace {

// Links a window's width and centre to a name the user can pick. m_customWindows, keyed by name,
// is the state the rest follows: loading fills it, and saving or deleting a preset changes it
// first, then writes the file, then rebuilds the combo box. A box item carries nothing but its
// text, so a choice is resolved by name, first against the built-in presets and then against the
// user's. onWindowPresetChanged goes from the box to the views, showWindowPresetOfActiveView from
// the active view back to the box.
const QString kSavePresetItem = QStringLiteral("➕ 保存当前为预设...");
const QString kManagePresetsItem = QStringLiteral("🗑️ 管理自定义预设...");
// Far beyond any list of presets a user keeps (a few dozen).
constexpr qint64 kMaxCustomWindowsBytes = 16 * 1024 * 1024;

// The folder of the presets file, made when missing.
QString presetsFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!QDir(folder).exists())
        QDir().mkpath(folder);
    return folder;
}

} // namespace

QString Viewer2DPage::customWindowsFilePath()
{
    return QDir(presetsFolder()).filePath(QStringLiteral("custom_windows.json"));
}

// Rebuilds both the built-in list and the box, so it can be run again after each change of
// m_customWindows. With two custom presets the built-in ones take items 0 to 10, a separator 11,
// the custom ones 12 and 13, another separator 14, and the two commands 15 and 16. Item numbers
// therefore shift with the number of custom presets and must not be stored.
void Viewer2DPage::setupWindowPresets()
{
    static const WindowPreset presets[] = {{QStringLiteral("默认"), 400, 40},   {QStringLiteral("头窗"), 80, 40},
                                           {QStringLiteral("胆管"), 350, 80},   {QStringLiteral("脊柱"), 400, 50},
                                           {QStringLiteral("骨窗"), 2000, 400}, {QStringLiteral("肺窗"), 1500, -600},
                                           {QStringLiteral("腹部"), 350, 50},   {QStringLiteral("肝脏"), 150, 60},
                                           {QStringLiteral("心脏"), 400, 40},   {QStringLiteral("结肠"), 350, 50},
                                           {QStringLiteral("软组织"), 350, 50}};
    // The list is filled before the box is tested, so presets can be looked up by name even when
    // there is no box.
    m_windowPresets.clear();
    for (const WindowPreset& preset : presets)
        m_windowPresets.append(preset);
    if (!m_windowPresetCombo)
        return;
    // Clearing and refilling moves the current index; with signals blocked, a rebuild cannot pass
    // for a choice by the user and change the window of the views.
    const QSignalBlocker blocker(m_windowPresetCombo);
    m_windowPresetCombo->clear();
    for (const WindowPreset& preset : std::as_const(m_windowPresets))
        m_windowPresetCombo->addItem(preset.name);
    if (!m_customWindows.isEmpty()) {
        m_windowPresetCombo->insertSeparator(m_windowPresetCombo->count());
        // A QMap is walked in key order, so the custom presets appear sorted by name, not in the
        // order they were saved.
        for (const WindowPreset& preset : std::as_const(m_customWindows))
            m_windowPresetCombo->addItem(preset.name);
    }
    m_windowPresetCombo->insertSeparator(m_windowPresetCombo->count());
    m_windowPresetCombo->addItem(kSavePresetItem);
    m_windowPresetCombo->addItem(kManagePresetsItem);
}

// Every early return leaves m_customWindows and the box as they were. A missing file is the normal
// first start: nothing is logged and the flag stays false, so the first save writes directly.
void Viewer2DPage::loadCustomWindows()
{
    const QString path = customWindowsFilePath();
    m_customWindowsFileUnreadable = false;
    if (!QFile::exists(path))
        return;
    // Only a plain file of a preset list's size: a FIFO under that name would block the page for
    // good, a device or a huge file would be read without end.
    QByteArray bytes;
    QString why;
    if (!SafeFile::readRegularFile(path, kMaxCustomWindowsBytes, bytes, &why)) {
        // Remembered for saveCustomWindows, which keeps the file under another name before writing
        // a new one.
        m_customWindowsFileUnreadable = true;
        write(LogManager::Error, QStringLiteral("无法打开自定义窗宽窗位配置文件: ") + path +
                                     QStringLiteral(" (") + why + QLatin1Char(')'));
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    // Text that is not valid JSON gives a null document, which is not an array either, so this one
    // test covers a damaged file as well as one with the wrong top level.
    if (!document.isArray()) {
        m_customWindowsFileUnreadable = true;
        write(LogManager::Error, QStringLiteral("自定义窗宽窗位配置文件格式错误"));
        return;
    }
    m_customWindows.clear();
    const QJsonArray items = document.array();
    for (const QJsonValue& item : items) {
        if (!item.isObject())
            continue;
        const QJsonObject object = item.toObject();
        WindowPreset preset;
        preset.name = object.value(QStringLiteral("name")).toString();
        // toInt gives 0 for a missing key, a string or a fraction: a width of 300.5 becomes 0 and
        // is dropped below. The centre has no such test, as 0 and negative values are valid there;
        // a missing centre simply reads as 0.
        preset.width = object.value(QStringLiteral("width")).toInt();
        preset.center = object.value(QStringLiteral("center")).toInt();
        // A width below 1 (missing, fractional or mistyped in the file) would black the views
        // out: such a preset is left out.
        if (preset.width < 1) {
            write(LogManager::Warning,
                  QStringLiteral("[Viewer2DPage] 自定义窗宽窗位预设的窗宽无效, 已忽略: %1").arg(preset.name));
            continue;
        }
        // With two entries of the same name the later one replaces the earlier.
        m_customWindows.insert(preset.name, preset);
    }
    setupWindowPresets();
}

// Writes the whole of m_customWindows, so entries the loader skipped are gone from the file after
// the first save. On failure the map is left as it is, and the next save tries again with
// everything in it.
bool Viewer2DPage::saveCustomWindows()
{
    const QString path = customWindowsFilePath();
    // The file read at start-up held something other than presets: keep it for the user
    // instead of replacing it with the presets known now.
    if (m_customWindowsFileUnreadable && QFile::exists(path)) {
        const QString kept = path + QStringLiteral(".bad");
        // QFile::copy and QFile::rename both refuse an existing target, so an older kept file has
        // to go first; only the latest unreadable file is kept.
        QFile::remove(kept);
        // What is not a plain file (a FIFO, a device) is moved aside whole, never opened.
        const bool plain = SafeFile::isRegularFile(path, -1);
        // A plain file is copied, so the original stays in place until commit() replaces it, even
        // if the write below fails. When neither copy nor rename succeeds, the save is given up
        // rather than lose the old content.
        if (plain ? !QFile::copy(path, kept) : !QFile::rename(path, kept)) {
            write(LogManager::Error, QStringLiteral("无法写入自定义窗宽窗位配置文件: ") + path);
            return false;
        }
        write(LogManager::Warning, QStringLiteral("[Viewer2DPage] 无法读取的自定义窗宽窗位配置文件已另存为: %1").arg(kept));
    }
    QJsonArray items;
    for (const WindowPreset& preset : std::as_const(m_customWindows)) {
        QJsonObject object;
        object.insert(QStringLiteral("name"), preset.name);
        object.insert(QStringLiteral("width"), preset.width);
        object.insert(QStringLiteral("center"), preset.center);
        items.append(object);
    }
    // Unbuffered, so a short write (a full disk) shows in write()'s count and the old file stays:
    // a buffered device can flush a cut-off file without reporting it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        write(LogManager::Error, QStringLiteral("无法写入自定义窗宽窗位配置文件: ") + path);
        return false;
    }
    const QByteArray bytes = QJsonDocument(items).toJson(QJsonDocument::Indented);
    // The order matters: commit() puts the new file in place of the old one, so it is reached only
    // when every byte was accepted.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        file.cancelWriting();
        write(LogManager::Error, QStringLiteral("无法写入自定义窗宽窗位配置文件: ") + path);
        return false;
    }
    // Cleared only after a successful commit; from then on the file holds presets and later saves
    // replace it without keeping a copy. After a failed save the flag stands and the next attempt
    // keeps the file again.
    m_customWindowsFileUnreadable = false;
    return true;
}

// Two kinds of items end here: presets, which set the window, and the two commands at the end of
// the box, which open a dialog. Picking item 4, for instance, finds the built-in preset with width
// 2000 and centre 400 and hands those to the grid.
void Viewer2DPage::onWindowPresetChanged(int index)
{
    if (!m_windowPresetCombo || index < 0 || index >= m_windowPresetCombo->count())
        return;
    // Copied before a dialog opens, because saving or deleting a preset rebuilds the box and the
    // index may then mean another item. Deleting one of two custom presets moves the manage
    // command from item 16 to 15.
    const QString text = m_windowPresetCombo->itemText(index);
    if (text == kSavePresetItem || text == kManagePresetsItem) {
        if (text == kSavePresetItem)
            onSaveCurrentWindowPreset();
        else
            onManageCustomWindows();
        // A command must not remain as the shown choice. Blocking the signals makes the return to
        // item 0 a change of display only, without applying that item's window.
        const QSignalBlocker blocker(m_windowPresetCombo);
        m_windowPresetCombo->setCurrentIndex(0);
        return;
    }
    // Points into m_windowPresets or m_customWindows, so neither container may be changed between
    // the search and the use below.
    const WindowPreset* found = nullptr;
    for (const WindowPreset& preset : std::as_const(m_windowPresets)) {
        if (preset.name == text) {
            found = &preset;
            break;
        }
    }
    if (!found) {
        const auto it = m_customWindows.constFind(text);
        // A text known to neither list leaves the views untouched.
        if (it == m_customWindows.constEnd())
            return;
        found = &it.value();
    }
    if (m_main2DView)
        m_main2DView->setWindowWidthCenter(found->width, found->center);
}

void Viewer2DPage::showWindowPresetOfActiveView()
{
    if (!m_windowPresetCombo || !m_main2DView)
        return;
    auto* view = qobject_cast<SlicerView*>(m_main2DView->getActiveViewWidget());
    // Without a dataset there is no window to compare, and the box keeps what it shows.
    if (!view || !view->GetCurrentDataset())
        return;
    // Presets hold whole numbers while the view may hold fractions, so both values are rounded
    // first: a width of 399.6 matches a preset of 400.
    const long width = std::lround(view->GetWindowWidth());
    const long center = std::lround(view->GetWindowCenter());
    // A built-in name settles the answer at once, even when its values differ, in line with
    // onWindowPresetChanged, where built-in presets also win over custom ones of the same name.
    const auto matches = [&](int item) {
        const QString text = m_windowPresetCombo->itemText(item);
        for (const WindowPreset& preset : std::as_const(m_windowPresets)) {
            if (preset.name == text)
                return preset.width == width && preset.center == center;
        }
        const auto it = m_customWindows.constFind(text);
        // Separators have an empty text; the isEmpty test keeps them from matching a preset that
        // was loaded without a name.
        return it != m_customWindows.constEnd() && !text.isEmpty() && it->width == width &&
               it->center == center;
    };
    int shown = m_windowPresetCombo->currentIndex();
    // The current item is tried first because several presets share values: items 0 and 8 are both
    // 400/40. A view at 400/40 keeps item 8 if that was chosen, while a search from the start
    // would jump to item 0.
    if (shown < 0 || !matches(shown)) {
        shown = -1;
        for (int item = 0; item < m_windowPresetCombo->count(); ++item) {
            if (matches(item)) {
                shown = item;
                break;
            }
        }
    }
    // The view already has this window, so the box is moved silently; index -1 leaves it with no
    // item selected.
    const QSignalBlocker blocker(m_windowPresetCombo);
    m_windowPresetCombo->setCurrentIndex(shown);
}

void Viewer2DPage::onSaveCurrentWindowPreset()
{
    // Used when the active view is not a SlicerView; otherwise the view's own values replace them,
    // cut to whole numbers.
    int width = 600;
    int center = 300;
    if (m_main2DView) {
        if (auto* view = qobject_cast<SlicerView*>(m_main2DView->getActiveViewWidget())) {
            width = int(view->GetWindowWidth());
            center = int(view->GetWindowCenter());
        }
    }
    bool ok = false;
    const QString name = QInputDialog::getText(
        this, QStringLiteral("保存窗宽窗位预设"),
        QStringLiteral("请输入预设名称:\n当前窗宽: %1, 窗位: %2").arg(width).arg(center), QLineEdit::Normal,
        QStringLiteral("自定义 W:%1 C:%2").arg(width).arg(center), &ok);
    if (!ok || name.isEmpty())
        return;
    // Built-in names are refused because onWindowPresetChanged searches the built-in list first: a
    // custom preset under such a name could be stored but never applied.
    for (const WindowPreset& preset : std::as_const(m_windowPresets)) {
        if (preset.name == name) {
            QMessageBox::warning(this, QStringLiteral("名称冲突"), QStringLiteral("该名称与系统预设重复，请使用其他名称！"),
                                 QMessageBox::Ok);
            return;
        }
    }
    if (m_customWindows.contains(name)
        && QMessageBox::question(this, QStringLiteral("确认覆盖"),
                                 QStringLiteral("自定义预设 '%1' 已存在，是否覆盖？").arg(name),
                                 QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::No)
        return;
    m_customWindows.insert(name, WindowPreset{name, width, center});
    saveCustomWindows();
    setupWindowPresets();
    // The rebuilt box sorts custom presets by name, so the new one can stand anywhere among them
    // and its item is searched for instead of assumed to be the last.
    const int item = m_windowPresetCombo ? m_windowPresetCombo->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive)
                                         : -1;
    if (item >= 0)
        m_windowPresetCombo->setCurrentIndex(item);
}

// Deletions take effect one by one while the dialog is open; closing it does not undo them.
void Viewer2DPage::onManageCustomWindows()
{
    if (m_customWindows.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("当前没有自定义窗宽窗位预设！"),
                                 QMessageBox::Ok);
        return;
    }
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("管理自定义窗宽窗位预设"));
    dialog.setMinimumWidth(400);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("选择要删除的预设:"), &dialog));
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("customWindowList"));
    for (const WindowPreset& preset : std::as_const(m_customWindows)) {
        auto* row = new QListWidgetItem(
            QStringLiteral("%1 (W:%2, C:%3)").arg(preset.name).arg(preset.width).arg(preset.center), list);
        // The key travels with the row: a name may itself hold " (".
        row->setData(Qt::UserRole, preset.name);
    }
    layout->addWidget(list);
    auto* buttons = new QHBoxLayout;
    auto* deleteButton = new QPushButton(QStringLiteral("删除选中"), &dialog);
    auto* closeButton = new QPushButton(QStringLiteral("关闭"), &dialog);
    buttons->addWidget(deleteButton);
    buttons->addStretch();
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);
    connect(closeButton, &QPushButton::clicked, &dialog, &QDialog::accept);
    // The lambda captures the local dialog by reference, which holds because exec() below does not
    // return before the dialog is closed, and the connection ends with the dialog as its context
    // object.
    connect(deleteButton, &QPushButton::clicked, &dialog, [this, &dialog, list] {
        QListWidgetItem* row = list->currentItem();
        if (!row) {
            QMessageBox::warning(&dialog, QStringLiteral("提示"), QStringLiteral("请先选择要删除的项！"), QMessageBox::Ok);
            return;
        }
        const QString name = row->data(Qt::UserRole).toString();
        if (QMessageBox::question(&dialog, QStringLiteral("确认删除"), QStringLiteral("确定要删除预设 '%1' 吗？").arg(name),
                                  QMessageBox::Yes | QMessageBox::No)
            != QMessageBox::Yes)
            return;
        m_customWindows.remove(name);
        saveCustomWindows();
        // takeItem hands the row over to the caller, so it has to be deleted here. The name was
        // copied out of it beforehand.
        delete list->takeItem(list->row(row));
        setupWindowPresets();
        // Once the last preset is gone there is nothing left to manage, so the dialog closes
        // itself after the message.
        if (list->count() == 0) {
            QMessageBox::information(&dialog, QStringLiteral("提示"), QStringLiteral("所有自定义预设已删除！"),
                                     QMessageBox::Ok);
            dialog.accept();
        }
    });
    dialog.exec();
}
