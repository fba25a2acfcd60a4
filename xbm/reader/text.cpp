// The row decoder's texts in one pass: each 64-byte block of a chunk is
// classified with vector compares into bit masks (a bit per byte), and the
// line end, the bytes outside printable text, the cut at the last comma and
// the run of usual items all come from those masks. The rules are the
// general scan's (line.cpp) and the general field loop's (decode.cpp); a text
// that is not a plain run of items is left to that loop.
#include "xbm/reader/text.h"

#include "platform/cpu.h"
#include "xbm/rows.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#  include <immintrin.h>
#  define XBM_TEXT_X86 1
#endif

namespace {

constexpr int32_t kWords = XBM_LINE_SIZE / 64;

struct HexDigits {
  uint8_t of[256];
};

constexpr HexDigits makeHexDigits() {
  HexDigits h{};
  for (int c = 0; c < 256; ++c) h.of[c] = 0;
  for (int c = 0; c < 10; ++c) h.of['0' + c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; ++c) {
    h.of['a' + c] = static_cast<uint8_t>(10 + c);
    h.of['A' + c] = static_cast<uint8_t>(10 + c);
  }
  return h;
}

constexpr HexDigits kHex = makeHexDigits();

// One 64-byte block, a bit per byte (bit k for byte k of the block).
struct Block {
  uint64_t printable;  // 32 to 126
  uint64_t blank;      // 32
  uint64_t tab;        // 9
  uint64_t lineEnd;    // 10 and 13
  uint64_t comma;
  uint64_t zero;  // '0'
  uint64_t x;     // 'x' and 'X'
  uint64_t hex;   // 0-9, a-f, A-F
};

using Classify = void (*)(const unsigned char *bytes, Block *block);

#ifdef XBM_TEXT_X86

// Signed byte compares: bytes from 128 up are negative, so no range of
// printable text takes them. Each unit fills the same masks.
__attribute__((target("sse2"))) void classifySse2(const unsigned char *bytes, Block *b) {
  *b = Block{};
  for (int part = 0; part < 4; ++part) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(bytes + 16 * part));
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i printable =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(31)), _mm_cmplt_epi8(v, _mm_set1_epi8(127)));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                         _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
    const __m128i lineEnd = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                         _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    const int shift = 16 * part;
#  define bits(m) (static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m))) << shift)
    b->printable |= bits(printable);
    b->blank |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    b->tab |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
    b->lineEnd |= bits(lineEnd);
    b->comma |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
    b->zero |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('0')));
    b->x |= bits(_mm_cmpeq_epi8(lower, _mm_set1_epi8('x')));
    b->hex |= bits(_mm_or_si128(digit, letter));
#  undef bits
  }
}

__attribute__((target("avx2"))) void classifyAvx2(const unsigned char *bytes, Block *b) {
  *b = Block{};
  for (int part = 0; part < 2; ++part) {
    const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i *>(bytes + 32 * part));
    const __m256i lower = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
    const __m256i printable = _mm256_andnot_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(126)),
                                                  _mm256_cmpgt_epi8(v, _mm256_set1_epi8(31)));
    const __m256i digit = _mm256_andnot_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8('9')),
                                              _mm256_cmpgt_epi8(v, _mm256_set1_epi8('0' - 1)));
    const __m256i letter = _mm256_andnot_si256(_mm256_cmpgt_epi8(lower, _mm256_set1_epi8('f')),
                                               _mm256_cmpgt_epi8(lower, _mm256_set1_epi8('a' - 1)));
    const __m256i lineEnd = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')),
                                            _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')));
    const int shift = 32 * part;
#  define bits(m) (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(m))) << shift)
    b->printable |= bits(printable);
    b->blank |= bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')));
    b->tab |= bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t')));
    b->lineEnd |= bits(lineEnd);
    b->comma |= bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(',')));
    b->zero |= bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('0')));
    b->x |= bits(_mm256_cmpeq_epi8(lower, _mm256_set1_epi8('x')));
    b->hex |= bits(_mm256_or_si256(digit, letter));
