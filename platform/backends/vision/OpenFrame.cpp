#include "platform/backends/vision/OpenFrame.h"

#include <cmath>

namespace flowlens {

namespace {

cv::Vec3d homogeneous(cv::Point2f p) {
    return {p.x, p.y, 1.0};
}

cv::Point2f project(const cv::Matx33d& camera, const cv::Vec3d& p) {
    const cv::Vec3d q = camera * p;
    return {static_cast<float>(q[0] / q[2]), static_cast<float>(q[1] / q[2])};
}

double signedArea(const Quad& q) {
    double area = 0.0;
    for (std::size_t i = 0; i < 4; ++i) {
        area += static_cast<double>(q[i].x) * q[(i + 1) % 4].y -
                static_cast<double>(q[(i + 1) % 4].x) * q[i].y;
    }
    return 0.5 * area;
}

} // namespace

std::vector<Quad> OpenFrame::completions(double width, double height,
                                         const cv::Matx33d& camera) const {
    const cv::Matx33d inverse = camera.inv();
    // The sides' common direction in the camera's space: their lines' vanishing point (at
    // infinity, a direction in the picture's plane, when they are parallel there).
    const cv::Vec3d lineA = homogeneous(a).cross(homogeneous(towardsA));
    const cv::Vec3d lineB = homogeneous(b).cross(homogeneous(towardsB));
    cv::Vec3d along = inverse * lineA.cross(lineB);
    if (cv::norm(along) < 1e-12) {
        return {};
    }
    along /= cv::norm(along);
    // Pointing from the middle side into the frame: a point of the side at `a` moved along it
    // moves in the picture towards `towardsA` (in the camera's normalised coordinates).
    const cv::Vec3d rayA = inverse * homogeneous(a);
    const cv::Vec3d p = rayA / rayA[2];
    const cv::Vec3d into = inverse * homogeneous(towardsA);
    const cv::Vec3d q = into / into[2];
    const double motion =
        (along[0] - p[0] * along[2]) * (q[0] - p[0]) + (along[1] - p[1] * along[2]) * (q[1] - p[1]);
    if (motion < 0.0) {
        along = -along;
    }
    // The middle side's direction: across `along`, in the plane through the camera and its
    // line.
    const cv::Vec3d middleNormal = camera.t() * homogeneous(a).cross(homogeneous(b));
    cv::Vec3d across = middleNormal.cross(along);
    if (cv::norm(across) < 1e-12) {
        return {};
    }
    across /= cv::norm(across);
    const cv::Vec3d rayB = inverse * homogeneous(b);
    std::vector<Quad> quads;
    for (int k = 0; k < (width == height ? 1 : 2); ++k) {
        const double side = k == 0 ? width : height;
        const double depth = k == 0 ? height : width;
        // The corners' places on their rays: muB rayB − muA rayA = ±side across, by least
        // squares.
        const cv::Matx<double, 3, 2> m(-rayA[0], rayB[0], -rayA[1], rayB[1], -rayA[2], rayB[2]);
        for (const double sign : {1.0, -1.0}) {
            cv::Vec2d mu;
            if (!cv::solve(m, sign * side * across, mu, cv::DECOMP_SVD) || !(mu[0] > 0.0) ||
                !(mu[1] > 0.0)) {
                continue;
            }
            const cv::Vec3d cornerA = mu[0] * rayA;
            const cv::Vec3d cornerB = mu[1] * rayB;
            const cv::Vec3d farA = cornerA + depth * along;
            const cv::Vec3d farB = cornerB + depth * along;
            if (!(farA[2] > 0.0) || !(farB[2] > 0.0)) {
                continue;
            }
            Quad q{a, b, project(camera, farB), project(camera, farA)};
            if (signedArea(q) < 0.0) {
                q = Quad{b, a, q[3], q[2]};
            }
            quads.push_back(q);
            break;
        }
    }
    return quads;
}

} // namespace flowlens
