/*
 * Supplies neutral defaults for a view container (four views, no volume, sizes ignored) and
 * forwards the two Slot methods to virtual handlers, so a subclass's override runs.
 */
#include "view3d/MainViewBase.h"

MainViewBase::MainViewBase(QWidget* parent) : QWidget(parent) {}

MainViewBase::~MainViewBase() = default;

int MainViewBase::GetViewNum() const { return 4; }
void MainViewBase::SetViewSize(int, const ShowArea&) {}
const ShowArea& MainViewBase::GetViewSize(int) const { return emptyArea(); }
void MainViewBase::ResizeView() {}
DBVolume* MainViewBase::GetDBVolume() const { return nullptr; }
void MainViewBase::SetDBVolume(DBVolume*) {}

void MainViewBase::SlotViewDoubleClicked() { LeftMouseDoubleClicked(); }
void MainViewBase::SlotWindowWiCcChanged(int Wi, int Cc) { WindowWiCcChanged(Wi, Cc); }

const ShowArea& MainViewBase::emptyArea()
{
    // Static because callers receive a reference, which must outlive this call.
    static const ShowArea empty;
    return empty;
}
