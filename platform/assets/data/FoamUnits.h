#pragma once
// FoamUnits: the unit of an OpenFOAM field, from the `dimensions` entry of its field file, so
// that pack labels a case's quantity the way the case defines it (p of an incompressible solver
// is a kinematic pressure in m²/s², not Pa).
//
// A field file (<case>/<time>/<name>, or <name>.gz) starts with its header; its `dimensions`
// entry gives the exponents of kg, m, s, K, mol, A and cd, as numbers ("[0 2 -2 0 0 0 0]", five
// or seven of them) or as units ("[m^2 s^-2]"). Only the head of the file is read, so binary
// fields cost no more than ASCII ones.
//
// Thread: stateless; safe from any thread.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace flowlens::data {

// Exponents of kg, m, s, K, mol, A and cd, in that order.
using FoamDimensions = std::array<double, 7>;

// The dimensions stated in a field file's text, or none when it states none readably.
std::optional<FoamDimensions> parseFoamDimensions(std::string_view text);

// A unit text for the legend: a named unit where one fits (Pa, m/s, m²/s², 1/s, K, ...), else
// the base units with superscript exponents ("kg·m²/s³"); "" for a dimensionless field.
std::string foamUnitText(const FoamDimensions& dimensions);

// The dimensions of the field `field` (a name such as "U", without a component suffix) of the
// case in `caseFolder`: from the first time folder (in numeric order) that holds the field, or
// from processor0's time folders for a case kept decomposed. None when no file states them.
std::optional<FoamDimensions> findFoamDimensions(const std::filesystem::path& caseFolder,
                                                 const std::string& field);

} // namespace flowlens::data
