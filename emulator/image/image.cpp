#include "emulator/image/image.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <variant>

#include "base/bounded_file.h"
#include "emulator/image/address_map.h"
#include "base/hex.h"
#include "elf_file.h"
#include "uf2_reader.h"
#include "uf2_writer.h"

namespace veskar::emu {

namespace {

std::uint32_t le32(const std::uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24); }

// Block format (RP2350 datasheet §5.9.1-§5.9.3).
constexpr std::uint32_t block_search_span = 4096;
constexpr std::uint32_t block_start_marker = 0xFFFF'DED3;
constexpr std::uint32_t block_end_marker = 0xAB12'3579;
constexpr std::uint32_t image_def_max_bytes = 0x180;
constexpr std::uint32_t partition_table_max_bytes = 0x280;
constexpr unsigned max_blocks_in_loop = 16;
// IMAGE_TYPE of size 1 (bits 15:8), the flags in bits 31:16.
constexpr std::uint32_t image_type_header = 0x0142;
constexpr std::uint8_t item_vector_table = 0x03;
constexpr std::uint8_t item_entry_point = 0x44;
constexpr std::uint8_t item_last = 0xFF;
constexpr std::uint8_t item_two_byte_size = 0x80;
constexpr std::uint32_t image_type_exe = 1;
constexpr std::uint32_t security_ns = 1;
constexpr std::uint32_t cpu_arm = 0;
constexpr std::uint32_t cpu_riscv = 1;
constexpr std::uint32_t flag_try_before_you_buy = 0x8000;
constexpr std::uint32_t chip_rp2350 = 1;

FlashImage erased_flash()
{
    return FlashImage{FlashBytes(address::flash_size)};
}

void place(FlashImage &flash, std::uint32_t address, std::span<const std::uint8_t> data, const std::string &what)
{
    if (address < address::flash_base || address - address::flash_base + data.size() > address::flash_size)
        throw ImageError(what + " at " + std::to_string(address) + " lies outside the 4 MB flash");
    const std::uint32_t offset = address - address::flash_base;
    std::copy(data.begin(), data.end(), flash.bytes.begin() + offset);
    flash.used = std::max<std::uint32_t>(flash.used, offset + static_cast<std::uint32_t>(data.size()));
}

FlashImage load_elf(const std::vector<std::uint8_t> &file, const std::string &name)
{
    uf2::ElfImage elf;
    try {
        elf = uf2::parse_elf(file);
    } catch (const uf2::ElfError &e) {
        throw ImageError(name + ": " + e.what());
    }
    if (elf.segments.empty())
        throw ImageError(name + ": no loadable segment");
    // The load address is where the bytes sit in flash; the start-up code
    // copies initialised data to RAM itself.
    FlashImage flash = erased_flash();
    for (const uf2::LoadSegment &segment : elf.segments)
        place(flash, segment.address, segment.bytes, name + ": segment");
    return flash;
}

// Why the boot ROM would not write this block (RP2350 datasheet §5.5.2,
// §5.5.3, §5.1.18), or nothing when it takes it.
std::optional<std::string> rom_skips(const uf2::Uf2Block &b)
{
    if (!(b.flags & uf2::flag_family_id_present))
        return "no family ID (flag 0x2000 clear)";
    if (b.flags & uf2::flag_not_main_flash)
        return "flagged not-main-flash (0x1)";
    if (b.payload.size() != uf2::payload_size)
        return "payload not 256 bytes";
    if (b.target_address % uf2::payload_size != 0)
        return "target address not 256-byte aligned";
    if (b.block_number >= b.block_count)
        return "block number not below the block count";
    if (b.family_id != uf2::family_rp2350_arm_s && b.family_id != uf2::family_absolute &&
        b.family_id != uf2::family_data && b.family_id != uf2::family_rp2350_riscv)
        return "a family an RP2350 without a partition table does not take";
    if (b.target_address < address::flash_base || b.target_address >= address::flash_window_end)
        return "target outside the flash windows";
    return std::nullopt;
}

FlashImage load_uf2(const std::vector<std::uint8_t> &file, const std::string &name)
{
    std::vector<uf2::Uf2Block> blocks;
    try {
        blocks = uf2::parse_uf2(file);
    } catch (const uf2::Uf2Error &e) {
        throw ImageError(name + ": UF2 " + e.what());
    }
    // A transfer is the set of blocks sharing a family and a block count; the
    // ROM writes one only once all its blocks have arrived (§5.5.3), which
    // is how an extra "absolute" block meant for an A2 erratum is skipped.
    struct Transfer {
        std::map<std::uint32_t, const uf2::Uf2Block *> blocks; // by block number
        std::uint32_t total = 0;
    };
    std::map<std::pair<std::uint32_t, std::uint32_t>, Transfer> transfers;
    std::vector<std::pair<std::string, unsigned>> skipped; // reason, blocks, in order of first sight
    for (const uf2::Uf2Block &b : blocks) {
        if (const auto reason = rom_skips(b)) {
            auto seen = std::find_if(skipped.begin(), skipped.end(), [&](const auto &s) { return s.first == *reason; });
            if (seen == skipped.end())
                skipped.emplace_back(*reason, 1);
            else
                ++seen->second;
            continue;
        }
        Transfer &t = transfers[{b.family_id, b.block_count}];
        t.total = b.block_count;
        t.blocks[b.block_number] = &b;
    }
    bool riscv_complete = false;
    for (const auto &[key, t] : transfers) {
        if (t.blocks.size() != t.total)
            continue;
        if (key.first == uf2::family_rp2350_riscv) {
            riscv_complete = true;
            continue;
        }
        FlashImage flash = erased_flash();
        for (const auto &[number, b] : t.blocks)
            place(flash, b->target_address, b->payload, name + ": UF2 block " + std::to_string(number));
        return flash;
    }
    if (riscv_complete)
        throw ImageError(name + ": the UF2 holds only a RISC-V transfer (family RP2350_RISCV), after which the boot "
                                "ROM would reboot into RISC-V; this emulator runs Arm images only");
    std::string why;
    for (const auto &[reason, count] : skipped)
        why += (why.empty() ? "; the boot ROM skips " : ", ") + std::to_string(count) + " block" +
               (count == 1 ? "" : "s") + " (" + reason + ")";
    throw ImageError(name + ": no complete Arm UF2 transfer (family RP2350_ARM_S or ABSOLUTE)" + why);
}

struct Item {
    std::uint8_t type; // without the size-width bit
    std::uint32_t words; // including the header word
    std::uint32_t offset; // of the header word, in flash
};

// A well-formed block: its items, its link and its length.
struct Block {
    std::vector<Item> items;
    std::int32_t link = 0;   // byte offset from this block's start marker to the next one's
    std::uint32_t bytes = 0; // from the start marker to the end marker inclusive
};

std::uint32_t word_at(const FlashImage &flash, std::uint32_t offset)
{
    return offset + 4 <= flash.bytes.size() ? le32(&flash.bytes[offset]) : 0;
}

// Parses the block whose start marker is at `offset`; nullopt if malformed.
std::optional<Block> parse_block(const FlashImage &flash, std::uint32_t offset)
{
    Block block;
    std::uint32_t at = offset + 4;
    std::uint32_t item_words = 0;
    while (at - offset < partition_table_max_bytes) {
        const std::uint32_t header = word_at(flash, at);
        const std::uint8_t type = header & 0xFF;
        const std::uint32_t words = (type & item_two_byte_size) ? (header >> 8) & 0xFFFF : (header >> 8) & 0xFF;
        if (type == item_last) {
            if (words != item_words || word_at(flash, at + 8) != block_end_marker)
                return std::nullopt;
            block.link = static_cast<std::int32_t>(word_at(flash, at + 4));
            block.bytes = at + 12 - offset;
            return block;
        }
        if (words == 0)
            return std::nullopt;
        block.items.push_back({static_cast<std::uint8_t>(type & ~item_two_byte_size), words, at});
        item_words += words;
        at += 4 * words;
    }
    return std::nullopt;
}

// An IMAGE_DEF the boot ROM would take, or why it takes none from this block.
struct ImageDef {
    std::uint32_t flags = 0; // IMAGE_TYPE flags, bits 15:0
    EntryPoint entry;
};

std::variant<ImageDef, std::string> read_image_def(const FlashImage &flash, const Block &block)
{
    // §5.9.3.1: only a first item of exactly IMAGE_TYPE, one word, makes
    // the block an IMAGE_DEF.
    if (block.items.empty() || (word_at(flash, block.items[0].offset) & 0xFFFF) != image_type_header)
        return std::string("its first item is not an IMAGE_TYPE of size 1");
    if (block.bytes > image_def_max_bytes)
        return "it is " + std::to_string(block.bytes) + " bytes long, over the 384 an IMAGE_DEF may take";
    ImageDef def;
    def.flags = word_at(flash, block.items[0].offset) >> 16;
    def.entry.vector_table = address::flash_base;
    bool entry_item = false;
    for (const Item &item : block.items) {
        if (item.type == item_vector_table) {
            if (item.words != 2)
                return "its VECTOR_TABLE item has size " + std::to_string(item.words) + ", not 2";
            def.entry.vector_table = word_at(flash, item.offset + 4);
        }
        if (item.type == item_entry_point) {
            if (item.words != 3 && item.words != 4)
                return "its ENTRY_POINT item has size " + std::to_string(item.words) + ", not 3 or 4";
            entry_item = true;
            def.entry.pc = word_at(flash, item.offset + 4);
            // A fourth word would be a stack limit: the ROM hands over with
            // MSPLIM 0 regardless.
            def.entry.sp = word_at(flash, item.offset + 8);
        }
    }
    if (!entry_item) {
        const std::uint32_t table = def.entry.vector_table - address::flash_base;
        def.entry.sp = word_at(flash, table);
        def.entry.pc = word_at(flash, table + 4);
    }
    return def;
}

// The checks the ROM makes on the IMAGE_DEF it chose (§5.9.3.1); nothing
// when it would enter the image.
std::optional<std::string> image_def_refusal(std::uint32_t flags)
{
    const std::uint32_t image_type = flags & 0xF, security = (flags >> 4) & 0x3;
    const std::uint32_t cpu = (flags >> 8) & 0x7, chip = (flags >> 12) & 0x7;
    if (image_type != image_type_exe)
        return "the IMAGE_DEF does not describe an executable (image type " + std::to_string(image_type) + ")";
    if (chip != chip_rp2350)
        return "the IMAGE_DEF is not for the RP2350 (chip " + std::to_string(chip) + ")";
    if (cpu == cpu_riscv)
        return std::string("the IMAGE_DEF is a RISC-V executable, for which the boot ROM would reboot into RISC-V; "
                           "this emulator runs Arm images only");
    if (cpu != cpu_arm)
        return "the IMAGE_DEF is not for the Arm cores (CPU " + std::to_string(cpu) + ")";
    if (security == security_ns)
        return std::string("the IMAGE_DEF marks an Arm executable Non-secure, which the boot ROM does not enter");
    if (flags & flag_try_before_you_buy)
        return std::string("the IMAGE_DEF is flagged try-before-you-buy, which the boot ROM refuses on a normal boot");
    return std::nullopt;
}

} // namespace

