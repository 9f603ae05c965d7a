/*
 * Builds the Qt style sheets for a dark interface with light tables, and makes the tree arrows and
 * disabled icons that go with them. The sheet builders fill numbered placeholders from one set of
 * colour constants; pixel sizes that depend on the screen come from getScaledSize at the moment of
 * the call, so a returned sheet is plain text that does not follow later screen changes. Tree
 * arrows take a longer path, because a style sheet refers to an image by path:
 * branchIndicatorStyle has two PNG files drawn and written to a per-user cache folder, then keeps
 * the finished sheet under a mutex. When that fails, callers still get a usable sheet without
 * image paths.
 */
#include "GlobalStyles.h"

#include "GlobalStylesDetail.h"
#include "LogManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QSaveFile>
#include <QStandardPaths>

#include <unistd.h>

namespace GlobalStyles {

// These are objects built during static initialisation, and the order across source files is not
// guaranteed, so a static initialiser in another file must not count on them or on the sheets made
// from them.
const QString COLOR_BG_DARK = QStringLiteral("#1E2132");
const QString COLOR_BG_SIDEBAR = QStringLiteral("#2C2F43");
const QString COLOR_BG_PANEL = QStringLiteral("#252839");
const QString COLOR_BG_INPUT = QStringLiteral("#3D4159");
// The table colours form a light set inside the dark theme, which is why tableStyle pairs them
// with COLOR_TEXT_DARK and COLOR_TEXT_GRAY instead of white.
const QString COLOR_TABLE_BG = QStringLiteral("#F5F6FA");
const QString COLOR_TABLE_ALT = QStringLiteral("#EBEDF5");
const QString COLOR_TABLE_HEADER = QStringLiteral("#E8EBF2");
const QString COLOR_TABLE_SELECTED = QStringLiteral("#C5DCF5");
const QString COLOR_TABLE_HOVER = QStringLiteral("#E8F0FC");
const QString COLOR_TABLE_GRID = QStringLiteral("#E0E3EB");
const QString COLOR_TEXT_WHITE = QStringLiteral("white");
const QString COLOR_TEXT_DARK = QStringLiteral("#333333");
const QString COLOR_TEXT_GRAY = QStringLiteral("#666666");
const QString COLOR_TEXT_LIGHT = QStringLiteral("#8899AA");
const QString COLOR_TEXT_MUTED = QStringLiteral("#AABBCC");
const QString COLOR_ACCENT_BLUE = QStringLiteral("#4A90D9");
const QString COLOR_ACCENT_HOVER = QStringLiteral("#5AA0E9");
const QString COLOR_ACCENT_PRESSED = QStringLiteral("#3A80C9");
// Has the same value as COLOR_BG_INPUT. menuStyle uses both, so a selected menu item matches the
// menu border and separators until one of the two constants is changed.
const QString COLOR_BORDER_DARK = QStringLiteral("#3D4159");
const QString COLOR_BORDER_LIGHT = QStringLiteral("#4A4F6A");

// ---- style sheets ---------------------------------------------------------------------------

QString messageBoxStyle()
{
    // The multi-argument arg() replaces all placeholders in one pass, so the order of the
    // arguments must match the numbers. %3 is both the normal border and the hover background, so
    // the outline merges into the button while the mouse is over it.
    return QStringLiteral(
               "QMessageBox { background-color: %1; color: white; }\n"
               "QMessageBox QLabel { color: white; font-size: 14px; }\n"
               "QMessageBox QPushButton { background-color: %2; color: white; border: 1px solid %3;"
               " border-radius: 6px; padding: 8px 20px; font-size: 13px; min-width: 80px; }\n"
               "QMessageBox QPushButton:hover { background-color: %3; border: 1px solid %3; }\n"
               "QMessageBox QPushButton:pressed { background-color: %4; border: 1px solid %4; }\n")
        .arg(COLOR_BG_DARK, COLOR_ACCENT_BLUE, COLOR_ACCENT_HOVER, COLOR_ACCENT_PRESSED);
}

// A pressed button is normally hovered too. Both rules weigh the same and Qt lets the later one
// win, so :pressed has to stay below :hover or the press would not show.
QString blueButtonStyle()
{
    return QStringLiteral(
               "QPushButton { background-color: %1; color: white; border: none; border-radius: 8px;"
               " padding: 8px 15px; font-size: 14px; min-height: %4px; min-width: 40px; }\n"
               "QPushButton:hover { background-color: %2; }\n"
               "QPushButton:pressed { background-color: %3; }\n"
               "QPushButton:!enabled { color: rgb(120, 120, 120); }\n")
        .arg(COLOR_ACCENT_BLUE, COLOR_ACCENT_HOVER, COLOR_ACCENT_PRESSED,
             QString::number(getScaledSize(44, 40)));
}

// The :checked rule follows :pressed at equal weight, so a checked button keeps its accent colour
// while it is held down. Checked and hovered together, the background takes %5, the colour of the
// 2px border, and the button looks evenly filled.
QString darkButtonStyle()
{
    return QStringLiteral(
               "QPushButton { background-color: %1; color: white; border: none; border-radius: 8px;"
               " padding: 6px 15px; font-size: 14px; min-height: %6px; min-width: 40px; }\n"
               "QPushButton:hover { background-color: %2; }\n"
               "QPushButton:pressed { background-color: %3; }\n"
               "QPushButton:checked { background-color: %4; border: 2px solid %5; }\n"
               "QPushButton:checked:hover { background-color: %5; }\n"
               "QPushButton:!enabled { color: rgb(120, 120, 120); }\n")
        .arg(COLOR_BG_INPUT, COLOR_BORDER_LIGHT, COLOR_BG_SIDEBAR, COLOR_ACCENT_BLUE,
             COLOR_ACCENT_HOVER, QString::number(getScaledSize(36, 32)));
}

namespace {

// Shared body of the two small button styles, which differ only in colours. It has no :pressed
// rule, so a press keeps the hover colour.
QString smallButtonSheet(const QString& background, const QString& hover)
{
    return QStringLiteral(
               "QPushButton { background-color: %1; color: white; border: none; border-radius: 6px;"
               " padding: 4px 12px; font-size: 13px; min-height: %3px; min-width: 60px; }\n"
               "QPushButton:hover { background-color: %2; }\n"
               "QPushButton:!enabled { color: rgb(120, 120, 120); }\n")
        .arg(background, hover, QString::number(getScaledSize(30, 26)));
}

} // namespace

QString smallButtonStyle()
{
    return smallButtonSheet(COLOR_ACCENT_BLUE, COLOR_ACCENT_HOVER);
}

QString smallDarkButtonStyle()
{
    return smallButtonSheet(COLOR_BG_INPUT, COLOR_BORDER_LIGHT);
}

// These are bare declarations without a selector, so the text must be set on a widget by itself;
// joined to one of the selector-based sheets here it would not parse.
QString labelStyle()
{
    return QStringLiteral("color: %1; font-size: 13px;").arg(COLOR_TEXT_LIGHT);
}

// The selector names QDialog alone, so buttons, tables and other children need their own sheets.
// The closing newline lets another sheet be appended.
QString dialogStyle()
{
    return QStringLiteral("QDialog { background-color: %1; color: white; }\n").arg(COLOR_BG_DARK);
}

QString menuStyle()
{
    return QStringLiteral(
               "QMenu { background-color: %1; color: white; border: 1px solid %2; border-radius: 8px;"
               " padding: 6px 0px; margin: 2px; }\n"
               "QMenu::item { background-color: transparent; padding: 8px 20px; border-radius: 4px; }\n"
               "QMenu::item:selected { background-color: %3; }\n"
               "QMenu::item:pressed { background-color: %3; }\n"
               "QMenu::separator { background-color: %2; height: 1px; margin: 4px 0px; }\n")
        .arg(COLOR_BG_SIDEBAR, COLOR_BORDER_DARK, COLOR_BG_INPUT);
}

// The handle is 14px high on a 6px groove, so it must stand out by (14 - 6) / 2 = 4px on each
// side, which is the -4px margin; its radius of 7px, half of 14, makes it round. Change these
// numbers together. The handle's hover colour is a literal and does not follow COLOR_ACCENT_HOVER.
QString sliderStyle()
{
    return QStringLiteral(
               "QSlider::groove:horizontal { background-color: %1; height: 6px; border-radius: 3px; }\n"
               "QSlider::handle:horizontal { background-color: %2; width: 14px; height: 14px;"
               " margin: -4px 0; border-radius: 7px; }\n"
               "QSlider::handle:horizontal:hover { background-color: #4a9eff; }\n"
               "QSlider::sub-page:horizontal { background-color: %2; border-radius: 3px; }\n")
        .arg(COLOR_BG_DARK, COLOR_ACCENT_BLUE);
}

// The top margin reserves the strip in which the title is drawn, since the title is positioned
// from the margin area. Margin and font size are both scaled, so a larger title font needs a
// larger margin or it runs into the contents.
QString groupBoxStyle()
{
    return QStringLiteral(
               "QGroupBox { background-color: %1; border: none; margin-top: %2px; padding: 5px;"
               " padding-top: 5px; color: white; font-size: %3px; font-weight: bold; }\n"
               "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
               " left: 10px; top: 3px; padding: 0 5px; }\n")
        .arg(COLOR_BG_SIDEBAR, QString::number(getScaledSize(18, 15)),
             QString::number(getScaledSize(14, 12)));
}

QString progressBarStyle()
{
    return QStringLiteral(
               "QProgressBar { background-color: %1; border: none; border-radius: 4px; height: 8px;"
               " text-align: center; color: white; }\n"
               "QProgressBar::chunk { background-color: %2; border-radius: 4px; }\n")
        .arg(COLOR_BG_DARK, COLOR_ACCENT_BLUE);
}

// The ::item:hover rule comes after ::item:selected with equal weight, so a selected cell under
// the mouse shows the hover colour (#E8F0FC) instead of the selection colour (#C5DCF5). The
// repeated focus rules suppress the focus frame Qt would otherwise draw.
QString tableStyle()
{
    return QStringLiteral(
               "QTableWidget { background-color: %1; alternate-background-color: %2; color: %3;"
               " border: none; border-radius: 8px; gridline-color: %4; font-size: 12px; outline: none; }\n"
               "QTableWidget:focus { outline: none; border: none; }\n"
               "QTableWidget::item { padding: 4px; border: none; outline: none; }\n"
               "QTableWidget::item:focus { border: none; outline: none; }\n"
               "QTableWidget::item:selected { background-color: %5; color: %3; }\n"
               "QTableWidget::item:selected:focus { border: none; outline: none; }\n"
               "QTableWidget::item:hover { background-color: %6; }\n"
               "QHeaderView::section { background-color: %7; color: %8; padding: 10px; border: none;"
               " font-weight: bold; font-size: 12px; }\n")
        .arg(COLOR_TABLE_BG, COLOR_TABLE_ALT, COLOR_TEXT_DARK, COLOR_TABLE_GRID, COLOR_TABLE_SELECTED,
             COLOR_TABLE_HOVER, COLOR_TABLE_HEADER, COLOR_TEXT_GRAY);
}

// The first rule reaches every child of the dialog, so widgets without a rule of their own still
// turn dark. Type selectors also match subclasses, and among rules of equal weight the later one
// wins, so moving a rule can change widgets it does not name.
QString fileDialogStyle()
{
    // %1 BG_DARK, %2 BG_PANEL, %3 BORDER_DARK, %4 ACCENT_BLUE, %5 BG_INPUT, %6 BG_SIDEBAR,
    // %7 ACCENT_HOVER, %8 ACCENT_PRESSED
    return QStringLiteral(
               "QDialog, QDialog * { background-color: %1; color: white; }\n"
               "QWidget { background-color: %1; color: white; }\n"
               "QLabel { background-color: transparent; color: white; }\n"
               "QLineEdit { background-color: %2; color: white; border: 1px solid %3; border-radius: 4px;"
               " padding: 6px; }\n"
               "QLineEdit:focus { border: 1px solid %4; }\n"
               "QListView, QTreeView, QTableView { background-color: %2; color: white;"
               " border: 1px solid %3; border-radius: 4px; alternate-background-color: %5;"
               " gridline-color: %3; }\n"
               "QListView::item, QTreeView::item { color: white; padding: 2px; }\n"
               "QListView::item:selected, QTreeView::item:selected { background-color: %4; color: white; }\n"
               "QListView::item:hover, QTreeView::item:hover { background-color: %6; }\n"
               "QPushButton { background-color: %4; color: white; border: 1px solid %4; border-radius: 4px;"
               " padding: 5px 18px; font-size: 12px; min-height: 24px; min-width: 60px; }\n"
               "QPushButton:hover { background-color: %7; border: 1px solid %7; }\n"
               "QPushButton:pressed { background-color: %8; border: 1px solid %8; }\n"
               "QPushButton:checked { background-color: %4; border: 1px solid %4; }\n"
               "QComboBox { background-color: %2; color: white; border: 1px solid %3; border-radius: 4px;"
               " padding: 6px 8px; font-size: 13px; }\n"
               "QComboBox:focus, QComboBox:hover { border: 1px solid %4; }\n"
               "QComboBox QAbstractItemView { background-color: %2; color: white;"
               " selection-background-color: %4; border: 1px solid %3; }\n"
               "QComboBox::drop-down { border: none; width: 20px; background-color: transparent; }\n"
               "QHeaderView::section { background-color: %6; color: white; padding: 6px; border: none;"
               " border-bottom: 1px solid %3; font-weight: bold; }\n"
               "QHeaderView::down-arrow, QHeaderView::up-arrow { width: 10px; height: 10px;"
               " subcontrol-position: center right; subcontrol-origin: padding; right: 5px; }\n"
               "QToolButton { background-color: transparent; border: none; padding: 4px; color: white; }\n"
               "QToolButton:hover { background-color: %5; border-radius: 4px; }\n"
               "QSplitter::handle { background-color: %3; }\n"
               "QScrollBar:vertical { background-color: %1; width: 10px; border-radius: 5px; }\n"
               "QScrollBar::handle:vertical { background-color: %3; border-radius: 5px; min-height: 30px; }\n"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }\n"
               "QScrollBar:horizontal { background-color: %1; height: 10px; border-radius: 5px; }\n"
               "QScrollBar::handle:horizontal { background-color: %3; border-radius: 5px; min-width: 30px; }\n"
               "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; }\n"
               "QFrame { background-color: %1; border: none; }\n"
               "QSpinBox, QDoubleSpinBox { background-color: %2; color: white; border: 1px solid %3;"
               " border-radius: 4px; padding: 4px; }\n"
               "QSpinBox:focus, QDoubleSpinBox:focus { border: 1px solid %4; }\n")
        .arg(COLOR_BG_DARK, COLOR_BG_PANEL, COLOR_BORDER_DARK, COLOR_ACCENT_BLUE, COLOR_BG_INPUT,
             COLOR_BG_SIDEBAR, COLOR_ACCENT_HOVER, COLOR_ACCENT_PRESSED);
}

