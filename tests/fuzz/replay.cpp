// Runs the fuzz target's checks over saved inputs without libFuzzer, for a
// compiler or a processor that has none (a cross compiler, an emulator).
//   replay FILE... [--as-is FILE...]
// Each input is tried with every choice of its first byte (how many rotated
// copies follow each line) and cut short, since a file that ends anywhere is
// what the reader meets when a writer is still appending: at every length
// within its first lines, and further on at each line's end, just after it
// and every 61 bytes, so that a seed of a few kilobytes costs thousands of
// runs rather than tens of thousands.
// Inputs after --as-is (a corpus a fuzzer grew: many, and each already one
// of its variants) run once, as they are.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

// Whether to try the input cut to its first `length` bytes.
bool worth_cutting(const std::string& input, std::size_t length) {
  constexpr std::size_t every_length_within = 256;
  constexpr std::size_t otherwise_every = 61;
  return length <= every_length_within || length == input.size() || length % otherwise_every == 0 ||
         input[length - 1] == '\n' || (length >= 2 && input[length - 2] == '\n');
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 0;
  int inputs = 0;
  bool as_is = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--as-is") {
      as_is = true;
      continue;
    }
    ++inputs;
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    std::string input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (input.empty()) continue;
    if (as_is) {
      run(input);
      ++runs;
      continue;
    }
    for (char copies = 0; copies < 4; ++copies) {
      input[0] = copies;
      for (std::size_t length = 1; length <= input.size(); ++length) {
        if (!worth_cutting(input, length)) continue;
        run(input.substr(0, length));
        ++runs;
      }
    }
  }
  std::printf("%d inputs, %ld runs\n", inputs, runs);
  return 0;
}
