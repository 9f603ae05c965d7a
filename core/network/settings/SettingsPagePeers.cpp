// The peer table of the settings page: its rows and their pending states, Add, Edit, Remove,
// Restore, the button states and each row's connection test.
#include "SettingsPage.h"

#include "EchoTestRun.h"
#include "PeerConfigDialog.h"

#include "foundation/GlobalStyles.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>

#include <exception>

using namespace GlobalStyles;

namespace {

// Column-0 item roles: the state (Qt::UserRole), the name as typed, the values last stored
// (absent for a row added since), and the state a deleted row had before Remove.
constexpr int kStateRole = Qt::UserRole;
// Column 0 displays the name with a state suffix, so the plain name needs its own role. Reading
// text() there instead would carry the suffix into the peer's name.
constexpr int kNameRole = Qt::UserRole + 1;
constexpr int kStoredPeerRole = Qt::UserRole + 2;
constexpr int kStateBeforeDeleteRole = Qt::UserRole + 3;

// A fourth state has no constant: the empty string marks a row that equals its stored values. Rows
// move between the states only through showPeerRow.
const QString kTemporary = QStringLiteral("temporary");
const QString kModified = QStringLiteral("modified");
const QString kDeleted = QStringLiteral("deleted");

QString suffixOf(const QString& state)
{
    if (state == kTemporary)
        return QStringLiteral(" [临时]");
    if (state == kModified)
        return QStringLiteral(" [已修改]");
    if (state == kDeleted)
        return QStringLiteral(" [已删除]");
    return {};
}

// Green marks a temporary row and blue a modified one; the last return serves deleted rows. The
// empty state must not reach this function, as it would be painted as deleted; showPeerRow clears
// the colours itself in that case.
QColor backgroundOf(const QString& state)
{
    if (state == kTemporary)
        return QColor(220, 255, 220);
    if (state == kModified)
        return QColor(220, 240, 255);
    return QColor(255, 220, 220);
}

// The three colours fill %1 to %3 in the order normal, hover, pressed.
QString testButtonStyle()
{
    return QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 4px;"
                          " padding: 0px; margin: 0px; font-size: 12px; }"
                          "QPushButton:hover { background-color: %2; }"
                          "QPushButton:pressed { background-color: %3; }"
                          "QPushButton:disabled { color: rgb(120, 120, 120); }")
        .arg(COLOR_ACCENT_BLUE, COLOR_ACCENT_HOVER, COLOR_ACCENT_PRESSED);
}

} // namespace

// Returns -1 when nothing is selected, which the callers test before they use the row. With
// several items selected, the first one in the list decides.
int SettingsPage::selectedRow() const
{
    const QList<QTableWidgetItem*> selected = m_peerTable->selectedItems();
    return selected.isEmpty() ? -1 : selected.first()->row();
}

// An empty result means either an unchanged stored row or a row without a name item, so it doesn't
// prove that the row exists.
QString SettingsPage::rowState(int row) const
{
    const QTableWidgetItem* item = m_peerTable->item(row, 0);
    return item ? item->data(kStateRole).toString() : QString();
}

// Rebuilds the peer from what the table shows, pending edits included. A missing cell, or a port
// text that isn't a number, leaves that field at the PeerConfig default.
PeerConfig SettingsPage::rowPeer(int row) const
{
    PeerConfig peer;
    if (const QTableWidgetItem* item = m_peerTable->item(row, 0))
        peer.name = item->data(kNameRole).toString();
    if (const QTableWidgetItem* item = m_peerTable->item(row, 1))
        peer.aeTitle = item->text();
    if (const QTableWidgetItem* item = m_peerTable->item(row, 2))
        peer.host = item->text();
    if (const QTableWidgetItem* item = m_peerTable->item(row, 3)) {
        bool ok = false;
        const int port = item->text().toInt(&ok);
        if (ok)
            peer.port = port;
    }
    return peer;
}

// A temporary row has no stored values and yields a default PeerConfig, so the result is
// meaningful only after the state has been checked.
PeerConfig SettingsPage::rowStoredPeer(int row) const
{
    const QTableWidgetItem* item = m_peerTable->item(row, 0);
    return item ? item->data(kStoredPeerRole).value<PeerConfig>() : PeerConfig{};
}