// ---- tree branch arrows ---------------------------------------------------------------------

namespace detail {

// Images are used only when both paths are given; with one missing, neither rule gets an image, so
// open and closed nodes never look mismatched. The path is filled in before the pieces are joined
// and nothing is substituted afterwards, so a percent sign in a folder name stays intact.
QString branchSheet(const QString& closedPath, const QString& openPath)
{
    const bool withImages = !closedPath.isEmpty() && !openPath.isEmpty();
    const auto rule = [withImages](const QString& selectors, const QString& path) {
        QString body = QStringLiteral("border-image: none; background: none;");
        if (withImages)
            body += QStringLiteral(" image: url(\"%1\");").arg(path);
        return selectors + QStringLiteral(" { ") + body + QStringLiteral(" }\n");
    };
    // The two rules cover nodes that have children, closed and open, each with and without
    // siblings. Branches of leaf items are not matched.
    return rule(QStringLiteral("QTreeWidget::branch:has-children:!has-siblings:closed,\n"
                               "QTreeWidget::branch:closed:has-children:has-siblings"),
                closedPath)
           + rule(QStringLiteral("QTreeWidget::branch:open:has-children:!has-siblings,\n"
                                 "QTreeWidget::branch:open:has-children:has-siblings"),
                  openPath);
}

// Draws a right-pointing triangle for a closed node and a down-pointing one for an open node. The
// bitmap has 12 * ratio pixels per side, rounded: 12 at ratio 1.0, 18 at 1.5. A ratio that rounds
// to zero pixels or fewer gives a null image, which writeBranchArrows treats as failure.
QImage branchArrowImage(bool open, double ratio)
{
    const int n = roundHalfAwayFromZero(12.0 * ratio);
    if (n <= 0)
        return {};
    QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, the painter works in logical units, so the same corner points fit every
    // resolution. The fill that follows is needed because a new QImage holds uninitialised pixels.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);

    // Corners in 12 x 12 logical coordinates.
    const QPolygonF triangle = open ? QPolygonF({QPointF(2, 4), QPointF(10, 4), QPointF(6, 9)})
                                    : QPolygonF({QPointF(4, 2), QPointF(9, 6), QPointF(4, 10)});
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    // A literal equal to COLOR_TEXT_DARK; changing that constant does not recolour the arrows.
    painter.setBrush(QColor(QStringLiteral("#333333")));
    painter.drawPolygon(triangle);
    // Painting must finish before the image is returned, while the painter's device is still in
    // place.
    painter.end();
    return image;
}

// The generic cache location carries no application name, so it is added here to keep applications
// apart. On Linux with an empty name this is normally ~/.cache/Zerova/styles. The result has no
// trailing slash, which preparePrivateFolder relies on to split off the last folder name.
QString branchArrowFolder()
{
    QString name = QCoreApplication::applicationName();
    if (name.isEmpty())
        name = QStringLiteral("Zerova");
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QLatin1Char('/') + name + QStringLiteral("/styles");
}

namespace {

// The execute bit is required as well: without it the owner could not open files inside the
// folder.
constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

void logStyleWarning(const QString& message)
{
    LogManager::instance()->log(LogManager::Warning, QStringLiteral("[GlobalStyles] ") + message, false);
}

// The folder exists afterwards, is a real folder of this user and only this user can use it.
bool preparePrivateFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists(folder)) {
        const QString parent = info.absolutePath();
        // Missing parents get ordinary permissions; only the last folder is created owner-only,
        // and in one step, so it is never open to others in between. If something already occupies
        // the name, such as a dangling link that exists() reports as absent, mkdir fails and so
        // does the call.
        if (!QDir().mkpath(parent) || !QDir(parent).mkdir(info.fileName(), kOwnerOnly)) {
            logStyleWarning(QStringLiteral("cannot create %1").arg(folder));
            return false;
        }
    }
    // Queried afresh because the first QFileInfo may hold details from before the creation. The
    // link test is separate since isDir() and ownerId() describe a link's target, so a link to one
    // of the user's own folders would pass both.
    const QFileInfo created(folder);
    if (created.isSymLink() || !created.isDir() || created.ownerId() != ::geteuid()) {
        logStyleWarning(QStringLiteral("%1 is not a folder of this user; branch arrows not written").arg(folder));
        return false;
    }
    // Qt reports the current user's rights in the User flags beside the Owner flags, so both sets
    // are masked out and only group and other rights remain. A folder with mode 0755 leaves read
    // and execute for both and is reduced to 0700; one with 0700 is left alone.
    if (created.permissions() & ~(kOwnerOnly | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser)) {
        if (!QFile::setPermissions(folder, kOwnerOnly)) {
            logStyleWarning(QStringLiteral("cannot make %1 private").arg(folder));
            return false;
        }
    }
    return true;
}

