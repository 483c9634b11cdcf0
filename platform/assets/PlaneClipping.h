#pragma once
// Cuts the model it sits on along a plane: fragments of the renderers at or below its object on
// the side the plane object's up direction points to are discarded, while the plane object is
// active in hierarchy. Without a plane nothing is cut.
#include "platform/engine/Component.h"
#include "platform/engine/SceneObject.h"

namespace flowlens {

class PlaneClipping : public ComponentOf<PlaneClipping> {
public:
    Handle<SceneObject> plane;

    template <class Visit> void visitReferences(Visit&& visit) { visit(plane); }

    // Whether the cut applies now; when it does, `point` and `normal` give the plane in world
    // space.
    bool activePlane(Vec3& point, Vec3& normal) const {
        SceneObject* p = plane.get();
        if (!p || !p->activeInHierarchy()) {
            return false;
        }
        point = p->transform().position();
        normal = p->transform().up();
        return true;
    }
};

} // namespace flowlens
