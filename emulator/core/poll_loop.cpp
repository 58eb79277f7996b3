/*
 * Decides whether the code at the core's PC is a polling loop by running it in a small Thumb
 * interpreter rather than by analysing the code. recognise_poll_loop drives one Interpreter
 * through two iterations from the head. Each iterate() call steps execute() or execute32() until
 * the PC is back at the head, costs each instruction with instruction_cycles plus the taken-branch
 * penalty, and records the addresses it ran in a Path. The Interpreter's read-before-write and
 * written masks build up across both iterations and become the PollLoop's dependency sets.
 * may_start_poll_loop is a cheaper screen that uses in_subset, which checks opcode patterns only
 * and runs nothing.
 */
#include "emulator/core/poll_loop.h"

#include <algorithm>

#include "emulator/core/instruction_cost.h"

namespace veskar::emu {

namespace {

constexpr unsigned sp = 13, pc = 15;
// The bit positions match CoreRegisters::apsr: N, Z, C and V in bits 31:28.
constexpr std::uint32_t flag_n = 1u << 31, flag_z = 1u << 30, flag_c = 1u << 29, flag_v = 1u << 28;
// A polling loop body is a handful of instructions; anything longer is not one.
constexpr unsigned max_instructions = 24;

// The instruction addresses of one iteration, in the order they ran. Equality looks only at the
// first `size` entries, so leftovers from a longer earlier path do not matter.
struct Path {
    std::array<std::uint32_t, max_instructions> at{};
    unsigned size = 0;
    bool operator==(const Path &other) const
    {
        return size == other.size && std::equal(at.begin(), at.begin() + size, other.at.begin());
    }
};

// The outcome of one instruction. ok = false means the instruction is outside the subset or is a
// disallowed load, and recognition ends there.
struct Step {
    bool ok = true;
    bool read_input = false;
    std::uint32_t next_pc = 0;
    bool taken = false;                        // a branch went elsewhere than the next instruction
    std::optional<unsigned> counts_down;       // SUBS Rd, Rd, #1 on this register
};

// One instance serves one recognition. Its dependency masks are never reset between iterate()
// calls, so they describe both iterations together.
class Interpreter {
public:
    Interpreter(const HalfwordReader &code, std::uint32_t input, std::uint32_t value)
        : code_(code), input_(input), value_(value)
    {
    }

    // Runs from regs.r[15] until the PC is back at `head`; false if anything
    // outside the subset happens on the way.
    bool iterate(CoreRegisters &regs, std::uint32_t head, PollLoop &shape, Path &path, std::optional<unsigned> &counter)
    {
        // Counts loads of the input register; an iteration qualifies only with exactly one.
        unsigned reads = 0;
        shape.instructions = 0;
        shape.cycles = 0;
        path.size = 0;
        counter.reset();
        // Set right after the counting SUBS and checked at the next instruction, which must be a
        // taken branch back to the head.
        bool counter_then_back = false;
        do {
            // Checked before each instruction runs, so 24 instructions pass and a 25th rejects the
            // loop.
            if (shape.instructions == max_instructions)
                return false;
            const std::uint32_t at = regs.r[pc];
            path.at[path.size++] = at;
            const Step step = execute(regs);
            if (!step.ok)
                return false;
            // The cost comes from the encoding at the old PC; the second half-word is fetched only
            // for a 32-bit instruction.
            const std::uint16_t first = code_(at);
            const std::uint16_t second = is_thumb32(first) ? code_(at + 2) : 0;
            shape.cycles += instruction_cycles(first, second) + (step.taken ? taken_branch_penalty : 0);
            ++shape.instructions;
            reads += step.read_input;
            // The counter's SUBS must be followed at once by the back branch.
            if (counter_then_back && !(step.taken && step.next_pc == head))
                return false;
            counter_then_back = false;
            if (step.counts_down) {
                // A second counting SUBS in the same iteration rejects the loop, so exactly one
                // register is the counter.
                if (counter)
                    return false;
                counter = step.counts_down;
                counter_then_back = true;
            }
            regs.r[pc] = step.next_pc;
        } while (regs.r[pc] != head);
        return reads == 1 && counter.has_value();
    }

private:
    std::uint16_t half(std::uint32_t at) const { return code_(at); }

