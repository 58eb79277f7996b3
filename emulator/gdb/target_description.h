// How the core's registers look to gdb: the order and width of every
// register in the 'g' packet and the target description that names them.
// The FPU is described as d0..d15 (org.gnu.gdb.arm.vfp), from which gdb
// itself derives s0..s31, so the core's s registers travel in pairs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "emulator/debug/debug_target.h"

namespace veskar::emu::gdb {

struct RegisterSlot {
    std::string_view name;
    unsigned bytes;  // 4, or 8 for a d register
    debug::Reg first;       // the core register, or the low half of a d register
};

// In gdb's register numbers: slot i is what "p i" and "P i=" address.
std::span<const RegisterSlot> register_slots();

// The target.xml document gdb reads with qXfer:features:read.
const std::string &target_xml();

} // namespace veskar::emu::gdb
