// The AArch64 processor routines of platform/include/aarch64/Processor.h.
//
// Every routine is a leaf that works in registers only: the cache and MMU steps run while the
// data cache is being cleaned, switched off and invalidated, when a store to the stack could
// be lost with the line that held it. The system-control routines act at the exception level
// the processor runs at: EL2 uses the EL2 registers and TLB operations, any other level EL1's.

#define SCTLR_M (1 << 0)
#define SCTLR_C (1 << 2)
#define SCTLR_I (1 << 12)

        .text

// x9 = 1 when the processor runs at EL2, else 0. Clobbers x9 only.
.macro at_el2
        mrs     x9, CurrentEL
        ubfx    x9, x9, #2, #2
        cmp     x9, #2
        cset    x9, eq
.endm

// Clears \bits in SCTLR of the current level.
.macro sctlr_clear bits
        at_el2
        cbnz    x9, 1f
        mrs     x10, sctlr_el1
        bic     x10, x10, #\bits
        msr     sctlr_el1, x10
        b       2f
1:      mrs     x10, sctlr_el2
        bic     x10, x10, #\bits
        msr     sctlr_el2, x10
2:      dsb     sy
        isb
.endm

// Runs "dc \op" on every set and way of every data or unified cache level up to the level
// of coherency (CLIDR_EL1.LoC). CCSIDR_EL1 has a wider layout when ID_AA64MMFR2_EL1.CCIDX
// says so. Clobbers x0-x12.
.macro dc_by_set_way op
        mrs     x0, clidr_el1
        ubfx    w3, w0, #24, #3         // level of coherency
        lsl     w3, w3, #1              // as a CSSELR level field (level << 1)
        cbz     w3, 5f
        mrs     x12, id_aa64mmfr2_el1
        ubfx    x12, x12, #20, #4       // CCIDX
        mov     w10, #0                 // current level << 1
1:      add     w2, w10, w10, lsr #1    // level * 3: its cache type field in CLIDR
        lsr     w1, w0, w2
        and     w1, w1, #7
        cmp     w1, #2
        b.lt    4f                      // no cache, or an instruction cache only
        msr     csselr_el1, x10
        isb
        mrs     x1, ccsidr_el1
        and     w2, w1, #7
        add     w2, w2, #4              // log2 of the line size in bytes
        cbnz    x12, 6f
        ubfx    w4, w1, #3, #10         // ways - 1
        ubfx    w7, w1, #13, #15        // sets - 1
        b       7f
6:      ubfx    x4, x1, #3, #21
        ubfx    x7, x1, #32, #24
7:      clz     w5, w4                  // position of the way field
        mov     w8, w7
2:      mov     w9, w4
3:      lsl     w6, w9, w5
        orr     w11, w10, w6
        lsl     w6, w8, w2
        orr     w11, w11, w6
        dc      \op, x11
        subs    w9, w9, #1
        b.ge    3b
        subs    w8, w8, #1
        b.ge    2b
4:      add     w10, w10, #2
        cmp     w3, w10
        b.gt    1b
5:      msr     csselr_el1, xzr
        dsb     sy
        isb
.endm

        .section .text.ArmReadMpidr, "ax"
        .global ArmReadMpidr
        .type ArmReadMpidr, %function
ArmReadMpidr:
        mrs     x0, mpidr_el1
        ret

        .section .text.ArmReadCntFrq, "ax"
        .global ArmReadCntFrq
        .type ArmReadCntFrq, %function
ArmReadCntFrq:
        mrs     x0, cntfrq_el0
        ret

        .section .text.ArmReadCntVct, "ax"
        .global ArmReadCntVct
        .type ArmReadCntVct, %function
ArmReadCntVct:
        isb
        mrs     x0, cntvct_el0
        ret

        .section .text.ArmCurrentExceptionLevel, "ax"
        .global ArmCurrentExceptionLevel
        .type ArmCurrentExceptionLevel, %function
ArmCurrentExceptionLevel:
        mrs     x0, CurrentEL
        ubfx    x0, x0, #2, #2
        ret

        .section .text.ArmDisableInterrupts, "ax"
        .global ArmDisableInterrupts
        .type ArmDisableInterrupts, %function
ArmDisableInterrupts:
        msr     daifset, #3             // I and F
        isb
        ret

        .section .text.ArmCleanDataCache, "ax"
        .global ArmCleanDataCache
        .type ArmCleanDataCache, %function
ArmCleanDataCache:
        dc_by_set_way csw
        ret

        .section .text.ArmInvalidateDataCache, "ax"
        .global ArmInvalidateDataCache
        .type ArmInvalidateDataCache, %function
ArmInvalidateDataCache:
        dc_by_set_way isw
        ret

        .section .text.ArmCleanDataCacheRange, "ax"
        .global ArmCleanDataCacheRange
        .type ArmCleanDataCacheRange, %function
ArmCleanDataCacheRange:
        cbz     x1, 2f
        mrs     x3, ctr_el0
        ubfx    x3, x3, #16, #4         // DminLine: log2 of the smallest line in words
        mov     x2, #4
        lsl     x2, x2, x3              // line size in bytes
        add     x1, x0, x1              // end
        sub     x3, x2, #1
        bic     x0, x0, x3
1:      dc      cvac, x0
        add     x0, x0, x2
        cmp     x0, x1
        b.lo    1b
        dsb     sy
2:      ret

        .section .text.ArmDisableDataCache, "ax"
        .global ArmDisableDataCache
        .type ArmDisableDataCache, %function
ArmDisableDataCache:
        sctlr_clear SCTLR_C
        ret

        .section .text.ArmDisableInstructionCache, "ax"
        .global ArmDisableInstructionCache
        .type ArmDisableInstructionCache, %function
ArmDisableInstructionCache:
        sctlr_clear SCTLR_I
        ret

        .section .text.ArmInvalidateInstructionCache, "ax"
        .global ArmInvalidateInstructionCache
        .type ArmInvalidateInstructionCache, %function
ArmInvalidateInstructionCache:
        ic      iallu
        dsb     sy
        isb
        ret

        .section .text.ArmDisableMmu, "ax"
        .global ArmDisableMmu
        .type ArmDisableMmu, %function
ArmDisableMmu:
        sctlr_clear SCTLR_M
        cbnz    x9, 1f                  // at_el2 of sctlr_clear left the level in x9
        tlbi    vmalle1
        b       2f
1:      tlbi    alle2
2:      dsb     sy
        isb
        ret

        .section .text.MmioRead32, "ax"
        .global MmioRead32
        .type MmioRead32, %function
MmioRead32:
        ldr     w0, [x0]
        dmb     ld
        ret

// The barrier orders the register write after every earlier store to memory (a release
// slot, a spin-table trampoline) that a core woken by it may read.
        .section .text.MmioWrite32, "ax"
        .global MmioWrite32
        .type MmioWrite32, %function
MmioWrite32:
        dsb     st
        str     w1, [x0]
        ret

        .section .text.MmioWrite8, "ax"
        .global MmioWrite8
        .type MmioWrite8, %function
MmioWrite8:
        dsb     st
        strb    w1, [x0]
        ret

        .section .text.ArmStartKernel, "ax"
        .global ArmStartKernel
        .type ArmStartKernel, %function
ArmStartKernel:
        mov     x4, x0
        mov     x0, x1
        mov     x1, xzr
        mov     x2, xzr
        mov     x3, xzr
        blr     x4
1:      wfe
        b       1b
