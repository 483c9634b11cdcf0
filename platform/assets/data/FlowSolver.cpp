/*
 * Simulates a flow by moving nine populations per cell: each step reads `m_f`, writes the collided
 * and streamed result to `m_next`, sets the boundary cells there and swaps the two. Callers mark
 * cells and set initial velocities, then step; `m_kind` decides whether a cell collides, reflects
 * or is overwritten. Density, velocity and vorticity are not stored but computed from `m_f` on
 * request. The setters ignore coordinates outside the lattice, while the field readers expect
 * valid ones.
 */
#include "platform/assets/data/FlowSolver.h"

#include <algorithm>
#include <cmath>

namespace flowlens::data {

namespace {

// D2Q9: rest, the four axis neighbours, the four diagonals.
constexpr int kDirections = 9;
// These tables share one numbering of directions. Rest must stay at index 0, since step() corrects
// the mass in `m_next[c]`, and kOpposite must pair each direction with its negative: 5 is (1, 1),
// 7 is (-1, -1).
constexpr int kCx[kDirections] = {0, 1, 0, -1, 0, 1, -1, -1, 1};
constexpr int kCy[kDirections] = {0, 0, 1, 0, -1, 1, 1, -1, -1};
constexpr int kOpposite[kDirections] = {0, 3, 4, 1, 2, 7, 8, 5, 6};
// The weights sum to 1 (4/9 + 4 * 1/9 + 4 * 1/36), so an equilibrium carries the density it is
// given.
constexpr float kWeight[kDirections] = {4.0f / 9,  1.0f / 9,  1.0f / 9,  1.0f / 9, 1.0f / 9,
                                        1.0f / 36, 1.0f / 36, 1.0f / 36, 1.0f / 36};

// Handles one cell beyond either edge, as far as a direction reaches, and is no general modulo:
// with n = 10, -1 gives 9 and 10 gives 0.
int wrap(int v, int n) {
    return v < 0 ? v + n : (v >= n ? v - n : v);
}

} // namespace

// Three cells per axis keep the two neighbours of a cell distinct under wrap(). `m_next` can start
// as zeros because step() fills every slot of the non-solid cells before it swaps.
FlowSolver::FlowSolver(int width, int height, float tau)
    : m_width(std::max(width, 3)), m_height(std::max(height, 3)), m_tau(std::max(tau, 0.5001f)) {
    const std::size_t cells =
        static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height);
    m_kind.assign(cells, CellKind::Fluid);
    m_cellVelocity.assign(cells, glm::vec2(0.0f));
    m_f.resize(cells * kDirections);
    m_next.resize(cells * kDirections);
    float rest[kDirections];
    equilibrium(1.0f, glm::vec2(0.0f), rest);
    for (int d = 0; d < kDirections; ++d) {
        std::fill_n(m_f.begin() + static_cast<std::ptrdiff_t>(d * cells), cells, rest[d]);
    }
}

float FlowSolver::tauFor(float speed, float length, float reynolds) {
    // Speed 0.1, length 40 and Reynolds number 100 give viscosity 0.04 and tau 0.62. For a very
    // high Reynolds number the constructor's lower limit on tau takes over, and the flow is more
    // viscous than asked. `reynolds` must not be 0.
    const float viscosity = speed * length / reynolds;
    return 3.0f * viscosity + 0.5f;
}

void FlowSolver::equilibrium(float rho, glm::vec2 u, float* out) const {
    const float uu = u.x * u.x + u.y * u.y;
    for (int d = 0; d < kDirections; ++d) {
        const float cu = static_cast<float>(kCx[d]) * u.x + static_cast<float>(kCy[d]) * u.y;
        out[d] = kWeight[d] * rho * (1.0f + 3.0f * cu + 4.5f * cu * cu - 1.5f * uu);
    }
}