// QSaveFile writes to a temporary file and puts it in place only on commit(), so a reader never
// meets half a PNG. If encoding fails, commit() is skipped and an earlier file survives.
bool savePng(const QImage& image, const QString& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        logStyleWarning(QStringLiteral("cannot write %1").arg(path));
        return false;
    }
    return true;
}

} // namespace

// Prepares the folder before anything is written into it. The output paths may be null and are set
// only after both files are saved, so on failure the caller's strings are unchanged, although the
// closed arrow may already be on disk. The names are fixed, so each successful run replaces the
// previous arrows.
bool writeBranchArrows(const QString& folder, double ratio, QString* closedPath, QString* openPath)
{
    if (!preparePrivateFolder(folder))
        return false;
    const QString closed = folder + QStringLiteral("/zerova_branch_closed.png");
    const QString open = folder + QStringLiteral("/zerova_branch_open.png");
    const QImage closedImage = branchArrowImage(false, ratio);
    const QImage openImage = branchArrowImage(true, ratio);
    if (closedImage.isNull() || openImage.isNull() || !savePng(closedImage, closed)
        || !savePng(openImage, open))
        return false;
    if (closedPath)
        *closedPath = closed;
    if (openPath)
        *openPath = open;
    return true;
}

// Halves red, green and blue and keeps alpha: (200, 101, 50) at alpha 128 becomes (100, 50, 25) at
// alpha 128. The conversion gives 32-bit pixels that are not premultiplied, which the QRgb cast
// and the colour arithmetic need. scanLine() detaches shared data, so the source stays unchanged;
// a null image passes through as null.
QImage darkenedImage(const QImage& source)
{
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            if (qAlpha(pixel) != 0)
                line[x] = qRgba(qRed(pixel) >> 1, qGreen(pixel) >> 1, qBlue(pixel) >> 1, qAlpha(pixel));
        }
    }
    return image;
}

} // namespace detail

