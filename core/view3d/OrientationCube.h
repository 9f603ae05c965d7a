// The orientation cube of the 3D views: patient directions on its faces (L/R on x, P/A on y,
// S/I on z), white letters on a dark teal cube.
#pragma once

#include <vtkSmartPointer.h>

class vtkAnnotatedCubeActor;

vtkSmartPointer<vtkAnnotatedCubeActor> makeOrientationCube();