void FlowSolver::setCell(int x, int y, CellKind kind, glm::vec2 velocity) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
        return;
    }
    const std::size_t i = index(x, y);
    m_kind[i] = kind;
    m_cellVelocity[i] = velocity;
    // Only an inflow gets new populations at once, so that the first step already streams its
    // velocity out; the other kinds keep what the cell held.
    if (kind == CellKind::Inflow) {
        setVelocity(x, y, velocity);
    }
}

void FlowSolver::setVelocity(int x, int y, glm::vec2 velocity) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
        return;
    }
    const std::size_t cells = m_kind.size();
    float feq[kDirections];
    equilibrium(1.0f, velocity, feq);
    for (int d = 0; d < kDirections; ++d) {
        m_f[static_cast<std::size_t>(d) * cells + index(x, y)] = feq[d];
    }
}

bool FlowSolver::isSolid(int x, int y) const {
    const CellKind k = m_kind[index(x, y)];
    return k == CellKind::Wall || k == CellKind::MovingWall;
}

void FlowSolver::step(int count) {
    const std::size_t cells = m_kind.size();
    const float omega = 1.0f / m_tau;
    for (int n = 0; n < count; ++n) {
        // Collide and stream in one pass (push): each fluid cell relaxes towards equilibrium and
        // sends its distributions to its neighbours; a distribution that meets a wall comes back
        // to the cell it left, reversed, with the wall's momentum added.
        for (int y = 0; y < m_height; ++y) {
            for (int x = 0; x < m_width; ++x) {
                const std::size_t c = index(x, y);
                if (isSolid(x, y)) {
                    continue;
                }
                float f[kDirections];
                float rho = 0.0f, ux = 0.0f, uy = 0.0f;
                for (int d = 0; d < kDirections; ++d) {
                    f[d] = m_f[static_cast<std::size_t>(d) * cells + c];
                    rho += f[d];
                    ux += f[d] * static_cast<float>(kCx[d]);
                    uy += f[d] * static_cast<float>(kCy[d]);
                }
                const bool fluid = m_kind[c] == CellKind::Fluid;
                // Inflow and outflow cells stream without colliding, as their values are set anew
                // below. A NaN density fails the test too, which leaves the bad populations for
                // isFinite() to find.
                if (fluid && rho > 0.0f) {
                    float feq[kDirections];
                    equilibrium(rho, glm::vec2(ux / rho, uy / rho), feq);
                    for (int d = 0; d < kDirections; ++d) {
                        f[d] += omega * (feq[d] - f[d]);
                    }
                }
                float added = 0.0f;
                // Each slot of a non-solid cell is written once: by the neighbour upstream or, if
                // that is solid, by the cell's own reflected population. Direction 0 targets the
                // cell itself, so `m_next[c]` is filled before `added` is taken from it.
                for (int d = 0; d < kDirections; ++d) {
                    const int tx = wrap(x + kCx[d], m_width);
                    const int ty = wrap(y + kCy[d], m_height);
                    const std::size_t t = index(tx, ty);
                    const CellKind target = m_kind[t];
                    if (target == CellKind::Wall || target == CellKind::MovingWall) {
                        float back = f[d];
                        if (target == CellKind::MovingWall) {
                            // With a lid above moving at (0.1, 0) and rho 1, direction 5 returns
                            // as 7 with 6 * 1/36 * -0.1 = -0.0167, and 6 returns as 8 with
                            // +0.0167: the fluid is dragged right without a net change of mass.
                            const glm::vec2 uw = m_cellVelocity[t];
                            const float cu = static_cast<float>(kCx[kOpposite[d]]) * uw.x +
                                             static_cast<float>(kCy[kOpposite[d]]) * uw.y;
                            const float momentum = 6.0f * kWeight[d] * rho * cu;
                            back += momentum;
                            added += momentum;
                        }
                        m_next[static_cast<std::size_t>(kOpposite[d]) * cells + c] = back;
                    } else {
                        m_next[static_cast<std::size_t>(d) * cells + t] = f[d];
                    }
                }
                // The wall's momentum terms cancel in pairs except beside a corner of the lid;
                // taking what is left from the resting population keeps the mass exact.
                m_next[c] -= added;
            }
        }
        // Boundary cells: inflows are held at their equilibrium, outflows copy their left
        // neighbour, so that vortices leave the domain instead of coming back around.
        for (int y = 0; y < m_height; ++y) {
            for (int x = 0; x < m_width; ++x) {
                const std::size_t c = index(x, y);
                if (m_kind[c] == CellKind::Inflow) {
                    float feq[kDirections];
                    equilibrium(1.0f, m_cellVelocity[c], feq);
                    for (int d = 0; d < kDirections; ++d) {
                        m_next[static_cast<std::size_t>(d) * cells + c] = feq[d];
                    }
                } else if (m_kind[c] == CellKind::Outflow) {
                    // Runs after streaming, so it copies the neighbour's new values, not those of
                    // the step before.
                    const std::size_t from = index(wrap(x - 1, m_width), y);
                    for (int d = 0; d < kDirections; ++d) {
                        m_next[static_cast<std::size_t>(d) * cells + c] =
                            m_next[static_cast<std::size_t>(d) * cells + from];
                    }
                }
            }
        }
        std::swap(m_f, m_next);
        ++m_steps;
    }
}

