// The block the RP2350 boot ROM looks for in the first 4 KB of flash before
// it will run an image (RP2350 datasheet §5.9.1, §5.9.5.1): one IMAGE_TYPE
// item saying "Arm, Secure, executable, RP2350", in a loop of one block.
// With no VECTOR_TABLE or ENTRY_POINT item, the ROM enters through the
// vector table at the start of the image.

#include <stdint.h>

#define BLOCK_START_MARKER 0xFFFFDED3u
#define BLOCK_END_MARKER 0xAB123579u

// Item header: type in bits 7:0, size in words (header included) above it.
#define ITEM_TYPE_IMAGE_TYPE 0x42u
#define ITEM_ONE_WORD (1u << 8)
// LAST has a two-byte size: the number of item words before it.
#define ITEM_TYPE_LAST 0xFFu
#define ITEM_LAST_COVERS_ONE_WORD (1u << 8)

// IMAGE_TYPE flags, bits 31:16 of its header (RP2350 datasheet §5.9.3.1).
#define IMAGE_TYPE_EXE 0x0001u
#define IMAGE_TYPE_SECURE (0x2u << 4)
#define IMAGE_TYPE_CPU_ARM (0x0u << 8)
#define IMAGE_TYPE_CHIP_RP2350 (0x1u << 12)
#define IMAGE_TYPE_FLAGS (IMAGE_TYPE_EXE | IMAGE_TYPE_SECURE | IMAGE_TYPE_CPU_ARM | IMAGE_TYPE_CHIP_RP2350)

// 0: the block links back to itself.
#define BLOCK_LINK_SELF 0u

__attribute__((section(".image_def"), used)) const uint32_t image_def[5] = {
    BLOCK_START_MARKER,
    (IMAGE_TYPE_FLAGS << 16) | ITEM_ONE_WORD | ITEM_TYPE_IMAGE_TYPE,
    ITEM_LAST_COVERS_ONE_WORD | ITEM_TYPE_LAST,
    BLOCK_LINK_SELF,
    BLOCK_END_MARKER,
};

_Static_assert(((IMAGE_TYPE_FLAGS << 16) | ITEM_ONE_WORD | ITEM_TYPE_IMAGE_TYPE) == 0x10210142u,
               "IMAGE_TYPE word of an Arm Secure RP2350 executable");
