// The artefacts of one RP2350 build, loaded for inspection.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "elf_file.h"

namespace image_test {

inline std::string read_text(const std::filesystem::path &path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ImageFiles {
    explicit ImageFiles(const std::filesystem::path &dir)
        : bin(uf2::read_binary_file(dir / "veskar.bin")),
          elf(uf2::read_binary_file(dir / "veskar.elf")),
          uf2(uf2::read_binary_file(dir / "veskar.uf2")),
          map(read_text(dir / "veskar.map"))
    {
    }

    std::vector<std::uint8_t> bin;
    std::vector<std::uint8_t> elf;
    std::vector<std::uint8_t> uf2;
    std::string map;
};

} // namespace image_test
