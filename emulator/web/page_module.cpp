// The page module's entry point (page_front.h): the program finds it by
// name once it has loaded the module.
#include "emulator/web/page_front.h"
#include "emulator/web/web_front.h"

extern "C" [[gnu::visibility("default")]] veskar::emu::web::PageFront *
veskar_open_page_front(const veskar::emu::web::PageFrontRequest &request, std::string &error)
{
    using namespace veskar::emu::web;
    // Exceptions stay inside the module: the program knows only the
    // interface.
    try {
        return new WebFront(request.host, request.port, *request.machine, *request.sensor);
    } catch (const WebListenError &e) {
        error = e.what();
    } catch (const WebSetupError &e) {
        error = e.what();
    } catch (const std::exception &e) {
        error = std::string("the page's server: ") + e.what();
    }
    return nullptr;
}

// The program looks the entry point up by this name: a change of its type
// is a change here too.
static_assert(std::is_same_v<decltype(veskar_open_page_front), veskar::emu::web::OpenPageFront>);