    // Register and flag accesses, noting what the iteration reads before it
    // writes it (what it depends on) and what it writes.
    std::uint32_t get(const CoreRegisters &regs, unsigned n)
    {
        // A register is live-in only if nothing in this recognition wrote it first. For example,
        // LDR r3 then ANDS r3, r2 makes the base register and r2 live, but not r3.
        if (!(written_ & (1u << n)))
            live_in_ |= 1u << n;
        return regs.r[n];
    }
    void put(CoreRegisters &regs, unsigned n, std::uint32_t v)
    {
        written_ |= 1u << n;
        regs.r[n] = v;
    }
    std::uint32_t flags(const CoreRegisters &regs, std::uint32_t which)
    {
        // Only the requested flags not yet written become live-in.
        if ((flags_written_ & which) != which)
            flags_live_in_ |= which & ~flags_written_;
        return regs.apsr & which;
    }
    void put_flags(CoreRegisters &regs, std::uint32_t which, std::uint32_t values)
    {
        flags_written_ |= which;
        regs.apsr = (regs.apsr & ~which) | (values & which);
    }

    void set_nz(CoreRegisters &regs, std::uint32_t result)
    {
        put_flags(regs, flag_n | flag_z, (result & 0x8000'0000 ? flag_n : 0) | (result == 0 ? flag_z : 0));
    }

    void set_c(CoreRegisters &regs, bool carry) { put_flags(regs, flag_c, carry ? flag_c : 0); }

    // a - b with all four flags, as CMP and SUBS set them.
    std::uint32_t subtract(CoreRegisters &regs, std::uint32_t a, std::uint32_t b)
    {
        const std::uint32_t result = a - b;
        set_nz(regs, result);
        set_c(regs, a >= b);
        const bool overflow = ((a ^ b) & (a ^ result)) >> 31;
        put_flags(regs, flag_v, overflow ? flag_v : 0);
        return result;
    }

    // Reads all four flags through flags(), so any conditional branch makes every flag not yet
    // written live-in, even ones its condition ignores. For example, LT (0xB): 0xB >> 1 = 5 gives
    // n == v, and the low bit inverts it to n != v.
    bool condition_holds(const CoreRegisters &regs, unsigned cond)
    {
        const bool n = flags(regs, flag_n), z = flags(regs, flag_z), c = flags(regs, flag_c), v = flags(regs, flag_v);
        bool result = false;
        switch (cond >> 1) {
        case 0: result = z; break;
        case 1: result = c; break;
        case 2: result = n; break;
        case 3: result = v; break;
        case 4: result = c && !z; break;
        case 5: result = n == v; break;
        case 6: result = !z && n == v; break;
        // Conditions 0xE and 0xF mean always. B<cond> never passes them because it excludes those
        // encodings.
        default: return true;
        }
        return (cond & 1) ? !result : result;
    }

    // ThumbExpandImm_C (Armv8-M ARM §A5.3.2), carry left unchanged for the
    // plain forms.
    static std::optional<std::uint32_t> expand_immediate(std::uint16_t first, std::uint16_t second)
    {
        // imm12 is i:imm3:imm8. When bits 11:10 are zero, bits 9:8 pick the pattern. For example,
        // 0x301 gives 0x01010101. A zero imm8 with a replicating pattern gives nothing, and the
        // instruction is rejected.
        const std::uint32_t imm12 = ((first & 0x0400) << 1) | ((second & 0x7000) >> 4) | (second & 0xFF);
        const std::uint32_t imm8 = imm12 & 0xFF;
        if ((imm12 >> 10) == 0) {
            switch ((imm12 >> 8) & 0x3) {
            case 0: return imm8;
            case 1: return imm8 ? std::optional<std::uint32_t>(imm8 << 16 | imm8) : std::nullopt;
            case 2: return imm8 ? std::optional<std::uint32_t>(imm8 << 24 | imm8 << 8) : std::nullopt;
            default: return imm8 ? std::optional<std::uint32_t>(imm8 * 0x0101'0101u) : std::nullopt;
            }
        }
        return std::nullopt; // rotated constants change the carry: not needed here
    }

    Step load(CoreRegisters &regs, unsigned rt, std::uint32_t address, std::uint32_t size)
    {
        Step step;
        // A load from any address but the input sets reads_elsewhere, so the caller learns that
        // the block polls something else. A load into the PC or SP fails without setting it.
        if (address != input_ || rt == pc || rt == sp) {
            reads_elsewhere = address != input_;
            step.ok = false;
            return step;
        }
        // Every load of the input yields value_, whatever the size of the access.
        put(regs, rt, value_);
        step.read_input = true;
        step.next_pc = regs.r[pc] + size;
        return step;
    }

    Step branch(const CoreRegisters &regs, std::uint32_t size, std::uint32_t target)
    {
        Step step;
        step.next_pc = target;
        // A branch whose target is the next instruction counts as not taken and costs no refill.
        step.taken = target != regs.r[pc] + size;
        return step;
    }

    // The few Thumb encodings a polling loop is made of, as one list in the
    // order of the Armv8-M ARM's tables: splitting it would scatter a
    // decoder that is read as a table.
    Step execute(CoreRegisters &regs)
    {
        const std::uint32_t at = regs.r[pc];
        const std::uint16_t op = half(at);
        Step step;
        step.next_pc = at + 2;
        if (is_thumb32(op))
            return execute32(regs, op, half(at + 2));
        // The low-register fields in bits 2:0 and 5:3, shared by several of the forms below.
        const unsigned rd = op & 0x7, rm3 = (op >> 3) & 0x7;
        if ((op & 0xF800) == 0x6800) // LDR Rt, [Rn, #imm5 * 4]
            return load(regs, rd, get(regs, rm3) + ((op >> 6) & 0x1F) * 4, 2);
        if ((op & 0xFFC0) == 0x40C0) { // LSRS Rdn, Rm
            // The shift comes from the low byte of Rm. A shift of 0 leaves C alone. A shift of 32
            // sets C from bit 31 and gives 0; for example, 0x80000000 sets C. Larger shifts clear
            // both.
            const unsigned shift = get(regs, rm3) & 0xFF;
            const std::uint32_t x = get(regs, rd);
            const std::uint32_t result = shift >= 32 ? 0 : x >> shift;
            if (shift != 0)
                set_c(regs, shift <= 32 && ((x >> (shift - 1)) & 1));
            put(regs, rd, result);
            set_nz(regs, result);
            return step;
        }
        if ((op & 0xF800) == 0x0800) { // LSRS Rd, Rm, #imm5 (0 means 32)
            // As with the register form, a shift of 32 puts bit 31 in C and leaves 0 in Rd.
            const unsigned shift = ((op >> 6) & 0x1F) ? ((op >> 6) & 0x1F) : 32;
            const std::uint32_t x = get(regs, rm3);
            set_c(regs, (x >> (shift - 1)) & 1);
            put(regs, rd, shift == 32 ? 0 : x >> shift);
            set_nz(regs, regs.r[rd]);
            return step;
        }
        if ((op & 0xFFC0) == 0x4000) { // ANDS Rdn, Rm
            put(regs, rd, get(regs, rd) & get(regs, rm3));
            set_nz(regs, regs.r[rd]);
            return step;
        }
        if ((op & 0xFFC0) == 0x4200) { // TST Rn, Rm
            set_nz(regs, get(regs, rd) & get(regs, rm3));
            return step;
        }
        if ((op & 0xFFC0) == 0x4280) { // CMP Rn, Rm (low registers)
            subtract(regs, get(regs, rd), get(regs, rm3));
            return step;
        }
        if ((op & 0xF800) == 0x2800) { // CMP Rn, #imm8
            subtract(regs, get(regs, (op >> 8) & 0x7), op & 0xFF);
            return step;
        }
        if ((op & 0xF800) == 0x2000) { // MOVS Rd, #imm8
            put(regs, (op >> 8) & 0x7, op & 0xFF);
            set_nz(regs, op & 0xFF);
            return step;
        }
        // Only a subtract of 1 with the same source and destination counts down. SUBS r4, r4, #1
        // and SUBS r4, #1 do; SUBS r4, r5, #1 does not.
        if ((op & 0xFE00) == 0x1E00 || (op & 0xF800) == 0x3800) { // SUBS Rd, Rn, #imm3 / SUBS Rdn, #imm8
            const bool wide = (op & 0xF800) == 0x3800;
            const unsigned dst = wide ? (op >> 8) & 0x7 : rd;
            const unsigned src = wide ? dst : rm3;
            const std::uint32_t imm = wide ? op & 0xFF : (op >> 6) & 0x7;
            put(regs, dst, subtract(regs, get(regs, src), imm));
            if (imm == 1 && dst == src)
                step.counts_down = dst;
            return step;
        }
        if ((op & 0xF000) == 0xD000 && ((op >> 8) & 0xF) < 0xE) { // B<cond> (T1)
            // The target is at + 4 + imm8 * 2, with imm8 signed. For example, 0xD1FC (BNE, imm8 =
            // -4) branches to at - 4.
            const std::int32_t offset = static_cast<std::int8_t>(op & 0xFF) * 2;
            if (!condition_holds(regs, (op >> 8) & 0xF))
                return step;
            return branch(regs, 2, at + 4 + static_cast<std::uint32_t>(offset));
        }
        if ((op & 0xF800) == 0xE000) { // B (T2)
            // Shifting left by 21 and then arithmetically right by 20 sign-extends imm11 and
            // doubles it. For example, 0xE7FE gives -4, so the branch targets itself.
            const std::int32_t offset = (static_cast<std::int32_t>(static_cast<std::uint32_t>(op) << 21) >> 20);
            return branch(regs, 2, at + 4 + static_cast<std::uint32_t>(offset));
        }
        if ((op & 0xF500) == 0xB100) { // CBZ/CBNZ
            // The offset is i:imm5:0, unsigned, so these branch forward only. Bit 11 selects CBNZ,
            // and the branch is taken when the register's zeroness differs from that form.
            const std::uint32_t offset = (((op >> 9) & 1) << 6) | (((op >> 3) & 0x1F) << 1);
            const bool zero = get(regs, rd) == 0;
            const bool nonzero_form = op & 0x0800;
            if (zero != nonzero_form)
                return branch(regs, 2, at + 4 + offset);
            return step;
        }
        if (op == 0xBF00) // NOP
            return step;
        step.ok = false;
        return step;
    }

    Step execute32(CoreRegisters &regs, std::uint16_t first, std::uint16_t second)
    {
        const std::uint32_t at = regs.r[pc];
        Step step;
        step.next_pc = at + 4;
        // rn is in first[3:0] and rd in second[11:8], as for the data-processing immediates.
        const unsigned rn = first & 0xF, rd = (second >> 8) & 0xF;
        if ((first & 0xFFF0) == 0xF8D0) // LDR.W Rt, [Rn, #imm12]
            return load(regs, (second >> 12) & 0xF, get(regs, rn) + (second & 0xFFF), 4);
        // Rejects an Rd of PC or SP and an Rn of PC. Bit 4 of the first half-word selects the
        // flag-setting form, which sets N and Z. C is not touched because rotated constants are
        // refused.
        if ((first & 0xFBE0) == 0xF000 && !(second & 0x8000) && rd != pc && rd != sp && rn != pc) {
            // AND{S}.W Rd, Rn, #const
            const auto imm = expand_immediate(first, second);
            if (!imm) {
                step.ok = false;
                return step;
            }
            put(regs, rd, get(regs, rn) & *imm);
            if (first & 0x0010)
                set_nz(regs, regs.r[rd]);
            return step;
        }
        step.ok = false;
        return step;
    }

    const HalfwordReader &code_;
    std::uint32_t input_;
    std::uint32_t value_;

public:
    // Public so that Report can copy it out after the interpreter stops.
    bool reads_elsewhere = false;
    // What the iterations so far read before writing, and wrote (bit n:
    // register n; the PC is the interpreter's own).
    std::uint32_t live_in_ = 0, written_ = 0;
    std::uint32_t flags_live_in_ = 0, flags_written_ = 0;
};

// The subset execute() and execute32() interpret; true for a load in `load`.
bool in_subset(std::uint16_t op, std::uint16_t second, bool &load)
{
    // The load forms assign `load` and return true in one expression. The AND form is accepted
    // here without execute32's register restrictions.
    load = false;
    if (is_thumb32(op)) {
        if ((op & 0xFFF0) == 0xF8D0)
            return load = true;
        return (op & 0xFBE0) == 0xF000 && !(second & 0x8000);
    }
    if ((op & 0xF800) == 0x6800)
        return load = true;
    return (op & 0xFFC0) == 0x40C0 || (op & 0xF800) == 0x0800 || (op & 0xFFC0) == 0x4000 || (op & 0xFFC0) == 0x4200 ||
           (op & 0xFFC0) == 0x4280 || (op & 0xF800) == 0x2800 || (op & 0xF800) == 0x2000 || (op & 0xFE00) == 0x1E00 ||
           (op & 0xF800) == 0x3800 || ((op & 0xF000) == 0xD000 && ((op >> 8) & 0xF) < 0xE) || (op & 0xF800) == 0xE000 ||
           (op & 0xF500) == 0xB100 || op == 0xBF00;
}

} // namespace

// Walks the block instruction by instruction, 2 or 4 bytes at a time, and stops at the first
// encoding outside the subset. A block of only compares and branches gives false because it has no
// load.
bool may_start_poll_loop(const HalfwordReader &code, std::uint32_t address, std::uint32_t size)
{
    bool any_load = false;
    for (std::uint32_t at = address; at < address + size;) {
        const std::uint16_t op = code(at);
        const std::uint16_t second = is_thumb32(op) ? code(at + 2) : 0;
        bool load = false;
        if (!in_subset(op, second, load))
            return false;
        any_load = any_load || load;
        at += is_thumb32(op) ? 4 : 2;
    }
    return any_load;
}

std::optional<PollLoop> recognise_poll_loop(const HalfwordReader &code, const CoreRegisters &regs,
                                            std::uint32_t input, std::uint32_t value, bool *reads_elsewhere)
{
    Interpreter interpreter(code, input, value);
    // The destructor copies reads_elsewhere out on every return path, including early rejections,
    // so the caller learns of a foreign load even when recognition fails.
    struct Report {
        Interpreter &interpreter;
        bool *out;
        ~Report()
        {
            if (out)
                *out = interpreter.reads_elsewhere;
        }
    } report{interpreter, reads_elsewhere};
    const std::uint32_t head = regs.r[pc];
    PollLoop first, second;
    Path path_first, path_second;
    std::optional<unsigned> counter_first, counter_second;
    CoreRegisters one = regs;
    if (!interpreter.iterate(one, head, first, path_first, counter_first))
        return std::nullopt;
    CoreRegisters two = one;
    if (!interpreter.iterate(two, head, second, path_second, counter_second))
        return std::nullopt;
    // The second iteration must retrace the first exactly: the same addresses, the same counter
    // and the same cycle count.
    if (path_first != path_second || counter_first != counter_second || first.cycles != second.cycles)
        return std::nullopt;
    // Only the counter may differ from one iteration to the next: down by one.
    const unsigned counter = *counter_first;
    // For example, with the counter r4 = 10 at entry, `one` must hold r4 = 9 and `two` r4 = 8,
    // with every other register and the APSR equal between `one` and `two`.
    CoreRegisters expected = one;
    expected.r[counter] = one.r[counter] - 1;
    if (two != expected || one.r[counter] != regs.r[counter] - 1)
        return std::nullopt;
    first.counter = counter;
    first.after_one = one;
    // The PC bit is dropped because the interpreter drives the PC itself.
    first.live_in = interpreter.live_in_ & ~(1u << pc);
    first.written = interpreter.written_;
    first.flags_live_in = interpreter.flags_live_in_;
    first.flags_written = interpreter.flags_written_;
    // `highest` adds 3 so that the last byte of a 4-byte instruction lies inside the range; for a
    // 2-byte instruction the range runs 2 bytes past it.
    first.lowest = path_first.at[0];
    first.highest = path_first.at[0];
    for (unsigned i = 0; i < path_first.size; ++i) {
        first.lowest = std::min(first.lowest, path_first.at[i]);
        first.highest = std::max(first.highest, path_first.at[i] + 3);
    }
    // Returns the first iteration's instruction and cycle counts; the cycle count equals the
    // second's.
    return first;
}

} // namespace veskar::emu
