#include "platform/backends/vision/PartialOutline.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace flowlens {

namespace {

// The search compares the reference and the picture at a grid of points of the visible part.
constexpr int kGrid = 16;
// The covered share of the frame tried: coarse steps first, then finer ones around the best.
constexpr double kMinCut = 0.03;
constexpr double kMaxCut = 0.6;
constexpr double kCoarseStep = 0.05;
constexpr double kFineStep = 0.01;
// The best hypothesis must look like the reference clearly, and more so than any in another
// turn (the frame looks alike in every turn).
constexpr double kMinGridScore = 0.7;
constexpr double kTurnMargin = 0.15;
constexpr double kMinSimilarity = 0.7;
constexpr double kEdgeMargin = 0.03;
// Outlines tried, the first that are not plain inside; the grey levels' spread inside that
// tells a marker's cells from a plain surface (a floor tile, a box's side).
constexpr int kMaxCandidates = 8;
constexpr double kMinSpread = 12.0;

float bilinear(const cv::Mat& image, float x, float y) {
    x = std::clamp(x, 0.0f, static_cast<float>(image.cols - 1));
    y = std::clamp(y, 0.0f, static_cast<float>(image.rows - 1));
    const int x0 = std::min(static_cast<int>(x), image.cols - 2);
    const int y0 = std::min(static_cast<int>(y), image.rows - 2);
    const float fx = x - static_cast<float>(x0);
    const float fy = y - static_cast<float>(y0);
    auto at = [&](int r, int c) {
        return image.depth() == CV_8U ? static_cast<float>(image.at<unsigned char>(r, c))
                                      : image.at<float>(r, c);
    };
    return (1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x0 + 1)) +
           fy * ((1 - fx) * at(y0 + 1, x0) + fx * at(y0 + 1, x0 + 1));
}

// The frame with side `side` (0 left, 1 top, 2 right, 3 bottom) moved in by `cut` of its extent.
cv::Rect2f cutFrame(const cv::Rect2f& frame, int side, double cut) {
    cv::Rect2f r = frame;
    const float dx = static_cast<float>(cut) * frame.width;
    const float dy = static_cast<float>(cut) * frame.height;
    switch (side) {
    case 0:
        r.x += dx;
        r.width -= dx;
        break;
    case 1:
        r.y += dy;
        r.height -= dy;
        break;
    case 2:
        r.width -= dx;
        break;
    default:
        r.height -= dy;
        break;
    }
    return r;
}

// The part of the whole picture `whole` seen when its frame, cut on `side`, shows as `cut`: the
// cut side where the cut frame ends, the other three out to the picture's edges, so that the
// paper's margin around the frame is aligned too. Ending them at the frame instead would put
// the alignment's mask right on the frame's outer edge, its sharpest, and half of that edge
// would be left out where the mask's pixels fall.
cv::Rect2f seenPart(const cv::Rect2f& whole, const cv::Rect2f& cut, int side) {
    const float left = side == 0 ? cut.x : whole.x;
    const float top = side == 1 ? cut.y : whole.y;
    const float right = side == 2 ? cut.x + cut.width : whole.x + whole.width;
    const float bottom = side == 3 ? cut.y + cut.height : whole.y + whole.height;
    return {left, top, right - left, bottom - top};
}

// Whether the inside of `quad` varies enough to be a marker's visible part.
bool textured(const Quad& quad, const cv::Mat& gray) {
    const std::vector<cv::Point2f> unit = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const std::vector<cv::Point2f> to(quad.begin(), quad.end());
    const cv::Matx33d h(cv::getPerspectiveTransform(unit, to));
    constexpr int kSamples = 8;
    double sum = 0, square = 0;
    for (int y = 0; y < kSamples; ++y) {
        for (int x = 0; x < kSamples; ++x) {
            const cv::Vec3d p = h * cv::Vec3d((x + 0.5) / kSamples, (y + 0.5) / kSamples, 1.0);
            const double v =
                bilinear(gray, static_cast<float>(p[0] / p[2]), static_cast<float>(p[1] / p[2]));
            sum += v;
            square += v * v;
        }
    }
    const double n = kSamples * kSamples;
    return std::sqrt(std::max(0.0, square / n - (sum / n) * (sum / n))) >= kMinSpread;
}

struct Hypothesis {
    int side = 0;
    int turn = 0;
    double cut = 0.0;
    double score = -1.0;
    cv::Matx33d homography;
};