#  undef bits
  }
}

// Unsigned range tests straight into masks: v - low < count.
__attribute__((target("avx512bw"))) void classifyAvx512(const unsigned char *bytes, Block *b) {
  const __m512i v = _mm512_load_si512(bytes);
  const __m512i lower = _mm512_or_si512(v, _mm512_set1_epi8(0x20));
#  define range(w, low, count)                                                              \
    static_cast<uint64_t>(_mm512_cmplt_epu8_mask(_mm512_sub_epi8(w, _mm512_set1_epi8(low)), \
                                                 _mm512_set1_epi8(count)))
#  define is(w, c) static_cast<uint64_t>(_mm512_cmpeq_epi8_mask(w, _mm512_set1_epi8(c)))
  b->printable = range(v, 32, 95);
  b->blank = is(v, ' ');
  b->tab = is(v, '\t');
  b->lineEnd = is(v, '\n') | is(v, '\r');
  b->comma = is(v, ',');
  b->zero = is(v, '0');
  b->x = is(lower, 'x');
  b->hex = range(v, '0', 10) | range(lower, 'a', 6);
#  undef range
#  undef is
}

// The mirrored byte of the two hexadecimal digits at p + 2 and p + 3, for
// every p of the text's words, into pairs[p]: the digit's value is its low
// four bits, plus 9 for a letter (bit 6 set); the mirror of the pair is the
// reversed low digit followed by the reversed high one. Garbage where no
// token stands, which nothing reads.
#  define XBM_REVERSED_DIGITS 0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15
#  define XBM_REVERSED_HIGH 0, -128, 64, -64, 32, -96, 96, -32, 16, -112, 80, -48, 48, -80, 112, -16

__attribute__((target("avx2"))) void pairsAvx2(const unsigned char *bytes, int words,
                                               uint8_t *pairs) {
  const __m256i low = _mm256_setr_epi8(XBM_REVERSED_DIGITS, XBM_REVERSED_DIGITS);
  const __m256i high = _mm256_setr_epi8(XBM_REVERSED_HIGH, XBM_REVERSED_HIGH);
  const __m256i four = _mm256_set1_epi8(0x0F), one = _mm256_set1_epi8(1);
  for (int q = 0; q < 64 * words; q += 32) {
    __m256i d[2];
    for (int k = 0; k < 2; ++k) {
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + q + 2 + k));
      const __m256i letter = _mm256_and_si256(_mm256_srli_epi16(c, 6), one);
      d[k] = _mm256_add_epi8(_mm256_and_si256(c, four),
                             _mm256_add_epi8(letter, _mm256_slli_epi16(letter, 3)));
    }
    const __m256i mirrored =
        _mm256_or_si256(_mm256_shuffle_epi8(high, d[1]), _mm256_shuffle_epi8(low, d[0]));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(pairs + q), mirrored);
  }
}

__attribute__((target("avx512bw,avx512vbmi2,popcnt"))) __m512i pairsAvx512(
    const unsigned char *at) {
  alignas(64) static constexpr signed char kLow[64] = {XBM_REVERSED_DIGITS, XBM_REVERSED_DIGITS,
                                                       XBM_REVERSED_DIGITS, XBM_REVERSED_DIGITS};
  alignas(64) static constexpr signed char kHigh[64] = {XBM_REVERSED_HIGH, XBM_REVERSED_HIGH,
                                                        XBM_REVERSED_HIGH, XBM_REVERSED_HIGH};
  const __m512i low = _mm512_load_si512(kLow), high = _mm512_load_si512(kHigh);
  const __m512i four = _mm512_set1_epi8(0x0F), one = _mm512_set1_epi8(1);
  __m512i d[2];
  for (int k = 0; k < 2; ++k) {
    const __m512i c = _mm512_loadu_si512(at + 2 + k);
    const __m512i letter = _mm512_and_si512(_mm512_srli_epi16(c, 6), one);
    d[k] = _mm512_add_epi8(_mm512_and_si512(c, four),
                           _mm512_add_epi8(letter, _mm512_slli_epi16(letter, 3)));
  }
  return _mm512_or_si512(_mm512_shuffle_epi8(high, d[1]), _mm512_shuffle_epi8(low, d[0]));
}

