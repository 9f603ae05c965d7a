// GlobalStyles: the one dark look of the core library's windows.
//
// Named colours, functions returning Qt style sheets built from them (built anew at every
// call, except branchIndicatorStyle, which is built once per process), one icon function and
// size scaling by the primary screen (getScaledSize and ScaleManager). Meant for the GUI thread.
#pragma once

#include "ScaleManager.h"
#include "ZerovaCoreExport.h"

#include <QIcon>
#include <QString>

namespace GlobalStyles {

ZEROVACORE_EXPORT extern const QString COLOR_BG_DARK;          // "#1E2132"
ZEROVACORE_EXPORT extern const QString COLOR_BG_SIDEBAR;       // "#2C2F43"
ZEROVACORE_EXPORT extern const QString COLOR_BG_PANEL;         // "#252839"
ZEROVACORE_EXPORT extern const QString COLOR_BG_INPUT;         // "#3D4159"
ZEROVACORE_EXPORT extern const QString COLOR_TABLE_BG;         // "#F5F6FA"
ZEROVACORE_EXPORT extern const QString COLOR_TABLE_ALT;        // "#EBEDF5"
ZEROVACORE_EXPORT extern const QString COLOR_TABLE_HEADER;     // "#E8EBF2"
ZEROVACORE_EXPORT extern const QString COLOR_TABLE_SELECTED;   // "#C5DCF5"
ZEROVACORE_EXPORT extern const QString COLOR_TABLE_HOVER;      // "#E8F0FC"
ZEROVACORE_EXPORT extern const QString COLOR_TABLE_GRID;       // "#E0E3EB"
ZEROVACORE_EXPORT extern const QString COLOR_TEXT_WHITE;       // "white"
ZEROVACORE_EXPORT extern const QString COLOR_TEXT_DARK;        // "#333333"
ZEROVACORE_EXPORT extern const QString COLOR_TEXT_GRAY;        // "#666666"
ZEROVACORE_EXPORT extern const QString COLOR_TEXT_LIGHT;       // "#8899AA"
ZEROVACORE_EXPORT extern const QString COLOR_TEXT_MUTED;       // "#AABBCC"
ZEROVACORE_EXPORT extern const QString COLOR_ACCENT_BLUE;      // "#4A90D9"
ZEROVACORE_EXPORT extern const QString COLOR_ACCENT_HOVER;     // "#5AA0E9"
ZEROVACORE_EXPORT extern const QString COLOR_ACCENT_PRESSED;   // "#3A80C9"
ZEROVACORE_EXPORT extern const QString COLOR_BORDER_DARK;      // "#3D4159" (same as BG_INPUT)
ZEROVACORE_EXPORT extern const QString COLOR_BORDER_LIGHT;     // "#4A4F6A"

ZEROVACORE_EXPORT QString messageBoxStyle();
ZEROVACORE_EXPORT QString blueButtonStyle();
ZEROVACORE_EXPORT QString darkButtonStyle();
ZEROVACORE_EXPORT QString smallButtonStyle();
ZEROVACORE_EXPORT QString smallDarkButtonStyle();
ZEROVACORE_EXPORT QString labelStyle();
ZEROVACORE_EXPORT QString dialogStyle();
ZEROVACORE_EXPORT QString menuStyle();
ZEROVACORE_EXPORT QString sliderStyle();
ZEROVACORE_EXPORT QString groupBoxStyle();
ZEROVACORE_EXPORT QString progressBarStyle();
ZEROVACORE_EXPORT QString tableStyle();
// For the library's non-native file dialogs: covers the whole dialog.
ZEROVACORE_EXPORT QString fileDialogStyle();

// Tree branch arrows for QTreeWidget. The first call made while an application exists draws
// the two arrows for the primary screen's pixel ratio into a private cache folder and keeps
// the sheet; later calls return that same text and never redraw. Without an application (or
// when the arrows cannot be written) the sheet only switches the branch decoration off.
ZEROVACORE_EXPORT QString branchIndicatorStyle();

// The image at `imagePath` for the normal mode and a darkened copy for the disabled mode; an
// empty icon without an application or when the file does not load.
ZEROVACORE_EXPORT QIcon createDisabledIcon(const QString& imagePath);

// size x the screen's adaptive scale, rounded half away from zero, then raised to `minimum`
// when that is positive and larger.
ZEROVACORE_EXPORT int getScaledSize(int size, int minimum);

} // namespace GlobalStyles
