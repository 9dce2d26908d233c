// The S-boxes are not written out as 1024 constants: they are generated once
// by the procedure that defined them (the compression function shuffling
// identity tables under a fixed 64-byte seed), which gives the published
// tables bit for bit.
#include "tiger.h"

#include <cstring>

namespace itemstore {
namespace {

using Word = uint64_t;

// Every digest and the S-box generation start from these three state words.
constexpr Word kInitial[3] = {0x0123456789ABCDEFull, 0xFEDCBA9876543210ull, 0xF096A5B4C3B2E187ull};
constexpr char kSeed[] = "Tiger - A Fast New Hash Function, by Ross Anderson and Eli Biham";
static_assert(sizeof(kSeed) == 65, "the seed is one 64-byte block");
constexpr int kSboxPasses = 5;

struct Sboxes {
  Word t[4][256];
};

// Bytes are read from p[7] down to p[0], so p[0] lands in the low byte on any host. For example,
// the bytes 01 00 00 00 00 00 00 00 give 1.
Word LoadLittleEndian(const unsigned char* p) {
  Word w = 0;
  for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];
  return w;
}

unsigned Byte(Word w, int n) {
  return static_cast<unsigned>(w >> (8 * n)) & 0xFF;
}

// c takes in the message word. Its even bytes index boxes 0 to 3 to subtract from a, and its odd
// bytes index the boxes in reverse to add to b. b is then multiplied by the pass's 5, 7 or 9.
void Round(const Sboxes& s, Word& a, Word& b, Word& c, Word x, Word mul) {
  c ^= x;
  a -= s.t[0][Byte(c, 0)] ^ s.t[1][Byte(c, 2)] ^ s.t[2][Byte(c, 4)] ^ s.t[3][Byte(c, 6)];
  b += s.t[3][Byte(c, 1)] ^ s.t[2][Byte(c, 3)] ^ s.t[1][Byte(c, 5)] ^ s.t[0][Byte(c, 7)];
  b *= mul;
}

// The registers rotate round by round, so each of a, b and c takes the role of c in turn.
void Pass(const Sboxes& s, Word& a, Word& b, Word& c, const Word x[8], Word mul) {
  Round(s, a, b, c, x[0], mul);
  Round(s, b, c, a, x[1], mul);
  Round(s, c, a, b, x[2], mul);
  Round(s, a, b, c, x[3], mul);
  Round(s, b, c, a, x[4], mul);
  Round(s, c, a, b, x[5], mul);
  Round(s, a, b, c, x[6], mul);
  Round(s, b, c, a, x[7], mul);
}

void KeySchedule(Word x[8]) {
  x[0] -= x[7] ^ 0xA5A5A5A5A5A5A5A5ull;
  x[1] ^= x[0];
  x[2] += x[1];
  x[3] -= x[2] ^ ((~x[1]) << 19);
  x[4] ^= x[3];
  x[5] += x[4];
  x[6] -= x[5] ^ ((~x[4]) >> 23);
  x[7] ^= x[6];
  x[0] += x[7];
  x[1] -= x[0] ^ ((~x[7]) << 19);
  x[2] ^= x[1];
  x[3] += x[2];
  x[4] -= x[3] ^ ((~x[2]) >> 23);
  x[5] ^= x[4];
  x[6] += x[5];
  x[7] -= x[6] ^ 0x0123456789ABCDEFull;
}

// There are three passes with the register order rotated, and the message words are remixed
// between passes. A feed-forward then combines the result with the old state by xor, subtraction
// and addition.
void Compress(const Sboxes& s, const unsigned char block[64], Word state[3]) {
  Word x[8];
  for (int i = 0; i < 8; ++i) x[i] = LoadLittleEndian(block + 8 * i);
  Word a = state[0], b = state[1], c = state[2];
  Pass(s, a, b, c, x, 5);
  KeySchedule(x);
  Pass(s, c, a, b, x, 7);
  KeySchedule(x);
  Pass(s, b, c, a, x, 9);
  state[0] = a ^ state[0];
  state[1] = b - state[1];
  state[2] = c + state[2];
}

Sboxes Generate() {
  Sboxes s;
  // Byte col of entry i of box b, as in the tables' little-endian memory.
  auto cell = [&s](int box, int i, int col) -> unsigned char {
    return static_cast<unsigned char>(Byte(s.t[box][i], col));
  };
  auto setCell = [&s](int box, int i, int col, unsigned char v) {
    Word mask = Word{0xFF} << (8 * col);
    s.t[box][i] = (s.t[box][i] & ~mask) | (Word{v} << (8 * col));
  };
  for (int box = 0; box < 4; ++box) {
    // Each entry starts as its index repeated in all eight bytes, so every byte column of every
    // box starts as the identity.
    for (int i = 0; i < 256; ++i) s.t[box][i] = Word{static_cast<unsigned>(i)} * 0x0101010101010101ull;
  }
  Word state[3] = {kInitial[0], kInitial[1], kInitial[2]};
  const auto* seed = reinterpret_cast<const unsigned char*>(kSeed);
  // abc starts at 2 so that the first step compresses. Each compression's three words then serve
  // three steps, 5 × 256 × 4 = 5120 steps in all. Compress reads the tables as they are being
  // shuffled, so the step order matters.
  int abc = 2;
  for (int pass = 0; pass < kSboxPasses; ++pass) {
    for (int i = 0; i < 256; ++i) {
      for (int box = 0; box < 4; ++box) {
        if (++abc == 3) {
          abc = 0;
          Compress(s, seed, state);
        }
        // Column col of entry i swaps with column col of entry j, where j is the matching byte of
        // the current state word. Swapping keeps each column a permutation of 0 to 255.
        for (int col = 0; col < 8; ++col) {
          int j = static_cast<int>(Byte(state[abc], col));
          unsigned char held = cell(box, i, col);
          setCell(box, i, col, cell(box, j, col));
          setCell(box, j, col, held);
        }
      }
    }
  }
  return s;
}

const Sboxes& Tables() {
  // The tables are built on first use. A function-local static is initialised once, even across
  // threads.
  static const Sboxes tables = Generate();
  return tables;
}

}  // namespace

TigerDigest Tiger192(const void* data, size_t length) {
  const Sboxes& s = Tables();
  const auto* bytes = static_cast<const unsigned char*>(data);
  Word state[3] = {kInitial[0], kInitial[1], kInitial[2]};
  size_t whole = length - length % 64;
  for (size_t at = 0; at < whole; at += 64) Compress(s, bytes + at, state);
  unsigned char tail[128] = {};
  size_t rest = length - whole;
  if (rest > 0) memcpy(tail, bytes + whole, rest);
  // Padding is 0x01 after the data, then the bit length little-endian in the last 8 bytes. Length
  // 100 leaves 36 bytes, and 36 + 9 fits in one block. Length 60 needs 69 bytes, which takes two
  // blocks with the length at bytes 120 to 127. Length 0 gives one block starting with 0x01.
  tail[rest] = 0x01;
  size_t tailLength = rest + 1 + 8 <= 64 ? 64 : 128;
  Word bits = static_cast<Word>(length) * 8;
  for (int i = 0; i < 8; ++i) tail[tailLength - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t at = 0; at < tailLength; at += 64) Compress(s, tail + at, state);
  return TigerDigest{{state[0], state[1], state[2]}};
}

}  // namespace itemstore