#endif  // XBM_TEXT_X86

// The items' bytes into out, from the tokens in first up to position last;
// answers the items taken.
int32_t gatherScalar(const unsigned char *bytes, const uint64_t *first, int words, int32_t last,
                     int digits, uint8_t *out) {
  int32_t count = 0;
  for (int i = 0; i < words; ++i) {
    for (uint64_t w = first[i]; w; w &= w - 1) {
      const int32_t at = 64 * i + __builtin_ctzll(w);
      if (at > last) return count;
      const unsigned char *d = bytes + at + 2;
      if (digits == 2) {
        *out++ = xbmMirror.of[kHex.of[d[0]] << 4 | kHex.of[d[1]]];
      } else {
        // The low byte holds the element's left pixels.
        *out++ = xbmMirror.of[kHex.of[d[2]] << 4 | kHex.of[d[3]]];
        *out++ = xbmMirror.of[kHex.of[d[0]] << 4 | kHex.of[d[1]]];
      }
      ++count;
    }
  }
  return count;
}

int32_t gatherFromPairs(const uint8_t *pairs, const uint64_t *first, int words, int32_t last,
                        int digits, uint8_t *out) {
  int32_t count = 0;
  for (int i = 0; i < words; ++i) {
    for (uint64_t w = first[i]; w; w &= w - 1) {
      const int32_t at = 64 * i + __builtin_ctzll(w);
      if (at > last) return count;
      if (digits == 2) {
        *out++ = pairs[at];
      } else {
        *out++ = pairs[at + 2];
        *out++ = pairs[at];
      }
      ++count;
    }
  }
  return count;
}

#ifdef XBM_TEXT_X86
__attribute__((target("avx2"))) int32_t gatherAvx2(const unsigned char *bytes,
                                                   const uint64_t *first, int words, int32_t last,
                                                   int digits, uint8_t *out) {
  alignas(32) uint8_t pairs[XBM_LINE_SIZE];
  pairsAvx2(bytes, words, pairs);
  return gatherFromPairs(pairs, first, words, last, digits, out);
}

// 8-bit items: the pairs at the tokens, packed together in one instruction.
__attribute__((target("avx512bw,avx512vbmi2,popcnt"))) int32_t gatherAvx512(
    const unsigned char *bytes, const uint64_t *first, int words, int32_t last, int digits,
    uint8_t *out) {
  if (digits != 2) {
    alignas(64) uint8_t pairs[XBM_LINE_SIZE];
    for (int i = 0; i < words; ++i) _mm512_store_si512(pairs + 64 * i, pairsAvx512(bytes + 64 * i));
    return gatherFromPairs(pairs, first, words, last, digits, out);
  }
  int32_t count = 0;
  for (int i = 0; i < words && 64 * i <= last; ++i) {
    const uint64_t take = first[i] & (last - 64 * i >= 63 ? ~0ull : (2ull << (last - 64 * i)) - 1);
    _mm512_storeu_si512(out + count, _mm512_maskz_compress_epi8(take, pairsAvx512(bytes + 64 * i)));
    count += static_cast<int32_t>(__builtin_popcountll(take));
  }
  return count;
}
#endif

using Gather = int32_t (*)(const unsigned char *bytes, const uint64_t *first, int words,
                           int32_t last, int digits, uint8_t *out);

Gather gathererOf(XbmUnit unit) {
#ifdef XBM_TEXT_X86
  if (unit == XBM_UNIT_AVX2) return gatherAvx2;
  if (unit == XBM_UNIT_AVX512) return gatherAvx512;
#endif
  (void)unit;
  return gatherScalar;
}

