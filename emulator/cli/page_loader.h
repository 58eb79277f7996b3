// rp2350-emu --web: loads the page's module (page_front.h), found beside the
// program, and opens the page's front in it. Only a run with --web pays for
// the module and the libraries it brings (cpp-httplib, OpenSSL).
#pragma once

#include <memory>
#include <stdexcept>

#include "emulator/web/page_front.h"

namespace veskar::emu {

struct PageLoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws PageLoadError when the module cannot be loaded or the server
// cannot listen (the message says which). The module stays loaded for the
// rest of the process: the front's code lives in it.
std::unique_ptr<web::PageFront> open_page_front(const web::PageFrontRequest &request);

} // namespace veskar::emu
