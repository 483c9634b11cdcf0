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

// Whether `name`, its references resolved, is "." or "..": a path segment that names the
// directory or its parent, never a file in it. Clients and servers alike remove such segments
// (also written "%2E%2E"), so no request can reach a file by that name.
bool isDotSegment(std::string_view name);

// `address` with its last path segment (the text after the last "/") resolved and encoded as
// above; the part up to that "/" (the dataset directory's address) is kept as it is. A segment
// that resolves to "." or ".." has its dots encoded too ("%2E%2E"), so that the request is not
// turned into one for the directory or its parent before it is sent.
std::string requestAddress(const std::string& address);

} // namespace flowlens