float FlowSolver::density(int x, int y) const {
    if (isSolid(x, y)) {
        return 0.0f;
    }
    const std::size_t cells = m_kind.size();
    float rho = 0.0f;
    for (int d = 0; d < kDirections; ++d) {
        rho += m_f[static_cast<std::size_t>(d) * cells + index(x, y)];
    }
    return rho;
}

glm::vec2 FlowSolver::velocity(int x, int y) const {
    if (isSolid(x, y)) {
        return glm::vec2(0.0f);
    }
    const std::size_t cells = m_kind.size();
    float rho = 0.0f, ux = 0.0f, uy = 0.0f;
    for (int d = 0; d < kDirections; ++d) {
        const float f = m_f[static_cast<std::size_t>(d) * cells + index(x, y)];
        rho += f;
        ux += f * static_cast<float>(kCx[d]);
        uy += f * static_cast<float>(kCy[d]);
    }
    // A NaN density also gives velocity 0 here, so a run that has blown up is recognised by
    // isFinite(), not by its velocities.
    return rho > 0.0f ? glm::vec2(ux / rho, uy / rho) : glm::vec2(0.0f);
}

float FlowSolver::vorticity(int x, int y) const {
    if (isSolid(x, y)) {
        return 0.0f;
    }
    // One-sided differences where a neighbour is missing or solid.
    auto derivative = [&](int dx, int dy, auto component) {
        const int x0 = x - dx, y0 = y - dy, x1 = x + dx, y1 = y + dy;
        // The bounds are tested first because isSolid() does not check its index.
        const bool has0 = x0 >= 0 && y0 >= 0 && !isSolid(x0, y0);
        const bool has1 = x1 < m_width && y1 < m_height && !isSolid(x1, y1);
        const float here = component(velocity(x, y));
        if (has0 && has1) {
            // The neighbours are two cells apart, hence the half: 0.02 and 0.06 give a slope of
            // 0.02. The one-sided cases span one cell and need no factor.
            return 0.5f * (component(velocity(x1, y1)) - component(velocity(x0, y0)));
        }
        if (has1) {
            return component(velocity(x1, y1)) - here;
        }
        if (has0) {
            return here - component(velocity(x0, y0));
        }
        return 0.0f;
    };
    const float dvdx = derivative(1, 0, [](glm::vec2 u) { return u.y; });
    const float dudy = derivative(0, 1, [](glm::vec2 u) { return u.x; });
    return dvdx - dudy;
}

bool FlowSolver::isFinite() const {
    return std::all_of(m_f.begin(), m_f.end(), [](float v) { return std::isfinite(v); });
}

} // namespace flowlens::data
