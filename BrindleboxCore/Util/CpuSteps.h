#pragma once

namespace bx {

// Whether the AVX-512 steps may run where the processor has them. A build
// configured with BX_NO_AVX512 takes the next-best steps even on such a
// machine, so what most machines run can be timed and compared here too.
constexpr bool kAVX512Allowed =
#ifdef BX_NO_AVX512
    false;
#else
    true;
#endif

}  // namespace bx

namespace bx {

// A wide step works on a copy of its output position: written through the
// caller's reference, the position would be read back from memory at every
// store. This hands the copy back however the step returns.
struct OutputWriteBack {
    char*& to;
    char*& o;
    ~OutputWriteBack() { to = o; }
};

}  // namespace bx
