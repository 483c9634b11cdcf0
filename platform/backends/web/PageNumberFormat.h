#pragma once
// The number format of the page's locale (navigator.language), as the browser formats numbers
// for it; the device format of the web build.
//
// Thread: the page's one thread.
#include "platform/services/NumberFormat.h"

namespace flowlens::web {

NumberFormat pageNumberFormat();

} // namespace flowlens::web