class Search {
public:
    Search(const MarkerModel& model, const cv::Mat& gray) : m_gray(gray) {
        const cv::Mat& reference = model.referenceGray();
        cv::resize(reference, m_reference, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
        m_reference.convertTo(m_reference, CV_32F);
        m_referenceScale =
            static_cast<float>(m_reference.cols) / static_cast<float>(reference.cols);
    }

    // The correlation of the reference and the picture at the grid points of `visible`, under
    // the homography that puts `visible`'s corners on `quad`'s (turned by `turn`).
    Hypothesis evaluate(const Quad& quad, const cv::Rect2f& frame, int side, int turn,
                        double cut) const {
        Hypothesis h{side, turn, cut, -1.0, {}};
        const cv::Rect2f v = cutFrame(frame, side, cut);
        const std::vector<cv::Point2f> from = {
            v.tl(), {v.x + v.width, v.y}, v.br(), {v.x, v.y + v.height}};
        std::vector<cv::Point2f> to(4);
        for (int i = 0; i < 4; ++i) {
            to[static_cast<std::size_t>(i)] = quad[static_cast<std::size_t>((i + turn) % 4)];
        }
        h.homography = cv::Matx33d(cv::getPerspectiveTransform(from, to));
        double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
        int n = 0;
        for (int gy = 0; gy < kGrid; ++gy) {
            for (int gx = 0; gx < kGrid; ++gx) {
                const float rx = v.x + (static_cast<float>(gx) + 0.5f) * v.width / kGrid;
                const float ry = v.y + (static_cast<float>(gy) + 0.5f) * v.height / kGrid;
                const cv::Vec3d p = h.homography * cv::Vec3d(rx, ry, 1.0);
                if (!(p[2] > 1e-9)) {
                    return h;
                }
                const float px = static_cast<float>(p[0] / p[2]);
                const float py = static_cast<float>(p[1] / p[2]);
                if (px < 0 || py < 0 || px > static_cast<float>(m_gray.cols - 1) ||
                    py > static_cast<float>(m_gray.rows - 1)) {
                    continue;
                }
                const double a = bilinear(m_gray, px, py);
                const double b = bilinear(m_reference, (rx + 0.5f) * m_referenceScale - 0.5f,
                                          (ry + 0.5f) * m_referenceScale - 0.5f);
                sa += a;
                sb += b;
                saa += a * a;
                sbb += b * b;
                sab += a * b;
                ++n;
            }
        }
        if (n < kGrid * kGrid / 2) {
            return h;
        }
        const double va = saa - sa * sa / n;
        const double vb = sbb - sb * sb / n;
        if (va <= 1e-6 || vb <= 1e-6) {
            return h;
        }
        h.score = (sab - sa * sb / n) / std::sqrt(va * vb) * n / (kGrid * kGrid);
        return h;
    }

private:
    const cv::Mat& m_gray;
    cv::Mat m_reference; // the reference, smaller and as float, sampled at the grid points
    float m_referenceScale = 1.0f;
};

} // namespace

std::optional<PartialMatch> PartialOutline::match(const MarkerModel& model,
                                                  const std::vector<Quad>& quads,
                                                  const cv::Mat& gray) {
    const auto outline = model.outline();
    if (!outline || quads.empty()) {
        return std::nullopt;
    }
    const cv::Rect2f frame((*outline)[0], (*outline)[2]);
    const cv::Size size = model.referenceSize();
    const cv::Rect2f whole(-0.5f, -0.5f, static_cast<float>(size.width),
                           static_cast<float>(size.height));
    const Search search(model, gray);
    std::optional<PartialMatch> best;
    double bestSimilarity = kMinSimilarity;
    int tried = 0;
    for (const Quad& quad : quads) {
        if (tried >= kMaxCandidates) {
            break;
        }
        if (!textured(quad, gray)) {
            continue;
        }
        ++tried;
        // The best hypothesis of each turn, on a coarse grid of cuts, then refined.
        Hypothesis perTurn[4];
        for (int turn = 0; turn < 4; ++turn) {
            for (int side = 0; side < 4; ++side) {
                for (double cut = kMinCut; cut <= kMaxCut + 1e-9; cut += kCoarseStep) {
                    const Hypothesis h = search.evaluate(quad, frame, side, turn, cut);
                    if (h.score > perTurn[turn].score) {
                        perTurn[turn] = h;
                    }
                }
            }
            const Hypothesis coarse = perTurn[turn];
            if (coarse.score < 0.0) {
                continue;
            }
            for (double cut = coarse.cut - kCoarseStep / 2; cut <= coarse.cut + kCoarseStep / 2;
                 cut += kFineStep) {
                if (cut < 0.0 || cut > kMaxCut + kCoarseStep) {
                    continue;
                }
                const Hypothesis h = search.evaluate(quad, frame, coarse.side, turn, cut);
                if (h.score > perTurn[turn].score) {
                    perTurn[turn] = h;
                }
            }
        }
        const int top =
            static_cast<int>(std::max_element(perTurn, perTurn + 4,
                                              [](const Hypothesis& a, const Hypothesis& b) {
                                                  return a.score < b.score;
                                              }) -
                             perTurn);
        double second = -1.0;
        for (int turn = 0; turn < 4; ++turn) {
            if (turn != top) {
                second = std::max(second, perTurn[turn].score);
            }
        }
        const Hypothesis& h = perTurn[top];
        if (h.score < kMinGridScore || h.score - second < kTurnMargin ||
            !model.plausible(h.homography, gray.size())) {
            continue;
        }
        // What is compared and aligned from now on stays off the cover's edge.
        const cv::Rect2f visible =
            seenPart(whole, cutFrame(frame, h.side, h.cut + kEdgeMargin), h.side);
        const double similarity = model.similarity(gray, h.homography, &visible);
        if (similarity > bestSimilarity) {
            bestSimilarity = similarity;
            best = PartialMatch{h.homography, visible};
        }
    }
    return best;
}

} // namespace flowlens
