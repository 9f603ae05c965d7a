/*
 * Spreads a change made in one view container to the others that are registered. Registering
 * connects a container's change signals to the handlers here; a handler checks its switch, finds
 * the reporting container through sender() and hands a small setter call to propagate(), which
 * runs it on the rest. Signals raised by those setters meet the m_propagating flag and are
 * dropped. Paging also tests each target and converts the slice index. Containers are held as raw
 * pointers, so they have to be unregistered while they still exist.
 */
#include "MultiSeriesLinkage.h"

#include "SeriesViewContainer.h"
#include "Viewer2DLog.h"

#include <QSize>

#include <algorithm>

using Viewer2DLog::onOff;
using Viewer2DLog::write;

namespace {

QString address(const void* object)
{
    return QStringLiteral("0x") + QString::number(reinterpret_cast<quintptr>(object), 16);
}

} // namespace

MultiSeriesLinkage::MultiSeriesLinkage(QObject* parent) : QObject(parent) {}

MultiSeriesLinkage::~MultiSeriesLinkage()
{
    clearContainers();
}

// Connecting and disconnecting both walk this one list, so a signal added here is also released on
// unregistering.
template <typename Op> void MultiSeriesLinkage::forEachConnection(SeriesViewContainer* c, Op op)
{
    if (!c)
        return;
    op(c, &SeriesViewContainer::sliceChanged, this, &MultiSeriesLinkage::onSliceChanged);
    op(c, &SeriesViewContainer::zoomChanged, this, &MultiSeriesLinkage::onZoomChanged);
    op(c, &SeriesViewContainer::panChanged, this, &MultiSeriesLinkage::onPanChanged);
    op(c, &SeriesViewContainer::windowLevelChanged, this, &MultiSeriesLinkage::onWindowLevelChanged);
    op(c, &SeriesViewContainer::filterKernelChanged, this, &MultiSeriesLinkage::onFilterKernelChanged);
    op(c, &SeriesViewContainer::colorLUTChanged, this, &MultiSeriesLinkage::onColorLUTChanged);
}

void MultiSeriesLinkage::connectContainerSignals(SeriesViewContainer* c)
{
    // The lambda is generic because each signal and slot pair has its own pointer types.
    forEachConnection(c, [](auto... args) { QObject::connect(args...); });
}

void MultiSeriesLinkage::disconnectContainerSignals(SeriesViewContainer* c)
{
    forEachConnection(c, [](auto... args) { QObject::disconnect(args...); });
}

void MultiSeriesLinkage::registerContainer(SeriesViewContainer* container)
{
    // A second registration would connect the signals again, and each change would then be
    // delivered twice.
    if (!container || m_containers.contains(container))
        return;
    m_containers.append(container);
    connectContainerSignals(container);
    write(LogManager::Info, QStringLiteral("[MultiSeriesLinkage] 注册容器: %1, 总数: %2")
                                .arg(address(container))
                                .arg(m_containers.size()));
}

void MultiSeriesLinkage::unregisterContainer(SeriesViewContainer* container)
{
    if (!container)
        return;
    // For a container that was not registered, the disconnect and the removal find nothing, and
    // only the log line results.
    disconnectContainerSignals(container);
    m_containers.removeAll(container);
    if (m_sourceContainer == container)
        m_sourceContainer = nullptr;
    write(LogManager::Info, QStringLiteral("[MultiSeriesLinkage] 注销容器: %1, 剩余: %2")
                                .arg(address(container))
                                .arg(m_containers.size()));
}

