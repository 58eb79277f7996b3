#include "image.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "address_map.h"

namespace veskar::emu {

namespace {

std::uint32_t le32(const std::uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24); }
std::uint16_t le16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// ELF32 (System V ABI): header and program header fields used here.
constexpr std::uint8_t elf_magic[4] = {0x7F, 'E', 'L', 'F'};
constexpr std::uint8_t elf_class32 = 1;
constexpr std::uint8_t elf_data_lsb = 1;
constexpr std::uint16_t elf_machine_arm = 40;
constexpr std::uint32_t pt_load = 1;
constexpr std::size_t elf_header_size = 52;
constexpr std::size_t phdr_min_size = 32;

// UF2 (microsoft/uf2 README; RP2350 datasheet §5.5.3).
constexpr std::size_t uf2_block_size = 512;
constexpr std::uint32_t uf2_magic0 = 0x0A32'4655;
constexpr std::uint32_t uf2_magic1 = 0x9E5D'5157;
constexpr std::uint32_t uf2_magic_end = 0x0AB1'6F30;
constexpr std::uint32_t uf2_flag_not_main_flash = 0x1;
constexpr std::uint32_t uf2_flag_family_present = 0x2000;
constexpr std::uint32_t uf2_payload = 256;
constexpr std::uint32_t family_absolute = 0xE48B'FF57;
constexpr std::uint32_t family_data = 0xE48B'FF58;
constexpr std::uint32_t family_rp2350_arm_s = 0xE48B'FF59;
constexpr std::uint32_t family_rp2350_riscv = 0xE48B'FF5A;

// Block format (RP2350 datasheet §5.9.1-§5.9.3).
constexpr std::uint32_t block_search_span = 4096;
constexpr std::uint32_t block_start_marker = 0xFFFF'DED3;
constexpr std::uint32_t block_end_marker = 0xAB12'3579;
constexpr std::uint32_t image_def_max_bytes = 0x180;
constexpr unsigned max_blocks_in_loop = 16;
constexpr std::uint8_t item_image_type = 0x42;
constexpr std::uint8_t item_vector_table = 0x03;
constexpr std::uint8_t item_entry_point = 0x44;
constexpr std::uint8_t item_last = 0xFF;
constexpr std::uint8_t item_two_byte_size = 0x80;
constexpr std::uint32_t image_type_exe = 1;
constexpr std::uint32_t security_ns = 1;
constexpr std::uint32_t cpu_arm = 0;
constexpr std::uint32_t chip_rp2350 = 1;

FlashImage erased_flash()
{
    FlashImage flash;
    flash.bytes.assign(address::flash_size, 0xFF);
    return flash;
}

void place(FlashImage &flash, std::uint32_t address, const std::uint8_t *data, std::size_t size, const std::string &what)
{
    if (address < address::flash_base || address - address::flash_base + size > address::flash_size)
        throw ImageError(what + " at " + std::to_string(address) + " lies outside the 4 MB flash");
    const std::uint32_t offset = address - address::flash_base;
    std::memcpy(flash.bytes.data() + offset, data, size);
    flash.used = std::max<std::uint32_t>(flash.used, offset + static_cast<std::uint32_t>(size));
}

FlashImage load_elf(const std::vector<std::uint8_t> &f, const std::string &name)
{
    if (f.size() < elf_header_size || f[4] != elf_class32 || f[5] != elf_data_lsb || le16(&f[18]) != elf_machine_arm)
        throw ImageError(name + ": not a 32-bit little-endian Arm ELF file");
    const std::uint32_t phoff = le32(&f[28]);
    const std::uint16_t phentsize = le16(&f[42]);
    const std::uint16_t phnum = le16(&f[44]);
    if (phentsize < phdr_min_size || phoff + static_cast<std::uint64_t>(phnum) * phentsize > f.size())
        throw ImageError(name + ": truncated program header table");
    FlashImage flash = erased_flash();
    bool any = false;
    for (unsigned i = 0; i < phnum; ++i) {
        const std::uint8_t *ph = &f[phoff + i * phentsize];
        if (le32(ph) != pt_load)
            continue;
        const std::uint32_t offset = le32(ph + 4);
        const std::uint32_t paddr = le32(ph + 12);
        const std::uint32_t filesz = le32(ph + 16);
        if (filesz == 0)
            continue; // .bss and friends: nothing to program
        if (static_cast<std::uint64_t>(offset) + filesz > f.size())
            throw ImageError(name + ": segment " + std::to_string(i) + " runs past the end of the file");
        // The load address is where the bytes sit in flash; the start-up
        // code copies initialised data to RAM itself.
        place(flash, paddr, &f[offset], filesz, name + ": segment " + std::to_string(i));
        any = true;
    }
    if (!any)
        throw ImageError(name + ": no loadable segment");
    return flash;
}

FlashImage load_uf2(const std::vector<std::uint8_t> &f, const std::string &name)
{
    if (f.size() % uf2_block_size != 0)
        throw ImageError(name + ": UF2 size is not a multiple of 512 bytes");
    // A transfer is the set of blocks sharing a family and a block count; the
    // ROM writes one only once all its blocks have arrived (§5.5.3), which
    // is how an extra "absolute" block meant for an A2 erratum is skipped.
    struct Transfer {
        std::map<std::uint32_t, std::pair<std::uint32_t, std::size_t>> blocks; // number -> (target, file offset)
        std::uint32_t total = 0;
    };
    std::map<std::pair<std::uint32_t, std::uint32_t>, Transfer> transfers;
    for (std::size_t at = 0; at < f.size(); at += uf2_block_size) {
        const std::uint8_t *b = &f[at];
        if (le32(b) != uf2_magic0 || le32(b + 4) != uf2_magic1 || le32(b + 508) != uf2_magic_end)
            throw ImageError(name + ": bad UF2 magic in block at byte " + std::to_string(at));
        const std::uint32_t flags = le32(b + 8), target = le32(b + 12), size = le32(b + 16);
        const std::uint32_t number = le32(b + 20), total = le32(b + 24), family = le32(b + 28);
        if (!(flags & uf2_flag_family_present) || (flags & uf2_flag_not_main_flash) || size != uf2_payload ||
            target % uf2_payload != 0 || number >= total)
            continue; // the ROM ignores such blocks
        if (family != family_rp2350_arm_s && family != family_absolute && family != family_data &&
            family != family_rp2350_riscv)
            continue;
        if (target < address::flash_base || target >= address::flash_window_end)
            continue;
        Transfer &t = transfers[{family, total}];
        t.total = total;
        t.blocks[number] = {target, at};
    }
    for (const auto &[key, t] : transfers) {
        if (t.blocks.size() != t.total || key.first == family_rp2350_riscv)
            continue;
        FlashImage flash = erased_flash();
        for (const auto &[number, where] : t.blocks)
            place(flash, where.first, &f[where.second + 32], uf2_payload, name + ": UF2 block " + std::to_string(number));
        return flash;
    }
    throw ImageError(name + ": no complete Arm UF2 transfer (family RP2350_ARM_S or ABSOLUTE)");
}

struct Item {
    std::uint8_t type;
    std::uint32_t words; // including the header word
    std::uint32_t offset; // of the header word, in flash
};

std::uint32_t word_at(const FlashImage &flash, std::uint32_t offset)
{
    return offset + 4 <= flash.bytes.size() ? le32(&flash.bytes[offset]) : 0;
}

// Parses the block whose start marker is at `offset`; nullopt if malformed.
std::optional<std::vector<Item>> parse_block(const FlashImage &flash, std::uint32_t offset, std::uint32_t &link)
{
    std::vector<Item> items;
    std::uint32_t at = offset + 4;
    std::uint32_t item_words = 0;
    while (at - offset < image_def_max_bytes * 2) {
        const std::uint32_t header = word_at(flash, at);
        const std::uint8_t type = header & 0xFF;
        const std::uint32_t words = (type & item_two_byte_size) ? (header >> 8) & 0xFFFF : (header >> 8) & 0xFF;
        if (type == item_last) {
            if (words != item_words || word_at(flash, at + 8) != block_end_marker)
                return std::nullopt;
            link = word_at(flash, at + 4);
            return items;
        }
        if (words == 0)
            return std::nullopt;
        items.push_back({static_cast<std::uint8_t>(type & ~item_two_byte_size), words, at});
        item_words += words;
        at += 4 * words;
    }
    return std::nullopt;
}

} // namespace

