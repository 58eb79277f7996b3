"""The stack bound is only as good as its reading of the disassembly: every
way the compiler and picolibc lower sp must be counted, and every way code
leaves a function for another must become an edge of the call graph."""

import unittest

import stack_bound as sb


class SpLowering(unittest.TestCase):
    def test_each_prologue_form_is_counted(self):
        cases = [
            ("push", "{r4, lr}", 8),
            ("push", "{r0, r1, r2, r3}", 16),
            ("push.w", "{r4, r5, r6, r7, r8, r9, sl, fp, lr}", 36),
            ("stmdb", "sp!, {r4, r5, r6, r7, r8, lr}", 24),
            ("push", "{r4-r7, lr}", 20),
            ("vpush", "{d8-d11}", 32),
            ("vpush", "{s16-s17}", 8),
            ("vstmdb", "sp!, {d8}", 8),
            ("sub", "sp, #76", 76),
            ("sub.w", "sp, sp, #1024", 1024),
            ("subw", "sp, sp, #2052", 2052),
            ("str.w", "lr, [sp, #-4]!", 4),
            ("strd", "ip, lr, [sp, #-16]!", 16),
        ]
        for mnemonic, operands, lowered in cases:
            with self.subTest(instruction=f"{mnemonic} {operands}"):
                self.assertEqual(sb.sp_lowered_by(mnemonic, operands), lowered)

    def test_instructions_that_only_use_sp_lower_nothing(self):
        for mnemonic, operands in [("pop", "{r4, pc}"), ("add", "sp, #8"), ("ldr", "r0, [sp, #4]"),
                                   ("str", "r3, [sp, #12]"), ("sub.w", "ip, sp, #8"),
                                   ("ldmia.w", "sp!, {r4, lr}"), ("strb.w", "r3, [sp, r2]")]:
            with self.subTest(instruction=f"{mnemonic} {operands}"):
                self.assertEqual(sb.sp_lowered_by(mnemonic, operands), 0)

    def test_a_frame_sized_at_run_time_cannot_be_bounded(self):
        for mnemonic, operands in [("sub", "sp, r3"), ("sub.w", "sp, sp, r2"), ("mov", "sp, r7")]:
            with self.subTest(instruction=f"{mnemonic} {operands}"):
                self.assertIsNone(sb.sp_lowered_by(mnemonic, operands))


class CallGraph(unittest.TestCase):
    DISASSEMBLY = "\n".join([
        "10000000 <caller>:",
        "10000000:\tb510      \tpush\t{r4, lr}",
        "10000002:\tf000 f805 \tbl\t10000010 <callee>",
        "10000006:\t4798      \tblx\tr3",
        "10000008:\td001      \tbeq.n\t1000000e <caller+0xe>",
        "1000000a:\tf000 b811 \tb.w\t10000020 <tail>",
        "1000000e:\tbd10      \tpop\t{r4, pc}",
        "10000010 <callee>:",
        "10000010:\t4770      \tbx\tlr",
        "10000020 <tail>:",
        "10000020:\tb082      \tsub\tsp, #8",
        "10000022:\t4718      \tbx\tr3",
        "10000030 <table_jump>:",
        "10000030:\tf8df f004 \tldr.w\tpc, [pc, #4]\t@ 10000038 <table_jump+0x8>",
    ])

    def functions(self):
        functions = {s: sb.Function(n, s, size) for n, s, size in
                     [("caller", 0x10000000, 0x10), ("callee", 0x10000010, 0x10), ("tail", 0x10000020, 4),
                      ("table_jump", 0x10000030, 4)]}
        for f in functions.values():
            f.demangled = f.name
        sb.scan_disassembly(self.DISASSEMBLY, functions)
        return functions

    def test_calls_tail_calls_and_indirect_calls_become_edges(self):
        f = self.functions()
        self.assertEqual(f[0x10000000].callees, {0x10000010, 0x10000020})
        self.assertTrue(f[0x10000000].indirect)
        self.assertFalse(f[0x10000010].indirect, "bx lr is a return")
        self.assertTrue(f[0x10000020].indirect, "bx r3 is an indirect tail call")
        self.assertTrue(f[0x10000030].indirect, "loading pc jumps through an address")

    def test_the_deepest_chain_follows_indirect_calls_to_address_taken_functions(self):
        f = self.functions()
        depth, chain = sb.deepest_chain(f, 0x10000000, indirect_targets={0x10000010})
        self.assertEqual(depth, 8 + 8)
        self.assertEqual(chain, [0x10000000, 0x10000020, 0x10000010])

    def test_recursion_through_a_pointer_is_refused(self):
        with self.assertRaisesRegex(sb.BoundError, "recursion"):
            sb.deepest_chain(self.functions(), 0x10000000, indirect_targets={0x10000000})


class Names(unittest.TestCase):
    def test_su_and_demangled_names_meet_on_the_base_name(self):
        for name in ["bool {anonymous}::wait_for_level(int)", "(anonymous namespace)::wait_for_level(int)",
                     "wait_for_level"]:
            self.assertEqual(sb.base_name(name), "wait_for_level")
        self.assertEqual(sb.base_name("void dht11_init(uint8_t)"), "dht11_init")
        self.assertEqual(sb.base_name("dht11_read(float*, float*)"), "dht11_read")


if __name__ == "__main__":
    unittest.main()
