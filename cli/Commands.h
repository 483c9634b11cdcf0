#pragma once
// The flowlens commands, each a function of its parsed options returning the exit code.
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace flowlens::cli {

struct PackCommand {
    std::vector<std::string> inputs;
    std::string name;
    std::string output = ".";
    std::string colorMap;
    std::string preset;
    std::vector<std::string> scalars; // the first colours; all are stored when there are two
    bool allFields = false;
    int fieldBits = 8;
    std::string region;
    bool list = false;        // print the inputs' steps and arrays instead of packing
    std::vector<float> range; // empty, or low and high
    std::vector<float> color; // empty, or red, green and blue
    float fit = 0.0f;         // 0: as the input is
    bool noCompress = false;
    float stepSeconds = 0.1f;
    float pointSize = 0.01f;
    float plyScale = 1.0f;
    std::vector<std::string> units; // by place of the scalars; missing: from the input
    std::vector<float> orientation{0.0f, 0.0f, 0.0f};
};

struct SampleCommand {
    std::vector<std::string> names; // empty: every sample
    std::string output = ".";
    bool small = false;
};

int runPack(const PackCommand& command);
int runSample(const SampleCommand& command);

} // namespace flowlens::cli
