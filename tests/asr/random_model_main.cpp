// Writes a random-weight Whisper model: asr_random_model OUT [SEED]
#include <cstdio>
#include <cstdlib>

#include "tests/asr/random_model.h"

// Passes OUT and an optional decimal seed to the model writer; exits with 1 and the system error
// when writing fails, 2 when OUT is missing.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT [SEED]\n", argv[0]);
    return 2;
  }
  lumaread::asr::testing::RandomModelOptions o;
  if (argc > 2) o.seed = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  if (!lumaread::asr::testing::WriteRandomWhisperModel(argv[1], o)) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
