#pragma once
// SavingRangeSource: a bundle being saved into the store, read while it arrives, so that it plays
// before the download is over.
//
// The download (one GET into a file, Http::getToFile) brings the file in order, which is the
// order of its time steps. A range the download has written already is read from its file; a
// range just ahead of it is waited for; a range far ahead (the common data at the file's end, a
// step the user jumps to) is asked for by a range request of the download's version, when the
// server answers ranges, and waited for otherwise. A download that fails fails the reads it has
// not served; a range request that finds another version sets changed().
//
// Ownership: shares the download with its owner; reads share what they need with the source.
// Thread: frame thread.
#include "platform/assets/HttpRangeSource.h"
#include "platform/services/Http.h"

#include <cstdint>
#include <memory>
#include <string>

namespace flowlens {

class SavingRangeSource final : public RangeSource {
public:
    // Data further ahead of the download than this (or than a quarter of a smaller file) is
    // asked for by a range request.
    static constexpr std::uint64_t kFarAheadBytes = std::uint64_t(8) << 20;

    // `download` has begun its body (its size and version are known); `target` is where its
    // file is once it has succeeded.
    SavingRangeSource(std::shared_ptr<HttpRequest> download, std::string target, Http& http,
                      std::string url, HttpLimits limits);
    ~SavingRangeSource() override;
    SavingRangeSource(const SavingRangeSource&) = delete;
    SavingRangeSource& operator=(const SavingRangeSource&) = delete;

    std::uint64_t size() const override { return m_size; }
    const std::string& name() const override { return m_url; }
    std::shared_ptr<RangeRead> read(std::vector<gltf::ByteRange> ranges) override;

    bool changed() const override { return m_far->changed(); }

private:
    class Read;
    struct File;

    std::shared_ptr<HttpRequest> m_download;
    std::string m_url;
    std::uint64_t m_size = 0;
    std::shared_ptr<File> m_file;
    std::shared_ptr<HttpRangeSource> m_far;
};

} // namespace flowlens
