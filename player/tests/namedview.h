// A named view of a layout with its cameras in the first positions.
#pragma once

#include <memory>
#include <vector>

#include "model/uri.h"
#include "view/tnxview.h"

inline std::unique_ptr<CTNXView> NamedView(int layout, const QString& name, const std::vector<CameraId>& cameras)
{
    auto view = std::make_unique<CTNXView>(layout);
    view->SetName(name);
    for (std::size_t i = 0; i < cameras.size(); ++i)
        view->SetCamera(static_cast<int>(i) + 1, cameras[i]);
    return view;
}
