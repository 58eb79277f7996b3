/* veskar on a Pico 2: code and constants execute in place from flash, data
   and .bss in main SRAM, the stack alone in SCRATCH_Y.
   RP2350 datasheet §2.2.2 (XIP flash), §2.2.3 (SRAM); 4 MB of flash on a Pico 2. */

MEMORY
{
    FLASH (rx)      : ORIGIN = 0x10000000, LENGTH = 4M
    RAM (rwx)       : ORIGIN = 0x20000000, LENGTH = 512K
    SCRATCH_Y (rw)  : ORIGIN = 0x20081000, LENGTH = 4K
}

ENTRY(reset_handler)

SECTIONS
{
    /* The ROM enters through the vector table at the image start; picotool
       looks for the binary-info header in the first 1 KB and the ROM for
       the IMAGE_DEF in the first 4 KB: all three come first, in that order. */
    .start :
    {
        KEEP(*(.vectors))
        KEEP(*(.binary_info_header))
        KEEP(*(.image_def))
    } > FLASH

    .text :
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    .ARM.exidx :
    {
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    } > FLASH

    .init_array :
    {
        . = ALIGN(4);
        __preinit_array_start = .;
        KEEP(*(.preinit_array))
        __preinit_array_end = .;
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > FLASH

    .data :
    {
        . = ALIGN(4);
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT > FLASH
    __data_load = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM

    /* Where the image ends in flash: the last byte a UF2 must carry. */
    __flash_binary_end = LOADADDR(.data) + SIZEOF(.data);

    /* The main stack owns SCRATCH_Y; MSPLIM is set to its bottom, so an
       overflow faults rather than running into anything else. */
    .stack (NOLOAD) :
    {
        __stack_limit = .;
        . += LENGTH(SCRATCH_Y);
        __stack_top = .;
    } > SCRATCH_Y

    /* No heap: nothing may allocate at run time. */
    /DISCARD/ : { *(.heap*) }
}