Classify classifierOf(XbmUnit unit) {
#ifdef XBM_TEXT_X86
  switch (unit) {
    case XBM_UNIT_SSE2: return classifySse2;
    case XBM_UNIT_AVX2: return classifyAvx2;
    case XBM_UNIT_AVX512: return classifyAvx512;
    default: break;
  }
#else
  (void)unit;
#endif
  return nullptr;
}

// Bits [0, n) of a word, n from 0 to 64.
inline uint64_t below(int32_t n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

inline int lowest(uint64_t w) { return __builtin_ctzll(w); }
inline int highest(uint64_t w) { return 63 - __builtin_clzll(w); }

// The usual items from the text's start. Fields are the stretches between
// commas; one is a usual item when its first non-blank starts a token ("0"
// and "x" or "X", then two hexadecimal digits, four for 16-bit items) and
// the next non-blank after the token is its comma. That is exactly when the
// general field scan reads the token's value and goes on after that comma.
//
// Masks run over the text's words, word 0 the lowest (bit p for byte p). The
// first non-blank at or after each bit of a set comes from adding the set to
// the blanks: the bit carries through its blank run and lands on the run's
// end. Runs of different bits never meet here, since a non-blank lies
// between any two.
void findItems(XbmText *text, const Block *blocks, int32_t length) {
  const int words = (length + 63) / 64;
  uint64_t blanks[kWords + 1], tokensAt[kWords + 1];
  const int digits = text->charElements ? 2 : 4;
  // A token at p needs bytes up to p + digits + 1: the next word's low bits.
  uint64_t zero[kWords + 1], x[kWords + 1], hex[kWords + 1];
  for (int i = 0; i < words; ++i) {
    const Block &b = blocks[i];
    const uint64_t valid = below(length - 64 * i);
    // Tabs and line ends before content are blanks in the text by now;
    // neither is printable in the block's masks.
    blanks[i] = valid & ~(b.printable & ~b.blank);
    text->commas[i] = b.comma & valid;
    zero[i] = b.zero & valid;
    x[i] = b.x & valid;
    hex[i] = b.hex & valid;
  }
  zero[words] = x[words] = hex[words] = 0;
  for (int i = words; i < kWords; ++i) text->commas[i] = 0;
  for (int i = 0; i < words; ++i) {
    // Bit p of down(m, j) is bit p + j of m.
    auto down = [i](const uint64_t *m, int j) { return m[i] >> j | m[i + 1] << (64 - j); };
    uint64_t t = zero[i] & down(x, 1) & down(hex, 2) & down(hex, 3);
    if (digits == 4) t &= down(hex, 4) & down(hex, 5);
    tokensAt[i] = t;
  }

  // Forward over the words: the first non-blank of each field, kept where it
  // starts a token; then the first non-blank after each such token, which
  // must be a comma for every comma of the text.
  unsigned carryFirst = 0, carryAfter = 0;
  uint64_t prevCommas = 0, prevFirst = 0;
  uint64_t first[kWords];
  for (int i = 0; i < words; ++i) {
    const uint64_t commas = text->commas[i];
    const uint64_t starts = commas << 1 | prevCommas >> 63 | (i == 0 ? 1 : 0);
    prevCommas = commas;
    uint64_t sum = starts + blanks[i];
    unsigned out = sum < starts;
    uint64_t total = sum + carryFirst;
    carryFirst = out | (total < sum);
    first[i] = total & ~blanks[i] & tokensAt[i];

    const int shift = digits + 2;
    const uint64_t ends = first[i] << shift | prevFirst >> (64 - shift);
    prevFirst = first[i];
    sum = ends + blanks[i];
    out = sum < ends;
    total = sum + carryAfter;
    carryAfter = out | (total < sum);
    const uint64_t after = total & ~blanks[i];
    if ((after & commas) != commas) {
      text->items = -1;  // a field closed by a comma is something else
      return;
    }
  }

  // Each field closed by a comma has its token; only the text's tail after
  // the last comma can add one more, which is not an item.
  int32_t last = -1;
  for (int i = words - 1; i >= 0 && last < 0; --i)
    if (text->commas[i]) last = 64 * i + highest(text->commas[i]);
  text->lastComma = last;
  text->items = gathererOf(text->unit)(reinterpret_cast<const unsigned char *>(text->bytes), first,
                                       words, last, digits, text->values);
}

}  // namespace

