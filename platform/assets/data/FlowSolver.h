#pragma once
// FlowSolver: a small two-dimensional lattice-Boltzmann flow solver (D2Q9 lattice, BGK
// collision), enough to make real sample flows for the demo in a few seconds: flow past a
// cylinder that sheds a vortex street, a lid-driven cavity.
//
// Units are lattice units: cells of size 1, time steps of 1, speeds well below the lattice
// speed of sound (1/sqrt(3); keep them under about 0.15). The kinematic viscosity is
// (tau - 0.5) / 3 for the relaxation time tau (> 0.5; near 0.5 the scheme becomes unstable).
//
// Cells are fluid, walls (half-way bounce-back), moving walls (bounce-back plus the wall's
// momentum, for a lid; mass-conserving), inflow (held at equilibrium with a given velocity) or
// outflow (copied from the neighbour on their left, x - 1). The domain is periodic where no wall
// stops the flow.
//
// Thread: one solver per thread; not shared.
#include <glm/glm.hpp>

#include <cstddef>
#include <vector>

namespace flowlens::data {

enum class CellKind { Fluid, Wall, MovingWall, Inflow, Outflow };

class FlowSolver {
public:
    // A width x height lattice of fluid at rest, density 1. width and height are at least 3;
    // tau is above 0.5 (values outside are clamped to these limits).
    FlowSolver(int width, int height, float tau);

    // The reynolds number's viscosity for a speed and a length, as a relaxation time.
    static float tauFor(float speed, float length, float reynolds);

    int width() const { return m_width; }
    int height() const { return m_height; }
    float tau() const { return m_tau; }
    std::size_t steps() const { return m_steps; }

    // Marks a cell; `velocity` is the wall's or the inflow's velocity (ignored for the others).
    // Cells outside the lattice are ignored.
    void setCell(int x, int y, CellKind kind, glm::vec2 velocity = glm::vec2(0.0f));
    CellKind cell(int x, int y) const { return m_kind[index(x, y)]; }

    // Sets a fluid cell to equilibrium at density 1 with the given velocity (initial state).
    void setVelocity(int x, int y, glm::vec2 velocity);

    // Advances `count` time steps.
    void step(int count = 1);

    // Macroscopic fields, from the current distributions (0 in solid cells).
    float density(int x, int y) const;
    glm::vec2 velocity(int x, int y) const;
    // The z component of the curl of the velocity (central differences; one-sided at the edges
    // and beside solid cells).
    float vorticity(int x, int y) const;

    // True when every distribution is a finite number (the run has not blown up).
    bool isFinite() const;

private:
    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) +
               static_cast<std::size_t>(x);
    }
    bool isSolid(int x, int y) const;
    void equilibrium(float rho, glm::vec2 u, float* out) const;

    int m_width;
    int m_height;
    float m_tau;
    std::size_t m_steps = 0;
    std::vector<CellKind> m_kind;
    std::vector<glm::vec2> m_cellVelocity; // walls and inflows
    // Nine distributions per cell, stored direction-major: f[d * cells + cell].
    std::vector<float> m_f;
    std::vector<float> m_next;
};

} // namespace flowlens::data
