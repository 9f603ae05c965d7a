// FilmPageConfig: one film page, a range of the film's image sequence with the layout format of
// the page. The range is end-exclusive; the page holds at most the cells of its layout.
#pragma once

#include <QString>

struct FilmPageConfig {
    int pageIndex = 0;
    QString layoutFormat = QStringLiteral("STANDARD\\2,2");
    int startImageIndex = 0;
    int endImageIndex = 4;
};