void MultiSeriesLinkage::clearContainers()
{
    // std::as_const keeps the range loop from detaching the implicitly shared list.
    for (SeriesViewContainer* container : std::as_const(m_containers))
        disconnectContainerSignals(container);
    m_containers.clear();
    m_sourceContainer = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Switches

void MultiSeriesLinkage::setSwitch(bool LinkageSettings::*field, bool on)
{
    // Setting a switch to the value it already has emits nothing, so listeners that write the same
    // value back cause no loop.
    if (m_linkageSettings.*field == on)
        return;
    m_linkageSettings.*field = on;
    Q_EMIT linkageSettingsChanged(m_linkageSettings);
}

void MultiSeriesLinkage::setSyncPage(bool on) { setSwitch(&LinkageSettings::syncPage, on); }
void MultiSeriesLinkage::setSyncZoom(bool on) { setSwitch(&LinkageSettings::syncZoom, on); }
void MultiSeriesLinkage::setSyncPan(bool on) { setSwitch(&LinkageSettings::syncPan, on); }
void MultiSeriesLinkage::setSyncWindowLevel(bool on) { setSwitch(&LinkageSettings::syncWindowLevel, on); }
void MultiSeriesLinkage::setSyncFilter(bool on) { setSwitch(&LinkageSettings::syncFilter, on); }
void MultiSeriesLinkage::setSyncColorLUT(bool on) { setSwitch(&LinkageSettings::syncColorLUT, on); }

void MultiSeriesLinkage::setLinkageSettings(const LinkageSettings& s)
{
    const LinkageSettings& c = m_linkageSettings;
    // Filter and colour-table switches alone are taken by their own setters only.
    if (s.syncPage == c.syncPage && s.syncZoom == c.syncZoom && s.syncPan == c.syncPan &&
        s.syncWindowLevel == c.syncWindowLevel)
        return;
    // The whole struct is taken, so once one of the four compared switches differs, the filter and
    // colour-table switches change along with it.
    m_linkageSettings = s;
    Q_EMIT linkageSettingsChanged(m_linkageSettings);
    write(LogManager::Info, QStringLiteral("[MultiSeriesLinkage] 联动设置更新: Page=%1, Zoom=%2, Pan=%3, WL=%4")
                                .arg(onOff(s.syncPage), onOff(s.syncZoom), onOff(s.syncPan),
                                     onOff(s.syncWindowLevel)));
}

// ---------------------------------------------------------------------------------------------
// Passing changes on

template <typename Apply> void MultiSeriesLinkage::propagate(Apply apply)
{
    // sender() is set only while a slot runs because of a signal; a handler called directly gets
    // null here and passes nothing on.
    auto* source = qobject_cast<SeriesViewContainer*>(sender());
    if (!source)
        return;
    m_sourceContainer = source;
    // Must be set before the first setter runs. On one thread the default connections are direct,
    // so a target's signals arrive inside apply() while the flag is still up; queued ones would
    // arrive after it is cleared and start a new pass.
    m_propagating = true;
    // A copy: a setter applied below may lead to a container leaving the linkage.
    const QList<SeriesViewContainer*> targets = m_containers;
    for (SeriesViewContainer* target : targets) {
        // The live list is asked again before each call, so a container unregistered by an earlier
        // setter is skipped without being dereferenced. One registered during the pass is not in
        // the copy and is left out.
        if (target != source && m_containers.contains(target))
            apply(target);
    }
    m_propagating = false;
    m_sourceContainer = nullptr;
}

void MultiSeriesLinkage::onZoomChanged(double zoom)
{
    if (m_propagating || !m_linkageSettings.syncZoom)
        return;
    propagate([zoom](SeriesViewContainer* t) { t->setZoom(zoom); });
}

void MultiSeriesLinkage::onPanChanged(int offsetX, int offsetY)
{
    if (m_propagating || !m_linkageSettings.syncPan)
        return;
    propagate([=](SeriesViewContainer* t) { t->setOffset(offsetX, offsetY); });
}

void MultiSeriesLinkage::onWindowLevelChanged(int windowWidth, int windowCenter)
{
    if (m_propagating || !m_linkageSettings.syncWindowLevel)
        return;
    propagate([=](SeriesViewContainer* t) { t->setWindowWidthCenter(windowWidth, windowCenter); });
}

void MultiSeriesLinkage::onFilterKernelChanged(ImageFilterKernel::FilterType type)
{
    if (m_propagating || !m_linkageSettings.syncFilter)
        return;
    // Filter changes need the source's own isSyncZoomAndCenter() as well as the switch; the
    // targets are not asked.
    auto* source = qobject_cast<SeriesViewContainer*>(sender());
    if (!source || !source->isSyncZoomAndCenter())
        return;
    propagate([type](SeriesViewContainer* t) { t->setFilterKernel(type, false); });
}

void MultiSeriesLinkage::onColorLUTChanged(ColorLUT::LUTType type)
{
    if (m_propagating || !m_linkageSettings.syncColorLUT)
        return;
    // The same condition on the source as for filter changes.
    auto* source = qobject_cast<SeriesViewContainer*>(sender());
    if (!source || !source->isSyncZoomAndCenter())
        return;
    propagate([type](SeriesViewContainer* t) { t->setColorLUT(type, false); });
}

bool MultiSeriesLinkage::pageTargetFits(SeriesViewContainer* target, int n, const QSize& sourceSize) const
{
    const int m = target->getTotalSlices();
    // Leaving here keeps the division below from seeing zero. This refusal is the one that is not
    // logged.
    if (m == 0)
        return false;
    // Both limits are included: 100 source slices fit targets of 50 (ratio 2.0) to 200 (ratio
    // 0.5). A target of 201 is refused, although its ratio of 0.4975 is logged as 0.50.
    const double ratio = double(n) / double(m);
    if (ratio < 0.5 || ratio > 2.0) {
        write(LogManager::Info,
              QStringLiteral("[MultiSeriesLinkage] 跳过翻页联动：图像数量比例不合适 (源=%1, 目标=%2, 比例=%3)")
                  .arg(n)
                  .arg(m)
                  .arg(QString::number(ratio, 'f', 2)));
        return false;
    }
    if (!target->hasConsistentResolution()) {
        write(LogManager::Info, QStringLiteral("[MultiSeriesLinkage] 跳过翻页联动：目标序列内图像分辨率不一致"));
        return false;
    }
    const QSize targetSize = target->getImageResolution();
    // The caller has already ruled out a zero source size, so such a target would fail the
    // comparison below too; testing it first gives the log the more exact reason.
    if (targetSize.width() == 0 || targetSize.height() == 0) {
        write(LogManager::Info, QStringLiteral("[MultiSeriesLinkage] 跳过翻页联动：目标分辨率无效"));
        return false;
    }
    if (targetSize != sourceSize) {
        write(LogManager::Info,
              QStringLiteral("[MultiSeriesLinkage] 跳过翻页联动：两序列分辨率不一致 (源=%1x%2, 目标=%3x%4)")
                  .arg(sourceSize.width())
                  .arg(sourceSize.height())
                  .arg(targetSize.width())
                  .arg(targetSize.height()));
        return false;
    }
    return true;
}

void MultiSeriesLinkage::onSliceChanged(int sliceIndex, int totalSlices)
{
    // totalSlices is the divisor in the mapping below, so zero must not get past this point.
    if (m_propagating || !m_linkageSettings.syncPage || totalSlices <= 0 || sliceIndex < 0)
        return;
    auto* source = qobject_cast<SeriesViewContainer*>(sender());
    if (!source)
        return;
    // The source is checked once before the pass; the checks on each target are in
    // pageTargetFits().
    if (!source->hasConsistentResolution()) {
        write(LogManager::Info, QStringLiteral("[MultiSeriesLinkage] 跳过翻页联动：源序列内图像分辨率不一致"));
        return;
    }
    const QSize sourceSize = source->getImageResolution();
    if (sourceSize.width() == 0 || sourceSize.height() == 0)
        return;
    const int n = totalSlices;
    propagate([&](SeriesViewContainer* target) {
        if (!pageTargetFits(target, n, sourceSize))
            return;
        const int m = target->getTotalSlices();
        // Slice 30 of 100 goes to 30 * 60 / 100 = 18 in a series of 60. Division rounds down, so
        // going from 50 slices to 100, the last index 49 gives 98, not 99. The product is taken in
        // 64 bits so that it cannot overflow int.
        const qint64 mapped = qint64(sliceIndex) * m / n;
        // pageTargetFits() lets only m >= 1 through, so the clamp bounds are in order. The upper
        // bound matters only if the reported index is not below the reported total.
        target->setShowSlicerNum(int(std::clamp<qint64>(mapped, 0, m - 1)));
    });
}
