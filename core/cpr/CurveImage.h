// The plain records of curved planar reformation.
//
// Point3D: a patient-space position in millimetres; a vessel centre line is a QList of them,
// first point to last.
//
// CurveImage: an image generated along a centre line (CPRAlgorithm): signed 16-bit pixels,
// the patient position each pixel was sampled at (three floats per pixel, same order), the
// column at which the centre line crosses each row, and the two spacings. The image owns both
// arrays and cannot be copied (two images would free them twice). The fields are public: the
// generators fill them, the views read them.
//
// VesselLine and VesselNode: exported records of vessel trees; a node owns its children.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QString>

#include <cstdint>

struct ZEROVACORE_EXPORT Point3D
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    // Distance of this point from the straight line through a and b; 0 when a == b.
    double distLine(Point3D a, Point3D b) const;
};

class ZEROVACORE_EXPORT CurveImage
{
public:
    CurveImage() = default;
    ~CurveImage();
    CurveImage(const CurveImage&) = delete;
    CurveImage& operator=(const CurveImage&) = delete;

    // Takes over `pixels` (width × height values from new[]) and frees the array held before.
    void SetGrayHuImageBits(short* pixels, int width, int height);
    // Takes over `positions` (width × height × 3 floats from new[], same size as the pixels).
    void SetImagePos(float* positions);

    // Pixel (column, row); -1024 outside the image.
    short GetPt(int column, int row) const;
    // Sampling position of pixel (column, row); (0, 0, 0) without positions; the most negative
    // finite double in all three coordinates outside the image.
    Point3D GetPtPos(int column, int row) const;
    // Centre column of the row; -1 outside the image or beyond the recorded centres.
    int GetCenter(int row) const;

    short* pixels = nullptr;   // owned; column + row × width
    float* positions = nullptr; // owned; 3 × (column + row × width)
    double columnSpacing = -1.0;
    double rowSpacing = -1.0;
    int width = -1;
    int height = -1;
    QList<int> centres;
};

class ZEROVACORE_EXPORT VesselLine
{
public:
    VesselLine() = default;
    ~VesselLine();

    QList<Point3D> points;
    QString name;
    std::int64_t reserved = 0;
};

class ZEROVACORE_EXPORT VesselNode
{
public:
    VesselNode() = default;
    // Deletes every child (each deleting its own children).
    ~VesselNode();
    VesselNode(const VesselNode&) = delete;
    VesselNode& operator=(const VesselNode&) = delete;

    QList<Point3D> points;
    std::int64_t reserved = 0;
    QList<VesselNode*> children; // owned
    std::int64_t reservedSecond = 0;
    int reservedIndex = -1;
};
