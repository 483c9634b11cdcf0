#pragma once
// A component that places the shown dataset in the world (marker mode's visualizer on its
// anchor, overlap mode's visualizer between the two picked points). The viewing controls (the
// cutting plane) follow the object it names, whichever mode placed it.
//
// Thread: frame thread only.
namespace flowlens {

class SceneObject;

class DatasetPlacement {
public:
    virtual ~DatasetPlacement() = default;
    // The object the shown dataset is placed with, or nullptr while none is placed.
    virtual SceneObject* placedDataset() const = 0;
};

} // namespace flowlens