FlashImage load_image_bytes(const std::vector<std::uint8_t> &file, const std::string &name)
{
    if (uf2::has_elf_magic(file))
        return load_elf(file, name);
    if (uf2::has_uf2_magic(file))
        return load_uf2(file, name);
    throw ImageError(name + ": neither an ELF nor a UF2 file");
}

FlashImage load_image(const std::string &path)
{
    std::string why;
    const auto bytes = read_bounded_file(path, image_file_max, why);
    if (!bytes)
        throw ImageError(path + ": cannot read the image: " + why);
    // One block copy: built from the string's char iterators the vector
    // would be filled byte by byte.
    std::vector<std::uint8_t> file(bytes->size());
    std::memcpy(file.data(), bytes->data(), bytes->size());
    return load_image_bytes(file, path);
}

EntryPoint find_entry_point(const FlashImage &flash)
{
    const std::string refused = "the boot ROM would not boot this image: ";
    std::optional<std::uint32_t> first;
    for (std::uint32_t at = 0; at < block_search_span && !first; at += 4)
        if (word_at(flash, at) == block_start_marker && parse_block(flash, at))
            first = at;
    if (!first)
        throw ImageError(refused + "no IMAGE_DEF (no valid block) in the first 4 KB of flash");

    // Walk the loop back to the first block (§5.1.5.2, §5.9.1); the last
    // IMAGE_DEF in it is the one the ROM enters.
    std::optional<ImageDef> chosen;
    std::string why_none = "the block loop holds no IMAGE_DEF";
    std::uint32_t at = *first;
    for (unsigned n = 0; n < max_blocks_in_loop; ++n) {
        const auto block = parse_block(flash, at);
        if (!block)
            throw ImageError(refused + "malformed block at flash offset " + hex32(at));
        auto def = read_image_def(flash, *block);
        if (auto *taken = std::get_if<ImageDef>(&def))
            chosen = *taken;
        else
            why_none = "the block at flash offset " + hex32(at) + " is no IMAGE_DEF: " + std::get<std::string>(def);
        // Only the first block may link to itself, and the first block of a
        // loop has the lowest address.
        if (block->link == 0 && at != *first)
            throw ImageError(refused + "the block at flash offset " + hex32(at) +
                             " has a link of 0, which only the first block may have");
        const std::int64_t next = static_cast<std::int64_t>(at) + block->link;
        if (next < *first)
            throw ImageError(refused + "the block at flash offset " + hex32(at) + " links below the first block (to " +
                             (next < 0 ? "-" + hex32(static_cast<std::uint32_t>(-next)) : hex32(static_cast<std::uint32_t>(next))) + ")");
        at = static_cast<std::uint32_t>(next);
        if (at == *first)
            break;
        if (at >= flash.bytes.size() || word_at(flash, at) != block_start_marker)
            throw ImageError(refused + "the block loop's link leads to no block (flash offset " + hex32(at) + ")");
    }
    if (!chosen)
        throw ImageError(refused + "no bootable IMAGE_DEF in the first 4 KB of flash (" + why_none + ")");
    if (const auto refusal = image_def_refusal(chosen->flags))
        throw ImageError(refused + *refusal);
    return chosen->entry;
}

} // namespace veskar::emu
