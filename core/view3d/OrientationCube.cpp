/*
 * Builds the labelled cube actor, with its letters set for patient axes that grow toward left (x),
 * posterior (y) and superior (z); a volume with other axes would be labelled wrongly. The caller
 * places the actor in a view.
 */
#include "OrientationCube.h"

#include <vtkAnnotatedCubeActor.h>
#include <vtkProperty.h>

vtkSmartPointer<vtkAnnotatedCubeActor> makeOrientationCube()
{
    auto cube = vtkSmartPointer<vtkAnnotatedCubeActor>::New();
    cube->SetFaceTextScale(0.6);
    cube->SetXPlusFaceText("L");
    cube->SetXMinusFaceText("R");
    cube->SetYPlusFaceText("P");
    cube->SetYMinusFaceText("A");
    cube->SetZPlusFaceText("S");
    cube->SetZMinusFaceText("I");
    cube->GetCubeProperty()->SetColor(0.1, 0.3, 0.4);
    for (vtkProperty* face : {cube->GetXPlusFaceProperty(), cube->GetXMinusFaceProperty(),
                              cube->GetYPlusFaceProperty(), cube->GetYMinusFaceProperty(),
                              cube->GetZPlusFaceProperty(), cube->GetZMinusFaceProperty()})
        face->SetColor(1, 1, 1);
    return cube;
}
