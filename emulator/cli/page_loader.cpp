/*
 * Loads the web page's code at run time from a shared module beside the program's executable and
 * asks that module for the page front. The executable's folder comes from /proc/self/exe; the
 * module is loaded with dlopen, and its opening function is looked up by name with dlsym. Each
 * failure along the way becomes a PageLoadError with one message.
 */
#include "emulator/cli/page_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace veskar::emu {

namespace {

// Beside the program's own file, wherever it was started from.
std::filesystem::path module_path()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw PageLoadError("cannot find the program's own folder for " + std::string(web::page_module_file));
    return self.parent_path() / web::page_module_file;
}

} // namespace

std::unique_ptr<web::PageFront> open_page_front(const web::PageFrontRequest &request)
{
    const std::filesystem::path path = module_path();
    // Never closed: the front's code is the module's.
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        throw PageLoadError("cannot load the page's module: " + std::string(dlerror()));
    auto *open = reinterpret_cast<web::OpenPageFront *>(dlsym(module, web::open_page_front_symbol));
    if (!open)
        throw PageLoadError(path.string() + " is not the page's module (no " + web::open_page_front_symbol + ")");
    std::string error;
    // The module's function signals failure by returning null and filling error, which becomes the
    // exception's message.
    std::unique_ptr<web::PageFront> front(open(request, error));
    if (!front)
        throw PageLoadError(error);
    return front;
}

} // namespace veskar::emu
