#pragma once
// DatasetFields: the quantities a dataset stores per point beside its colours, on its time-step
// container (the bundle's extras.flowlens.fields of that node): what the app offers to colour by.
// Each step's meshes hold the values (Mesh::fields(), by the same place in the list). Field 0
// is the one the bundle's colours and description show.
// Thread: frame thread once in a scene; plain data.
#include "platform/engine/Component.h"

#include <string>
#include <vector>

namespace flowlens {

struct DatasetField {
    std::string name; // as the dataset was packed with it: "p", "U:x"
    std::string unit; // "" for none
    // The least and the greatest value over every step.
    float low = 0.0f;
    float high = 0.0f;
};

class DatasetFields : public ComponentOf<DatasetFields> {
public:
    std::vector<DatasetField> fields;
};

} // namespace flowlens
