#pragma once
// One marker of the database, prepared for detection: its reference picture in gray, the
// features of that picture seen at several sizes and slants, and the tests that accept or
// refine a candidate homography.
//
// Coordinates: "reference pixels" are those of the working reference picture (OpenCV's
// convention, (0, 0) the centre of the top-left pixel). The marker's own frame is the engine's:
// the picture lies in the x/z plane with its printed side towards +y, its top edge along +z,
// its centre at the origin, in metres.
//
// Thread: immutable after construction; its const members may be called from any thread.
#include "platform/backends/vision/DetectionReport.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace flowlens {

// What the tracker is told about a marker.
struct MarkerReference {
    int databaseIndex = 0;
    // Physical width in metres (extent along the picture's x); the height follows the aspect.
    float width = 0.0f;
    // The printed picture, rows top to bottom: 8-bit gray, BGR or BGRA.
    cv::Mat image;
};

// Local features of a picture: positions and their binary descriptors (one row each).
struct FeatureSet {
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
};

class MarkerModel {
public:
    // Throws std::invalid_argument for an empty picture, one smaller than 16 pixels on a side
    // or a width that is not positive.
    explicit MarkerModel(const MarkerReference& reference);

    int databaseIndex() const { return m_index; }
    float width() const { return m_width; }
    float height() const { return m_height; }
    cv::Size referenceSize() const { return m_gray.size(); }
    const cv::Mat& referenceGray() const { return m_gray; }

    // The picture's four corners in reference pixels: top-left, top-right, bottom-right,
    // bottom-left.
    std::vector<cv::Point2f> corners() const;
    // A reference pixel's place in the marker's frame, in metres (see above).
    cv::Point3f markerPoint(cv::Point2f referencePixel) const;

    // A homography from reference pixels to `gray`'s pixels found from `query`'s features, or
    // nothing when the marker is not there. The candidate must have enough consistent matches,
    // a plausible shape and look like the reference where it lies.
    // Without a match, `closer` (when given) gets the part of the picture where the matches
    // crowd, if they do: a marker seen too small to show enough features, worth a closer look;
    // an empty rectangle otherwise. With a match, `visible` (when given) gets the part of the
    // marker (reference pixels) that looked like the reference, when some of it did not (a
    // cover, the picture's edge), and nothing when all of it did. `report` (when given) gets
    // the features, matches and inliers counted and, without a match, the check that refused.
    // With `large`, only the model's larger views are matched: `gray` is a picture halved to
    // show a marker seen larger than the model's largest view, which it is larger than its
    // smaller ones there too.
    std::optional<cv::Matx33d> detect(const FeatureSet& query, const cv::Mat& gray,
                                      cv::Rect* closer = nullptr,
                                      std::optional<cv::Rect2f>* visible = nullptr,
                                      DetectionReport* report = nullptr, bool large = false) const;

    // Whether the picture has a dark square frame that OutlineFinder can find.
    bool hasOutline() const { return m_outline.has_value(); }
    // That frame's outer corners in reference pixels (top-left, top-right, bottom-right,
    // bottom-left), when there is one.
    const std::optional<std::array<cv::Point2f, 4>>& outline() const { return m_outline; }
    // A homography from one of `quads` (OutlineFinder's) taken as the picture's frame, in the
    // turn that makes the picture look most like the reference; nothing when none does clearly
    // (by at least `minSimilarity`, and more than in any other turn).
    std::optional<cv::Matx33d> detectOutline(const std::vector<std::array<cv::Point2f, 4>>& quads,
                                             const cv::Mat& gray, double minSimilarity = 0.7) const;

    // How much the picture under `homography` looks like the reference: the normalised
    // correlation of the two at a small size, from −1 to 1. Parts outside `gray` count against.
    // With `visible` (reference pixels), only that part of the marker is compared. With
    // `allowCover` (and no `visible`), parts of it that clearly differ (something lying on it)
    // are left out, up to 40 %, and count against it as parts off the picture do.
    double similarity(const cv::Mat& gray, const cv::Matx33d& homography,
                      const cv::Rect2f* visible = nullptr, bool allowCover = false) const;
    // The share of the marker's part in the picture that similarity() with `allowCover` leaves
    // out as covered: 0 when nothing lies on it.
    double coveredShare(const cv::Mat& gray, const cv::Matx33d& homography) const;

