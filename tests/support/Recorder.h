#pragma once
// A component that writes its lifecycle into a shared list of events, for tests that assert the
// order of calls.
#include "platform/core/Errors.h"
#include "platform/engine/Component.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace flowlens::test {

using Events = std::vector<std::string>;

class Recorder : public ComponentOf<Recorder> {
public:
    Recorder() = default;
    Recorder(std::shared_ptr<Events> events, std::string tag)
        : events(std::move(events)), tag(std::move(tag)) {}

    std::shared_ptr<Events> events;
    std::string tag;
    std::function<void(Recorder&)> onStart;
    std::function<void(Recorder&)> onUpdate;
    bool throwInUpdate = false;

    void start() override {
        events->push_back(tag + ":start");
        if (onStart) {
            onStart(*this);
        }
    }
    void update() override {
        events->push_back(tag + ":update");
        if (throwInUpdate) {
            throw IndexError(tag + " failed on purpose");
        }
        if (onUpdate) {
            onUpdate(*this);
        }
    }
};

} // namespace flowlens::test