// Writes values, look and state of a row together, so that they can't drift apart; change a row
// through here rather than through its items. The empty state also records `peer` as the stored
// values, so pass it only for values that really are the stored ones.
void SettingsPage::showPeerRow(int row, const PeerConfig& peer, const QString& state)
{
    const QString texts[4] = {peer.name, peer.aeTitle, peer.host, QString::number(peer.port)};
    for (int column = 0; column < 4; ++column) {
        QTableWidgetItem* item = m_peerTable->item(row, column);
        if (!item) {
            item = new QTableWidgetItem;
            // Cells can't be typed into: an edit in place would bypass the state and the name
            // role.
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            m_peerTable->setItem(row, column, item);
        }
        item->setText(texts[column]);
        // Invalid variants remove the overrides, so the row falls back to the table's own colours
        // and font.
        if (state.isEmpty()) {
            item->setData(Qt::BackgroundRole, QVariant());
            item->setData(Qt::ForegroundRole, QVariant());
            item->setData(Qt::FontRole, QVariant());
        } else {
            item->setBackground(backgroundOf(state));
            item->setForeground(QColor(Qt::black));
            QFont font = m_peerTable->font();
            font.setStrikeOut(state == kDeleted);
            item->setFont(font);
        }
    }
    // The loop gave column 0 the bare name; it is now replaced by the name with its suffix. A
    // deleted row shows both states: "A" that was modified before Remove becomes "A [已修改] [已删除]",
    // which is why the earlier state must already be in its role.
    QTableWidgetItem* nameItem = m_peerTable->item(row, 0);
    QString suffix = suffixOf(state);
    if (state == kDeleted)
        suffix.prepend(suffixOf(nameItem->data(kStateBeforeDeleteRole).toString()));
    nameItem->setText(peer.name + suffix);
    nameItem->setData(kNameRole, peer.name);
    nameItem->setData(kStateRole, state);
    if (state.isEmpty())
        nameItem->setData(kStoredPeerRole, QVariant::fromValue(peer));
}

// Adds the row at the end of the table together with its test button. The row number isn't bound
// to the button, because removing a row shifts those below it; testPeerConnection looks the row up
// again at each click.
void SettingsPage::appendPeerRow(const PeerConfig& peer, const QString& state)
{
    const int row = m_peerTable->rowCount();
    m_peerTable->insertRow(row);
    showPeerRow(row, peer, state);
    // The button sits centred in its cell.
    auto* cell = new QWidget;
    cell->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignCenter);
    auto* button = new QPushButton(QStringLiteral("测试连接"), cell);
    button->setStyleSheet(testButtonStyle());
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setFixedSize(getScaledSize(90, 80), getScaledSize(30, 26));
    layout->addWidget(button);
    // The table takes ownership of the cell widget. The button must stay a direct child of it,
    // since testPeerConnection recognises the row by the button's parent.
    m_peerTable->setCellWidget(row, 4, cell);
    connect(button, &QPushButton::clicked, this, &SettingsPage::testPeerConnection);
}

// An accepted dialog only adds a pending row, and a cancelled one leaves the table untouched.
void SettingsPage::onAddPeerClicked()
{
    PeerConfigDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    appendPeerRow(dialog.getPeerConfig(), kTemporary);
}

void SettingsPage::onEditPeerClicked()
{
    const int row = selectedRow();
    if (row < 0) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("请先选择要修改的服务器配置"));
        return;
    }
    const QString state = rowState(row);
    if (state == kDeleted) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("不能编辑已删除的服务器配置"));
        return;
    }
    // The comparison with `current` below keeps the row's state when the dialog is accepted
    // without a change. For example, a stored port 104 changed to 105 gives a modified row, and
    // changing it back to 104 gives the empty state again.
    const PeerConfig current = rowPeer(row);
    PeerConfigDialog dialog(this);
    dialog.setPeerConfig(current);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const PeerConfig edited = dialog.getPeerConfig();
    if (edited == current)
        return;
    // A row added since the last OK stays pending until OK stores it; a stored row edited back
    // to its stored values is unchanged again.
    QString newState = kTemporary;
    if (state != kTemporary)
        newState = edited == rowStoredPeer(row) ? QString() : kModified;
    showPeerRow(row, edited, newState);
}

// A temporary row disappears at once, as nothing is stored for it. Any other row stays in the
// table, struck out, with its values kept for Restore; a row already deleted is left as it is.
void SettingsPage::onRemovePeerClicked()
{
    const int row = selectedRow();
    if (row < 0) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("请先选择要删除的服务器配置"));
        return;
    }
    QTableWidgetItem* nameItem = m_peerTable->item(row, 0);
    if (!nameItem)
        return;
    const QString state = rowState(row);
    if (state == kTemporary) {
        // This also deletes the row's items, so `nameItem` must not be used afterwards.
        m_peerTable->removeRow(row);
    } else if (state != kDeleted) {
        // Must precede showPeerRow, which reads this role for the suffix; Restore reads it later.
        nameItem->setData(kStateBeforeDeleteRole, state);
        showPeerRow(row, rowPeer(row), kDeleted);
    }
    // The row's state can change while the selection stays the same, so the buttons are recomputed
    // here.
    updatePeerButtonState();
}

