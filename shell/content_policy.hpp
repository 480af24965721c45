// The content security policy every page of ours is served with. Pages hold text from outside
// (OCR of the user's PDF) and the command channel, so nothing but our own scripts, styles and
// fonts may run or apply: no inline script, no eval, no inline style attributes. The one
// exception is an inline import map, which cannot be a separate file; each import map of the
// page is allowed by the hash of its exact text. Pure function, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tessarine::shell {

// The policy for the HTML page `html` (its import maps hashed into script-src).
std::string content_security_policy(std::string_view html);

}  // namespace tessarine::shell
