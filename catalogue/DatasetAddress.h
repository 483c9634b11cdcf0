#pragma once
// The address a dataset's request goes to. A dataset's name is the text of its link on the
// directory page, and the catalogue keeps it as it stands (the list shows it, the store files are
// named after it); only the request resolves the page's character references ("&amp;" is "&")
// and percent-encodes the name's segment, so that names with a space, "&", "#", "?", "%" or
// letters beyond ASCII reach the file the link names.
//
// Thread: pure functions.
#include <string>
#include <string_view>

namespace flowlens {

// `text` with HTML character references resolved: "&amp;", "&lt;", "&gt;", "&quot;", "&apos;",
// "&nbsp;" and numeric ones ("&#38;", "&#x26;", written as UTF-8). An unknown or malformed
// reference, and a numeric one outside Unicode, stays as written.
std::string resolveCharacterReferences(std::string_view text);

// Every byte of `segment` but the unreserved ones (letters, digits, "-", ".", "_", "~") as %XX.
std::string percentEncodeSegment(std::string_view segment);

// `address` with its last path segment (the text after the last "/") resolved and encoded as
// above; the part up to that "/" (the dataset directory's address) is kept as it is.
std::string requestAddress(const std::string& address);

} // namespace flowlens
