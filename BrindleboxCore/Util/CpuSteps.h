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
