// Runs a libFuzzer target without libFuzzer, so every build exercises it under the sanitizers.
// With file arguments it replays those inputs (a crash found by a real fuzzing run); without,
// it runs the target's seeds and then a fixed sequence of pseudo-random mutations of them, the
// same on every run. "--runs=N" sets the number of mutated inputs (default 5000).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
std::vector<std::string> fuzzSeeds();

namespace {

// xorshift64*: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }

 private:
  uint64_t state_;
};

void run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

// One edit: change, insert or delete bytes, copy a piece of the input or of another seed into
// it (which carries the seeds' interesting tokens into new places), or cut it short.
void mutate(std::string& s, const std::vector<std::string>& seeds, Random& rng) {
  static constexpr std::string_view bytes("\0\x01\x1f\x7f\x80\xc0\xc3\xe2\xff%/\\.;=\"' ", 19);
  switch (rng.below(7)) {
    case 0:
      if (!s.empty()) s[rng.below(s.size())] ^= static_cast<char>(1u << rng.below(8));
      break;
    case 1:
      s.insert(s.begin() + static_cast<ptrdiff_t>(rng.below(s.size() + 1)), bytes[rng.below(bytes.size())]);
      break;
    case 2:
      s.insert(s.begin() + static_cast<ptrdiff_t>(rng.below(s.size() + 1)), static_cast<char>(rng.next()));
      break;
    case 3:
      if (!s.empty()) {
        const size_t at = rng.below(s.size());
        s.erase(at, 1 + rng.below(std::min<size_t>(8, s.size() - at)));
      }
      break;
    case 4: {
      const std::string& donor = seeds[rng.below(seeds.size())];
      if (donor.empty()) break;
      const size_t from = rng.below(donor.size());
      const std::string part = donor.substr(from, 1 + rng.below(16));
      s.insert(rng.below(s.size() + 1), part);
      break;
    }
    case 5:
      if (!s.empty()) {
        const size_t from = rng.below(s.size());
        const std::string part = s.substr(from, 1 + rng.below(64));
        s.insert(rng.below(s.size() + 1), part);
      }
      break;
    default:
      s.resize(rng.below(s.size() + 1));
      break;
  }
}

bool replayFiles(int argc, char** argv) {
  bool any = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--")) continue;
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      std::exit(2);
    }
    run(std::string(std::istreambuf_iterator<char>(in), {}));
    any = true;
  }
  return any;
}

}  // namespace

int main(int argc, char** argv) {
  size_t runs = 5000;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--runs=")) runs = std::strtoull(argv[i] + 7, nullptr, 10);
  }
  if (replayFiles(argc, argv)) return 0;

  const std::vector<std::string> seeds = fuzzSeeds();
  for (const auto& seed : seeds) run(seed);
  Random rng(0x9E3779B97F4A7C15ULL);
  for (size_t i = 0; i < runs && !seeds.empty(); ++i) {
    std::string input = seeds[rng.below(seeds.size())];
    const size_t edits = 1 + rng.below(6);
    for (size_t e = 0; e < edits; ++e) mutate(input, seeds, rng);
    run(input);
  }
  std::printf("replayed %zu seeds and %zu mutations\n", seeds.size(), runs);
  return 0;
}