FlashImage load_image_bytes(const std::vector<std::uint8_t> &file, const std::string &name)
{
    if (file.size() >= 4 && std::memcmp(file.data(), elf_magic, 4) == 0)
        return load_elf(file, name);
    if (file.size() >= 8 && le32(file.data()) == uf2_magic0 && le32(file.data() + 4) == uf2_magic1)
        return load_uf2(file, name);
    throw ImageError(name + ": neither an ELF nor a UF2 file");
}

FlashImage load_image(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ImageError(path + ": cannot open");
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw ImageError(path + ": read error");
    return load_image_bytes(file, path);
}

EntryPoint find_entry_point(const FlashImage &flash)
{
    std::optional<std::uint32_t> first;
    for (std::uint32_t at = 0; at < block_search_span; at += 4)
        if (word_at(flash, at) == block_start_marker) {
            std::uint32_t link = 0;
            if (parse_block(flash, at, link)) {
                first = at;
                break;
            }
        }
    if (!first)
        throw ImageError("no IMAGE_DEF (no valid block) in the first 4 KB of flash: the boot ROM would not boot this image");

    // Follow the block loop back to the first block; the last IMAGE_DEF wins.
    std::optional<EntryPoint> entry;
    std::string refusal = "the block loop holds no IMAGE_DEF";
    std::uint32_t at = *first;
    for (unsigned n = 0; n < max_blocks_in_loop; ++n) {
        std::uint32_t link = 0;
        const auto items = parse_block(flash, at, link);
        if (!items)
            throw ImageError("malformed block at flash offset " + std::to_string(at));
        if (!items->empty() && (*items)[0].type == item_image_type && (*items)[0].words == 1) {
            const std::uint32_t flags = word_at(flash, (*items)[0].offset) >> 16;
            const std::uint32_t image_type = flags & 0xF, security = (flags >> 4) & 0x3;
            const std::uint32_t cpu = (flags >> 8) & 0x7, chip = (flags >> 12) & 0x7;
            if (image_type != image_type_exe)
                refusal = "the IMAGE_DEF does not describe an executable";
            else if (chip != chip_rp2350)
                refusal = "the IMAGE_DEF is not for the RP2350";
            else if (cpu != cpu_arm)
                refusal = "the IMAGE_DEF is not for the Arm cores";
            else if (security == security_ns)
                refusal = "the IMAGE_DEF marks the image Non-secure";
            else {
                EntryPoint e;
                e.vector_table = address::flash_base;
                for (const Item &item : *items) {
                    if (item.type == item_vector_table && item.words == 2)
                        e.vector_table = word_at(flash, item.offset + 4);
                    if ((item.type & 0x7F) == (item_entry_point & 0x7F) && (item.words == 3 || item.words == 4)) {
                        e.pc = word_at(flash, item.offset + 4);
                        e.sp = word_at(flash, item.offset + 8);
                        if (item.words == 4)
                            e.stack_limit = word_at(flash, item.offset + 12);
                    }
                }
                if (e.pc == 0) {
                    const std::uint32_t table = e.vector_table - address::flash_base;
                    e.sp = word_at(flash, table);
                    e.pc = word_at(flash, table + 4);
                }
                entry = e;
            }
        }
        at = static_cast<std::uint32_t>(static_cast<std::int64_t>(at) + static_cast<std::int32_t>(link));
        if (at == *first)
            break;
        if (at >= flash.bytes.size() || word_at(flash, at) != block_start_marker)
            throw ImageError("the block loop's link leads to no block (flash offset " + std::to_string(at) + ")");
    }
    if (!entry)
        throw ImageError("no bootable IMAGE_DEF in the first 4 KB of flash (" + refusal +
                         "): the boot ROM would not boot this image");
    return *entry;
}

} // namespace veskar::emu
