// Style sheets shared by the input fields of the settings page and the peer dialog.
#pragma once

#include "foundation/GlobalStyles.h"

#include <QString>

namespace FieldStyles {

// A line edit, combo box or similar text field (`widget` is the class selector).
inline QString textField(const QString& widget = QStringLiteral("QLineEdit"))
{
    using namespace GlobalStyles;
    return QStringLiteral("%1 { background-color: %2; color: white; border: 1px solid %3; border-radius: 6px;"
                          " padding: 8px 12px; font-size: 13px; }"
                          "%1:focus { border: 1px solid %4; }")
        .arg(widget, COLOR_BG_PANEL, COLOR_BORDER_DARK, COLOR_ACCENT_BLUE);
}

inline QString spinBox()
{
    using namespace GlobalStyles;
    return QStringLiteral("QSpinBox { background-color: %1; color: white; border: 1px solid %2; border-radius: 6px;"
                          " padding: 6px; font-size: 13px; }"
                          "QSpinBox:focus { border: 1px solid %3; }"
                          "QSpinBox::up-button, QSpinBox::down-button { width: 16px; }")
        .arg(COLOR_BG_PANEL, COLOR_BORDER_DARK, COLOR_ACCENT_BLUE);
}

} // namespace FieldStyles
