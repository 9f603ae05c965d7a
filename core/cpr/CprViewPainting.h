// Painting shared by the CPR subsystem's views until they draw a reformation: the dark view
// background, the view's title in the upper left corner and its active frame.
#pragma once

class QWidget;
class QString;

namespace CprViewPainting {

void paintPlaceholder(QWidget* view, const QString& title, bool showTitle, bool active, bool hasVolume);

} // namespace CprViewPainting
