#include "emulator/gdb/memory_map_xml.h"

#include <cstdio>

namespace veskar::emu::gdb {

namespace {

// The erase sector of the QSPI flash parts a Pico 2 carries (W25Q-class, 4 KB).
constexpr std::uint32_t default_flash_block = 4096;

std::string hex_attribute(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string_view type_name(debug::MemoryKind kind)
{
    switch (kind) {
    case debug::MemoryKind::rom:
        return "rom";
    case debug::MemoryKind::flash:
        return "flash";
    case debug::MemoryKind::ram:
    case debug::MemoryKind::io:
        break;
    }
    return "ram";
}

} // namespace

std::string memory_map_xml(const std::vector<debug::MemoryRegion> &regions)
{
    std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
        "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
        "<memory-map>\n";
    for (const debug::MemoryRegion &region : regions) {
        if (region.length == 0)
            continue;
        xml += "<memory type=\"" + std::string(type_name(region.kind)) + "\" start=\"" + hex_attribute(region.start) +
               "\" length=\"" + hex_attribute(region.length) + "\"";
        if (region.kind == debug::MemoryKind::flash) {
            xml += ">\n<property name=\"blocksize\">" +
                   hex_attribute(region.flash_block ? region.flash_block : default_flash_block) +
                   "</property>\n</memory>\n";
        } else {
            xml += "/>\n";
        }
    }
    xml += "</memory-map>\n";
    return xml;
}

} // namespace veskar::emu::gdb