QString branchIndicatorStyle()
{
    static QMutex cacheMutex;
    static QString cachedSheet;

    // The lock is held through drawing and writing, so threads asking at the same time do not
    // write the files twice. An empty cachedSheet means not built yet; once filled it lasts for
    // the process, and a later change of screen ratio does not redraw the arrows.
    QMutexLocker lock(&cacheMutex);
    if (!cachedSheet.isEmpty())
        return cachedSheet;
    // Without an application object the plain sheet is returned and not cached, so a call made
    // after start-up can still produce the arrows.
    if (!QCoreApplication::instance())
        return detail::branchSheet();

    // The arrows go to a private per-user folder: fixed names in the shared temporary folder
    // could be planted or redirected by another user.
    const double ratio = detail::primaryScreenRatio().value_or(1.0);
    QString closedPath;
    QString openPath;
    if (!detail::writeBranchArrows(detail::branchArrowFolder(), ratio, &closedPath, &openPath))
        return detail::branchSheet();   // not cached: a later call tries again
    cachedSheet = detail::branchSheet(closedPath, openPath);
    return cachedSheet;
}

// ---- icons and sizes ------------------------------------------------------------------------

QIcon createDisabledIcon(const QString& imagePath)
{
    // QPixmap needs a GUI application. The cast gives null both for a console application and for
    // none at all, and the caller then gets an empty icon, as it does below for an image that
    // cannot be loaded.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QIcon();
    const QPixmap pixmap(imagePath);
    if (pixmap.isNull())
        return QIcon();
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    // Supplying a disabled pixmap makes Qt use this darkened copy instead of generating its own
    // greyed one.
    icon.addPixmap(QPixmap::fromImage(detail::darkenedImage(pixmap.toImage())), QIcon::Disabled,
                   QIcon::Off);
    return icon;
}

// Reads the primary screen width on every call, so sizes computed before and after a screen change
// can differ; a sheet that was already built keeps its old numbers.
int getScaledSize(int size, int minimum)
{
    return detail::scaledSizeForWidth(size, minimum, detail::primaryScreenWidth());
}

} // namespace GlobalStyles
