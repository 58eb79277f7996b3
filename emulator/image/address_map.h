// Where things live in the RP2350's address space (Arm, Secure view).
#pragma once

#include <cstdint>

namespace veskar::emu::address {

// RP2350 datasheet §2.2.2: XIP flash; a Pico 2 carries 4 MB.
constexpr std::uint32_t flash_base = 0x1000'0000;
constexpr std::uint32_t flash_size = 4u << 20;
// RP2350 datasheet §5.1.18: UF2 flash targets lie in the two 16 MB windows.
constexpr std::uint32_t flash_window_end = 0x1200'0000;
// RP2350 datasheet §2.2.3: SRAM0-7 striped, then SCRATCH_X and SCRATCH_Y.
constexpr std::uint32_t sram_base = 0x2000'0000;
constexpr std::uint32_t sram_end = 0x2008'2000;

// RP2350 datasheet §2.2.4: APB peripherals.
constexpr std::uint32_t clocks_base = 0x4001'0000;
constexpr std::uint32_t resets_base = 0x4002'0000;
constexpr std::uint32_t io_bank0_base = 0x4002'8000;
constexpr std::uint32_t pads_bank0_base = 0x4003'8000;
constexpr std::uint32_t xosc_base = 0x4004'8000;
constexpr std::uint32_t pll_sys_base = 0x4005'0000;
constexpr std::uint32_t uart0_base = 0x4007'0000;
constexpr std::uint32_t timer0_base = 0x400B'0000;
constexpr std::uint32_t xip_qmi_base = 0x400D'0000;
constexpr std::uint32_t boot_ram_base = 0x400E'0000;
constexpr std::uint32_t ticks_base = 0x4010'8000;
// Everything on APB and AHB that is not modelled still answers, as an
// unmodelled access, so the run names it instead of crashing the core.
constexpr std::uint32_t apb_window_base = 0x4000'0000;
constexpr std::uint32_t apb_window_end = 0x4020'0000;
constexpr std::uint32_t ahb_window_base = 0x5000'0000;
constexpr std::uint32_t ahb_window_end = 0x5040'0000;

// RP2350 datasheet §2.2.6: SIO, Secure alias.
constexpr std::uint32_t sio_base = 0xD000'0000;
constexpr std::uint32_t sio_span = 0x1000;
constexpr unsigned sio_shift = 12;
// RP2350 datasheet §2.2.7: the Cortex-M33 System Control Space in the PPB
// (NVIC at +0x100, SCB at +0xD00).
constexpr std::uint32_t scs_base = 0xE000'E000;
constexpr std::uint32_t scs_span = 0x1000;
constexpr unsigned scs_shift = 12;

// RP2350 datasheet §2.1.3: each APB/AHB register block answers at +0x1000
// (XOR), +0x2000 (SET) and +0x3000 (CLR), so a block spans 16 KB.
constexpr std::uint32_t block_span = 0x4000;
constexpr unsigned block_shift = 14;
constexpr std::uint32_t alias_shift = 12;
constexpr std::uint32_t register_mask = 0x0FFF;

} // namespace veskar::emu::address
