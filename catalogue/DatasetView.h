#pragma once
// What the catalogue hands a newly chosen dataset to: a component that shows the dataset and
// swaps it when the user picks another (marker mode's visualizer, one under each anchor). The
// catalogue finds them under its anchors by this interface alone, so it needs no mode's
// headers.
//
// Thread: frame thread only.
#include "platform/core/Handle.h"

namespace flowlens {

class SceneObject;

class DatasetView {
public:
    virtual ~DatasetView() = default;
    // Shows the dataset template `obj` instead of the current one (nothing for an empty handle).
    virtual void ChangeObject(Handle<SceneObject> obj) = 0;
};

} // namespace flowlens
