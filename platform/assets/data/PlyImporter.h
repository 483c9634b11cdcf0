#pragma once
// PlyImporter: PLY point files (PlyReader) as pack input, one step a file. Read by the program
// itself, on any number of threads; a series' scalar range is found by a quick pass over that
// one property (PlyReader::scalarRange).
//
// Thread: stateless; safe from any thread.
#include "platform/assets/data/Importer.h"

namespace flowlens::data {

class PlyImporter final : public Importer {
public:
    static constexpr std::string_view kName = "PLY";

    std::string_view name() const override { return kName; }
    std::span<const std::string_view> extensions() const override;
    bool probe(const std::filesystem::path& input) const override;

    Result<std::vector<InputStep>> steps(const std::filesystem::path& input) const override;
    Result<std::vector<ArrayInfo>> arrays(const InputStep& step,
                                          const ImportRequest& request) const override;
    Result<StepPoints> read(const InputStep& step, const ImportRequest& request) const override;
    Result<std::string> describe(const InputStep& step,
                                 const ImportRequest& request) const override;

    bool hasQuickScalarRange() const override { return true; }
    Result<std::array<float, 2>> scalarRange(const InputStep& step,
                                             const ImportRequest& request) const override;

    Result<StepPoints> readInPieces(const InputStep& step, const ImportRequest& request,
                                    const gltf::ParallelFor& parallel,
                                    StepPoints recycled) const override;
    Result<std::array<float, 2>>
    scalarRangeInPieces(const InputStep& step, const ImportRequest& request,
                        const gltf::ParallelFor& parallel) const override;
};

} // namespace flowlens::data
