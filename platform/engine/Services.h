#pragma once
// The platform services a running engine offers its components. The engine does not own them:
// the program that assembles the app (or a test) creates the backends and hands them over.
// A component includes the header of each service it uses (platform/services/...).
namespace flowlens {

class ArService;
class Browser;
class Files;
class Http;
class Input;
class NumberFormat;
class Reachability;
class Regex;
class Screen;
class BundleLoader;

struct Services {
    Http* http = nullptr;
    Files* files = nullptr;
    Regex* regex = nullptr;
    Reachability* reachability = nullptr;
    Browser* browser = nullptr;
    Input* input = nullptr;
    Screen* screen = nullptr;
    ArService* ar = nullptr;
    BundleLoader* bundles = nullptr;
    // The device's number format (decimal and group separators of the language and region).
    const NumberFormat* deviceNumberFormat = nullptr;
};

} // namespace flowlens
