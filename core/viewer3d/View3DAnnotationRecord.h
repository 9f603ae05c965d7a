// View3DAnnotationRecord: a placed 3D annotation as a view bookmark stores it.
//
// The record holds the kind's class name (a name of View3DAnnotationFactory) and the values that
// kind keeps. Each kind lists the values it keeps in their stored order
// (View3DAnnotationBase::RecordFields) and turns its figure into a record and back (WriteRecord,
// ReadRecord); the bookmark stores and reads the values and checks them, knowing no kind. Points
// are kept in the coordinates the annotation keeps them in, label anchors and region centres as
// fractions of the view's width and height.
#pragma once

#include <QList>
#include <QString>

#include <array>
#include <vector>

struct View3DAnnotationRecord
{
    // The values a kind may keep.
    enum class Field { First, Second, Third, Label, Centre, Text, Texts, Outline };

    QString kind;
    std::array<double, 3> first{}, second{}, third{};
    std::array<double, 2> label{}, centre{};
    QString text;
    QList<QString> texts;
    std::vector<std::array<double, 3>> outline;

    // A point or a pair of the figure; zeros for a null pointer.
    static std::array<double, 3> point(const double* p)
    {
        return p ? std::array<double, 3>{p[0], p[1], p[2]} : std::array<double, 3>{};
    }
    static std::array<double, 2> pair(const double* p)
    {
        return p ? std::array<double, 2>{p[0], p[1]} : std::array<double, 2>{};
    }
};
