// What the fuzz targets share: raw bytes into an attribute-log input,
// checks that stop the run, and seed files.
#pragma once

#include <Kiv/ByteRing.h>
#include <Kiv/NboAttrLog.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fuzz {

using Bytes = std::vector<Kiv::U8>;

// A broken expectation: reported like a crash, so the fuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                           \
  do {                                                                                             \
    if (!(cond)) {                                                                                 \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                \
      std::abort();                                                                                \
    }                                                                                              \
  } while (0)

// An input that reads whatever bytes are put into its ring, as if another
// process had sent them: the length fields too.
struct RawIn {
  explicit RawIn(Kiv::U32 capacity = 65536)
      : ring(Kiv::make<Kiv::ByteRing>(capacity)),
        in(Kiv::make<Kiv::NboAttrLog::In>(ring, nullptr)) {}
  // False, putting nothing, when the bytes do not fit.
  bool push(Kiv::U8 const* bytes, std::size_t n) {
    if (n > ring->freeSpace() || !ring->stage(bytes, static_cast<Kiv::U32>(n))) return false;
    ring->commit();
    return true;
  }
  Kiv::Ptr<Kiv::ByteRing> ring;
  Kiv::Ptr<Kiv::NboAttrLog::In> in;
};

// The messages of a byte stream as their length fields cut it: each piece
// is one message, the last one whatever is left when a length runs past
// the end.
inline std::vector<Bytes> messages(Kiv::U8 const* data, std::size_t size) {
  std::vector<Bytes> out;
  std::size_t at = 0;
  while (at < size) {
    std::size_t n = size - at;
    if (n >= 4) {
      std::size_t const length = std::size_t(data[at]) << 24 | std::size_t(data[at + 1]) << 16 |
                                 std::size_t(data[at + 2]) << 8 | data[at + 3];
      if (length <= n - 4) n = 4 + length;
    }
    out.emplace_back(data + at, data + at + n);
    at += n;
  }
  return out;
}

// Where a target writes its seeds when asked to (PELMORA_FUZZ_SEEDS=dir):
// it writes them and exits before fuzzing.
inline char const* seedDir() {
  char const* dir = std::getenv("PELMORA_FUZZ_SEEDS");
  return dir && *dir ? dir : nullptr;
}

inline void writeSeed(char const* dir, std::string const& name, Bytes const& bytes) {
  std::ofstream f(std::string(dir) + "/" + name, std::ios::binary);
  f.write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
  if (!f) {
    std::fprintf(stderr, "cannot write seed %s/%s\n", dir, name.c_str());
    std::exit(1);
  }
}

// A target's start: asked for its seeds, it writes them with `write` and
// exits before fuzzing.
inline void seedsIfAsked(void (*write)(char const* dir)) {
  if (char const* dir = seedDir()) {
    write(dir);
    std::exit(0);
  }
}

} // namespace fuzz
