#pragma once
// The platform's error hierarchy.
//
// Components meet platform failures as these exceptions. Nothing in the system's components
// catches them: the engine catches them at the boundary of the start hook, per-frame hook, UI
// handler or frame task that raised them, writes their text to the log as a plain line and goes
// on with the next one (see Engine).
#include <stdexcept>
#include <string>

namespace flowlens {

class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An index outside the valid range of a list, child index, string position, ...
class IndexError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// A text that does not have the form that was asked for (a number with a unit, ...).
class FormatError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// An empty handle, or a handle whose target has been destroyed, was dereferenced.
class NullReferenceError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// A component, scene object, scene or asset that was asked for does not exist.
class MissingObjectError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// A call made where it is not allowed (a call reserved for outside the frame, made inside one).
// The text says what to call instead.
class InvalidOperationError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

} // namespace flowlens
