#pragma once
// How much the dataset catalogue accepts from the dataset directory's server, and for how long
// a blocking request may hold up the frame. Settings of the scene (the program's command line may
// change them); the defaults suit a directory of a few thousand datasets on a slow mobile link.
//
// Thread: a plain value.
#include <cstdint>

namespace flowlens {

struct CatalogueLimits {
    // The directory's index page: at most this many bytes, and this long in total. The listing
    // blocks the frame, so its time limit is the longest the screen can stand still for it.
    std::uint64_t listingBytes = std::uint64_t(64) << 20;
    double listingSeconds = 20;
    // The size query before a prompt (a HEAD request, which also blocks the frame).
    double sizeQuerySeconds = 10;
    // A dataset description, into memory or into the local store.
    std::uint64_t descriptionBytes = std::uint64_t(1) << 20;
    // The longest a bundle's or a description's transfer may take, in seconds; 0: no limit.
    // These transfers do not block the frame, and a healthy one of a large bundle over a slow
    // link takes long: the Http service's stall rule ends one that stops or drips, and the
    // caps bound what it can send.
    double downloadSeconds = 0;
    // A bundle viewed once is kept in memory; 0 leaves the Http service's memory cap (half the
    // available memory, at most 2 GiB).
    std::uint64_t viewOnceBundleBytes = 0;
    // A bundle saved into the local store; 0: no cap but the disk's.
    std::uint64_t storedBundleBytes = 0;
    // The description written to the log is cut after this many bytes, with a note of the rest.
    std::uint64_t loggedDescriptionBytes = 4096;
};

} // namespace flowlens
