#include "float_environment.h"

namespace loxbar {

#if defined(__x86_64__)

namespace {

// MXCSR: exception flags in bits 0-5, denormals-are-zero in bit 6, trap
// masks in bits 7-12, rounding in bits 13-14, flush-to-zero in bit 15.
constexpr std::uint32_t sse_flags = 0x003F;
constexpr std::uint32_t sse_default_control = 0x1F80;  // all masked, to nearest, nothing flushed
// x87 control word: all masked, 64-bit precision, to nearest. The
// conversions do no x87 arithmetic, but fegetround reads the mode from
// here, and a C++ library whose from_chars honours the mode it reports
// (converting by strtof, not by its own exact code) would round by it.
constexpr std::uint16_t x87_default_control = 0x037F;

std::uint32_t read_sse() {
  std::uint32_t value = 0;
  asm volatile("stmxcsr %0" : "=m"(value) : : "memory");
  return value;
}

void write_sse(std::uint32_t value) { asm volatile("ldmxcsr %0" : : "m"(value) : "memory"); }

std::uint16_t read_x87() {
  std::uint16_t value = 0;
  asm volatile("fnstcw %0" : "=m"(value) : : "memory");
  return value;
}

void write_x87(std::uint16_t value) { asm volatile("fldcw %0" : : "m"(value) : "memory"); }

// The x87 status word: exception flags in bits 0-5, their summaries in bits
// 7 and 15.
constexpr std::uint16_t x87_flag_bits = 0x80BF;

std::uint16_t read_x87_status() {
  std::uint16_t value = 0;
  asm volatile("fnstsw %0" : "=m"(value) : : "memory");
  return value;
}

// The status word has no store of its own: its flags go back with the
// whole x87 environment, the control word with them.
void write_x87_control_and_flags(std::uint16_t control, std::uint16_t status) {
  struct {
    std::uint16_t control, unused0, status, unused1;
    std::uint32_t rest[5];
  } environment;
  static_assert(sizeof environment == 28);
  asm volatile("fnstenv %0" : "=m"(environment) : : "memory");
  environment.control = control;
  environment.status = static_cast<std::uint16_t>((environment.status & ~x87_flag_bits) | (status & x87_flag_bits));
  asm volatile("fldenv %0" : : "m"(environment) : "memory");
}

}  // namespace

DefaultFloatEnvironment::DefaultFloatEnvironment()
    : sse_control_status_(read_sse()), x87_control_(read_x87()), x87_status_(read_x87_status()) {
  if ((sse_control_status_ & ~sse_flags) != sse_default_control) {
    write_sse(sse_default_control | (sse_control_status_ & sse_flags));
  }
  if (x87_control_ != x87_default_control) write_x87(x87_default_control);
}

DefaultFloatEnvironment::~DefaultFloatEnvironment() {
  // Always: the flags the conversions raised go with it. The conversions do
  // no x87 arithmetic, but a first call imports NumPy, whose long double
  // code may raise x87 flags.
  write_sse(sse_control_status_);
  if (((read_x87_status() ^ x87_status_) & x87_flag_bits) != 0) {
    write_x87_control_and_flags(x87_control_, x87_status_);
  } else if (x87_control_ != x87_default_control) {
    write_x87(x87_control_);
  }
}

#elif defined(__aarch64__)

namespace {

// FPCR: rounding in bits 22-23, flush-to-zero in bit 24, flushing of
// inputs (FEAT_AFP) in bit 0, trap enables in bits 8-12 and 15. Zero in
// all of them is the default. FPSR holds the exception flags.
constexpr std::uint64_t control_not_default = (std::uint64_t{3} << 22) | (std::uint64_t{1} << 24) |
                                              std::uint64_t{1} | (std::uint64_t{0x1F} << 8) |
                                              (std::uint64_t{1} << 15);

std::uint64_t read_control() {
  std::uint64_t value = 0;
  asm volatile("mrs %0, fpcr" : "=r"(value) : : "memory");
  return value;
}

void write_control(std::uint64_t value) { asm volatile("msr fpcr, %0" : : "r"(value) : "memory"); }

std::uint64_t read_status() {
  std::uint64_t value = 0;
  asm volatile("mrs %0, fpsr" : "=r"(value) : : "memory");
  return value;
}

void write_status(std::uint64_t value) { asm volatile("msr fpsr, %0" : : "r"(value) : "memory"); }

}  // namespace

DefaultFloatEnvironment::DefaultFloatEnvironment() : control_(read_control()), status_(read_status()) {
  if ((control_ & control_not_default) != 0) write_control(control_ & ~control_not_default);
}

DefaultFloatEnvironment::~DefaultFloatEnvironment() {
  if ((control_ & control_not_default) != 0) write_control(control_);
  write_status(status_);
}

#else

// Elsewhere only the rounding mode and the flags can be set portably.
DefaultFloatEnvironment::DefaultFloatEnvironment() {
  std::feholdexcept(&saved_);  // saves, clears the flags, stops trapping
  std::fesetround(FE_TONEAREST);
}

DefaultFloatEnvironment::~DefaultFloatEnvironment() { std::fesetenv(&saved_); }

#endif

}  // namespace loxbar