XbmUnit xbmBestUnit(void) {
  switch (platVectorUnit()) {
    case PLAT_VECTOR_AVX512: return XBM_UNIT_AVX512;
    case PLAT_VECTOR_AVX2: return XBM_UNIT_AVX2;
    case PLAT_VECTOR_SSE2: return XBM_UNIT_SSE2;
    default: return XBM_UNIT_GENERAL;
  }
}

FltStatus xbmScanText(unsigned char *bytes, int32_t n, int32_t room, int32_t *length, int32_t *skip,
                      void *state) {
  XbmText *text = static_cast<XbmText *>(state);
  const Classify classify = classifierOf(text->unit);
  if (!classify) {
    text->items = -1;
    return xbmScanLine(bytes, n, room, length, skip, nullptr);
  }

  // The blocks up to the first line end after content; a bad byte before
  // it fails the text, one after it is the next text's.
  Block blocks[kWords];
  int32_t content = -1;  // the first content byte, once found
  int32_t end = n;       // the line end that ends the text, else n
  int32_t used = 0;
  for (; used * 64 < n; ++used) {
    Block &b = blocks[used];
    classify(bytes + 64 * used, &b);
    const int32_t from = 64 * used;
    const uint64_t valid = below(n - from);
    uint64_t bad = valid & ~(b.printable | b.tab | b.lineEnd);
    if (content < 0) {
      const uint64_t found = b.printable & ~b.blank & valid;
      if (found) content = from + lowest(found);
    }
    if (content >= 0) {
      uint64_t ends = b.lineEnd & valid;
      if (content > from) ends &= ~below(content - from);
      if (ends) {
        end = from + lowest(ends);
        if (bad & below(end - from)) return FLT_BAD_TEXT;
        ++used;
        break;
      }
    }
    if (bad) return FLT_BAD_TEXT;
  }

  // Tabs become blanks, and so do line ends before content.
  for (int32_t i = 0; i < used; ++i) {
    const int32_t from = 64 * i;
    const uint64_t before = content < 0 ? ~0ull : content > from ? below(content - from) : 0;
    uint64_t blank = (blocks[i].tab | (blocks[i].lineEnd & before)) & below(end - from);
    for (; blank; blank &= blank - 1) bytes[from + lowest(blank)] = ' ';
  }

  *skip = 1;
  if (end < n) {
    *length = end;
  } else if (n == room) {
    // A full chunk without a line end: cut after its last comma.
    int32_t comma = -1;
    for (int32_t i = used - 1; i >= 0 && comma < 0; --i) {
      const uint64_t commas = blocks[i].comma & below(room - 64 * i);
      if (commas) comma = 64 * i + highest(commas);
    }
    if (comma < 0) return FLT_BAD_TEXT;
    *length = comma + 1;
    *skip = 0;
  } else {
    *length = n;
  }
  bytes[*length] = '\0';
  findItems(text, blocks, *length);
  return FLT_SUCCESS;
}

int32_t xbmTextComma(const XbmText *text, int32_t index) {
  if (index == text->items - 1) return text->lastComma;
  for (int i = 0; i < kWords; ++i) {
    for (uint64_t w = text->commas[i]; w; w &= w - 1)
      if (index-- == 0) return 64 * i + lowest(w);
  }
  return -1;
}
