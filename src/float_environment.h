// The floating-point environment the conversions are exact in.
//
// A value is the nearest float, ties to even, only when the conversions run
// in IEEE 754's default environment: rounding to nearest, subnormals neither
// flushed to zero nor read as zero, no exception trapping. The calling
// thread may have another: a rounding mode left changed by interval
// arithmetic or by a library that failed to put it back, flush-to-zero and
// denormals-are-zero set for the whole process by a library built with
// fast-math options when it was loaded. A DefaultFloatEnvironment sets the
// default for its lifetime and then puts back the caller's environment as
// it was: mode, flushing, trap masks and exception flags, so that the flags
// the conversions raise never reach the caller.
#pragma once

#include <cstdint>

#if !defined(__x86_64__) && !defined(__aarch64__)
#include <cfenv>
#endif

namespace loxbar {

class DefaultFloatEnvironment {
 public:
  DefaultFloatEnvironment();
  ~DefaultFloatEnvironment();
  DefaultFloatEnvironment(const DefaultFloatEnvironment&) = delete;
  DefaultFloatEnvironment& operator=(const DefaultFloatEnvironment&) = delete;

 private:
#if defined(__x86_64__)
  std::uint32_t sse_control_status_ = 0;  // MXCSR: SSE arithmetic, which float and double use
  std::uint16_t x87_control_ = 0;         // what the C library's fegetround reads
  std::uint16_t x87_status_ = 0;          // its flags, which NumPy's long double code raises
#elif defined(__aarch64__)
  std::uint64_t control_ = 0;  // FPCR
  std::uint64_t status_ = 0;   // FPSR, the exception flags
#else
  std::fenv_t saved_{};
#endif
};

}  // namespace loxbar