// Puts back the state saved by Remove. A deleted row can't be edited, so its cells still hold the
// values it had then, and restoring to the empty state records the same stored values again.
void SettingsPage::onRestorePeerClicked()
{
    const int row = selectedRow();
    if (row < 0) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("请先选择要恢复的服务器配置"));
        return;
    }
    QTableWidgetItem* nameItem = m_peerTable->item(row, 0);
    if (!nameItem || rowState(row) != kDeleted) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("选择的配置不是已删除状态"));
        return;
    }
    // A row edited before it was removed comes back as edited.
    showPeerRow(row, rowPeer(row), nameItem->data(kStateBeforeDeleteRole).toString());
    updatePeerButtonState();
}

// Remove and Restore replace each other according to the selected row's state; without a selection
// Remove is visible but disabled. Edit stays enabled on a deleted row, where onEditPeerClicked
// answers with a warning.
void SettingsPage::updatePeerButtonState()
{
    const int row = selectedRow();
    const bool deleted = row >= 0 && rowState(row) == kDeleted;
    m_editButton->setEnabled(row >= 0);
    m_removeButton->setVisible(!deleted);
    m_removeButton->setEnabled(row >= 0 && !deleted);
    m_restoreButton->setVisible(deleted);
    m_restoreButton->setEnabled(deleted);
}

// Works only as a slot of a row's button, because the row is found through sender(); a direct call
// returns at once. The values tested are those on display, whether stored or still pending.
void SettingsPage::testPeerConnection()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button)
        return;
    int row = -1;
    for (int r = 0; r < m_peerTable->rowCount() && row < 0; ++r) {
        if (m_peerTable->cellWidget(r, 4) == button->parentWidget())
            row = r;
    }
    if (row < 0)
        return;
    if (rowState(row) == kDeleted) {
        QMessageBox::warning(this, QStringLiteral("配置错误"), QStringLiteral("不能测试已删除的配置"));
        return;
    }
    const PeerConfig peer = rowPeer(row);
    if (peer.aeTitle.isEmpty() || peer.host.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("配置错误"), QStringLiteral("无效的服务器配置"));
        return;
    }
    // The page stays disabled while the test runs, so its rows can't be edited meanwhile. Each way
    // out must undo all three changes: onRowTestFinished when a result arrives, `failed` when the
    // start throws.
    button->setText(QStringLiteral("测试中..."));
    button->setEnabled(false);
    setEnabled(false);
    // The result can arrive after the row and its button are gone; the guarded pointer is then
    // null, which onRowTestFinished accepts.
    const QPointer<QPushButton> guardedButton(button);
    // Captures by reference, so it may be called only before this function returns and must not be
    // handed to the test run.
    const auto failed = [&](const QString& text) {
        setEnabled(true);
        button->setText(QStringLiteral("测试连接"));
        button->setEnabled(true);
        QMessageBox::critical(this, QStringLiteral("异常"), text);
    };
    // Qt doesn't support exceptions that leave a slot, so whatever the start throws ends here as a
    // message.
    try {
        EchoTestRun::start(this, peer.aeTitle, peer.host, peer.port,
                           [this, guardedButton](bool success, const QString& message) {
                               onRowTestFinished(guardedButton.data(), success, message);
                           });
    } catch (const std::exception& error) {
        failed(QStringLiteral("测试连接时发生异常: %1").arg(QString::fromLocal8Bit(error.what())));
    } catch (...) {
        failed(QStringLiteral("测试连接时发生未知异常"));
    }
}

// Enabling the page doesn't enable a button that was disabled explicitly, so the button needs its
// own call. Both come before the message box, which blocks until it is closed.
void SettingsPage::onRowTestFinished(QPushButton* button, bool success, const QString& message)
{
    setEnabled(true);
    if (button) {
        button->setText(QStringLiteral("测试连接"));
        button->setEnabled(true);
    }
    if (success)
        QMessageBox::information(this, QStringLiteral("连接测试"), QStringLiteral("连接测试成功！"));
    else
        QMessageBox::critical(this, QStringLiteral("连接测试"),
                              QStringLiteral("连接测试失败\n失败原因: ") + EchoTestRun::failureText(message));
}
