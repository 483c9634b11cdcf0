#pragma once
// Opening a link from the web build: a new tab of the browser the app runs in (without access
// back to the app's page). Addresses are checked as by every Browser backend.
//
// Thread: the page's one thread.
#include "platform/services/Browser.h"

namespace flowlens::web {

class WebBrowser final : public Browser {
public:
    BrowserResult open(std::string_view url) override;
};

} // namespace flowlens::web
