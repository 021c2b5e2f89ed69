// The tile as the VCA objects see it (ISDKCameoInfo).
#include "player/cameowindow.h"

const CameraId& CTNXCameoWindow::GetCameraId()
{
    return m_requestedCamera;
}

bool CTNXCameoWindow::HasValidCamera()
{
    return m_requestedCamera.IsValid();
}

UINT CTNXCameoWindow::GetCameoNumber()
{
    return m_number;
}

int CTNXCameoWindow::GetViewType()
{
    return m_viewKind;
}

int CTNXCameoWindow::GetVcaState()
{
    return m_vcaState;
}

void CTNXCameoWindow::OnVcaStateChanged(LONG state)
{
    // State 2 is kept and any other value becomes 1, so 0 is stored as 1. It is stored before the
    // observers are told, who receive only the tile's number.
    m_vcaState = state == 2 ? 2 : 1;
    Notify([&](ISDKCameoEvents* o) { o->OnCameoVcaStateChanged(m_number); });
}
