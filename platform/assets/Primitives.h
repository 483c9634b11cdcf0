#pragma once
// The engine's primitives: a sphere of diameter 1 and a plane of 1 × 1 in its x/z plane (normal
// +y), both centred on their object's origin, drawn with the default material (opaque white).
// Their meshes and the default material are built-in assets of the engine, shared by all.
#include "platform/engine/Scene.h"

namespace flowlens {

class Material;
class Mesh;

enum class PrimitiveType { Sphere, Plane };

// A new root object of `scene` named "Sphere" or "Plane" with a MeshRenderer.
SceneObject& createPrimitive(Scene& scene, PrimitiveType type);
// The same, as a template of the scene (for authored templates such as a point marker).
SceneObject& createPrimitiveTemplate(Scene& scene, PrimitiveType type, std::string name);

Mesh& primitiveMesh(Engine& engine, PrimitiveType type);
Material& defaultMaterial(Engine& engine);

} // namespace flowlens
