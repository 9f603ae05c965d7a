// VtkInteractorStyleTrackballCameraWithoutRightEvent: the 3D view's camera interaction.
//
// VTK's trackball camera (left rotate, middle pan, wheel dolly) except that the right button
// does nothing (it belongs to the view's transfer-function drag and its context menu), and
// that it remembers whether the left button is actually held.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <vtkInteractorStyleTrackballCamera.h>

class ZEROVACORE_EXPORT VtkInteractorStyleTrackballCameraWithoutRightEvent
    : public vtkInteractorStyleTrackballCamera
{
public:
    static VtkInteractorStyleTrackballCameraWithoutRightEvent* New();
    vtkTypeMacro(VtkInteractorStyleTrackballCameraWithoutRightEvent, vtkInteractorStyleTrackballCamera);
    void PrintSelf(ostream& os, vtkIndent indent) override;

    void OnLeftButtonDown() override;
    void OnLeftButtonUp() override;
    void OnRightButtonDown() override;
    void OnRightButtonUp() override;

    bool IsLeftButtonActuallyPressed() const { return LeftButtonActuallyPressed; }

protected:
    VtkInteractorStyleTrackballCameraWithoutRightEvent() = default;
    ~VtkInteractorStyleTrackballCameraWithoutRightEvent() override = default;

private:
    VtkInteractorStyleTrackballCameraWithoutRightEvent(const VtkInteractorStyleTrackballCameraWithoutRightEvent&) =
        delete;
    void operator=(const VtkInteractorStyleTrackballCameraWithoutRightEvent&) = delete;

    bool LeftButtonActuallyPressed = false;
};
