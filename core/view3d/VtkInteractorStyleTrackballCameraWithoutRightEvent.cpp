/*
 * Keeps a flag in step with left-button events before handing them to VTK's trackball style, and
 * swallows the right-button ones.
 */
#include "VtkInteractorStyleTrackballCameraWithoutRightEvent.h"

#include <vtkObjectFactory.h>

vtkStandardNewMacro(VtkInteractorStyleTrackballCameraWithoutRightEvent);

void VtkInteractorStyleTrackballCameraWithoutRightEvent::PrintSelf(ostream& os, vtkIndent indent)
{
    Superclass::PrintSelf(os, indent);
    os << indent << "LeftButtonActuallyPressed: " << (LeftButtonActuallyPressed ? "true" : "false") << "\n";
}

void VtkInteractorStyleTrackballCameraWithoutRightEvent::OnLeftButtonDown()
{
    LeftButtonActuallyPressed = true;
    Superclass::OnLeftButtonDown();
}

void VtkInteractorStyleTrackballCameraWithoutRightEvent::OnLeftButtonUp()
{
    LeftButtonActuallyPressed = false;
    Superclass::OnLeftButtonUp();
}

// The superclass is deliberately not called: its handler would start the right-button dolly. The
// release handler is empty to match, since no such motion was begun.
void VtkInteractorStyleTrackballCameraWithoutRightEvent::OnRightButtonDown() {}

void VtkInteractorStyleTrackballCameraWithoutRightEvent::OnRightButtonUp() {}
