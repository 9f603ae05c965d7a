// Qt's own Chinese texts (the buttons of message boxes, the file and folder choosers, the
// context menus of text fields) for the programs of the suite.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

class QTranslator;

namespace QtTranslations {

// Loads the translation file `name` (e.g. "qtbase_zh_CN") into `translator` from the first of
// Qt's translations folder, "translations" beside the program and "../Resources/translations"
// that holds it, and installs it in the application. False when no folder holds it (Qt's
// English texts stay).
ZEROVACORE_EXPORT bool install(QTranslator& translator, const QString& name);

} // namespace QtTranslations