    // Refines `homography` to sub-pixel accuracy by aligning the reference with `gray`
    // (enhanced correlation); false, leaving it unchanged, when the alignment does not settle.
    // With `visible` (reference pixels), only that part of the marker is aligned. `iterations`
    // bounds the alignment's steps (a homography followed from the last picture is close);
    // `reach` how far a corner may move, as a share of the marker's width in the picture (at
    // least 4 pixels): farther is a jump to something else. With `matchBlur` (the whole marker
    // only), a picture blurred by motion is aligned again against the reference blurred alike
    // (the blur estimated from the picture), since against the sharp reference the alignment
    // bends towards the blur's direction.
    bool refine(const cv::Mat& gray, cv::Matx33d& homography, const cv::Rect2f* visible = nullptr,
                int iterations = 10, double reach = 0.08, bool matchBlur = false) const;

    // Whether `homography` maps the picture to a convex, not too small, not mirrored
    // quadrilateral with every corner in front of the camera.
    bool plausible(const cv::Matx33d& homography, cv::Size image) const;

private:
    void findOutline();
    // detectOutline() comparing by correlation(), or with `allowCover` by coverCorrelation().
    std::optional<cv::Matx33d> outlineTurn(const std::vector<std::array<cv::Point2f, 4>>& quads,
                                           const cv::Mat& gray, double minSimilarity,
                                           bool allowCover) const;
    // After `refine`'s alignment: the picture's straight motion blur estimated against the
    // template drawn where `warp` (template to `input`) puts it, and `warp` corrected by aligning
    // the picture with that drawing blurred alike. False, leaving `warp` as it is, when no blur
    // looks more like the picture than none or the second alignment does not settle.
    bool alignBlurred(const cv::Mat& templ, const cv::Mat& input, cv::Mat& warp,
                      int iterations) const;
    // Before `refine`'s alignment: when the picture around the marker (`input`, the template
    // drawn there by `warp`) is lit unevenly or partly blown out, the picture divided by the
    // brightness fitted across the marker (`evenInput`, float), the template as float, and
    // `mask` (may be empty: all) less the blown-out pixels. False, leaving them, otherwise.
    bool evenLight(const cv::Mat& templ, const cv::Mat& input, const cv::Mat& warp,
                   cv::Mat& evenTemplate, cv::Mat& evenInput, cv::Mat& mask) const;
    // detect() with the picture points of the distinct matches left in `matched`, and the
    // part of the marker seen (see detect()) in `visible`.
    std::optional<cv::Matx33d> match(const FeatureSet& query, const cv::Mat& gray,
                                     std::vector<cv::Point2f>& matched,
                                     std::optional<cv::Rect2f>& visible, DetectionReport& report,
                                     bool large) const;
    // The part of the marker under `homography` that looks like the reference, cut from one
    // side, when the rest clearly does not; nothing when all of it does.
    std::optional<cv::Rect2f> seenPart(const cv::Mat& gray, const cv::Matx33d& homography) const;
    // The picture under `homography` at the thumbnail's size, and which of its pixels lie in
    // `gray`; false when none do.
    bool sample(const cv::Mat& gray, const cv::Matx33d& homography, cv::Mat& patch,
                cv::Mat& inside) const;
    // The same at `size` (the marker's aspect).
    bool sample(const cv::Mat& gray, const cv::Matx33d& homography, cv::Size size, cv::Mat& patch,
                cv::Mat& inside) const;
    // The normalised correlation with the thumbnail over the pixels inside, counted against the
    // share of `compared` (all of the thumbnail when empty) that is not inside.
    double correlation(const cv::Mat& patch, const cv::Mat& inside,
                       const cv::Mat& compared = cv::Mat()) const;
    // The normalised correlation with the thumbnail over the pixels inside, less the cells that
    // clearly differ (see similarity()), which are cleared from `inside`.
    double uncoveredCorrelation(const cv::Mat& patch, cv::Mat& inside) const;
    // That correlation, scaled by the square root of the share left (as correlation() scales by
    // the share inside), or −1 when less than half is left.
    double coverCorrelation(const cv::Mat& patch, const cv::Mat& inside) const;

    int m_index = 0;
    float m_width = 0.0f;
    float m_height = 0.0f;
    cv::Mat m_gray;
    std::vector<cv::Point2f> m_points; // reference pixel of each model feature
    cv::Mat m_descriptors;
    std::vector<std::uint64_t> m_packed; // the descriptors as four 64-bit words each
    // The features of the larger views (35 % of the reference and more) come first; how many.
    std::size_t m_largeViewFeatures = 0;
    // The dark frame's outer corners in reference pixels, when the picture has one.
    std::optional<std::array<cv::Point2f, 4>> m_outline;
    cv::Mat m_thumbnail; // the reference at the size `similarity` compares at, as float
    cv::Mat m_cells;     // the reference at the size `seenPart` compares at, as float
    std::vector<cv::Mat> m_refinePyramid; // the reference at decreasing sizes for `refine`
};

} // namespace flowlens
