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

#endif  // XBM_TEXT_X86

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

// 256-bit masks, word 0 the lowest: bit p for byte p of the text.
struct Wide {
  uint64_t w[kWords];
};

// Bit p of the result is bit p + j of m (0 < j < 64): a move towards byte 0.
inline Wide down(const Wide &m, int j) {
  Wide r;
  for (int i = 0; i < kWords; ++i)
    r.w[i] = m.w[i] >> j | (i + 1 < kWords ? m.w[i + 1] << (64 - j) : 0);
  return r;
}

// Bit p of the result is bit p - j of m (0 < j < 64).
inline Wide up(const Wide &m, int j) {
  Wide r;
  for (int i = 0; i < kWords; ++i) r.w[i] = m.w[i] << j | (i > 0 ? m.w[i - 1] >> (64 - j) : 0);
  return r;
}

// For each bit of from, the first bit at or after it that is not in blanks:
// adding the bit to the blank run it starts carries through the run and
// lands on its end. The runs of different bits never meet here, since a
// non-blank lies between any two of them.
inline Wide landing(const Wide &from, const Wide &blanks) {
  Wide r;
  unsigned carry = 0;
  for (int i = 0; i < kWords; ++i) {
    const uint64_t sum = from.w[i] + blanks.w[i];
    const unsigned out = sum < from.w[i];
    const uint64_t total = sum + carry;
    carry = out | (total < sum);
    r.w[i] = total & ~blanks.w[i];
  }
  return r;
}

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

// The usual items from the text's start. Fields are the stretches between
// commas; one is a usual item when its first non-blank starts a token ("0"
// and "x" or "X", then two hexadecimal digits, four for 16-bit items) and
// the next non-blank after the token is its comma. That is exactly when the
// general field scan reads the token's value and goes on after that comma.
void findItems(XbmText *text, const Block *blocks, int32_t length) {
  Wide marks{}, blanks{}, commas{}, zero{}, x{}, hex{};
  for (int i = 0; i < kWords; ++i) {
    const int32_t from = 64 * i;
    const uint64_t valid = from < length ? below(length - from) : 0;
    if (!valid) break;
    const Block &b = blocks[i];
    // Tabs and line ends before content are blanks in the text by now; they
    // are not printable in the block's masks, and neither mark nor blank
    // matters past the text.
    marks.w[i] = b.printable & ~b.blank & valid;
    blanks.w[i] = valid & ~marks.w[i];
    commas.w[i] = b.comma & valid;
    zero.w[i] = b.zero & valid;
    x.w[i] = b.x & valid;
    hex.w[i] = b.hex & valid;
  }
  memcpy(text->commas, commas.w, sizeof text->commas);

  const int digits = text->charElements ? 2 : 4;
  Wide tokens;  // bit p: a token starts at p
  {
    const Wide x1 = down(x, 1), h2 = down(hex, 2), h3 = down(hex, 3);
    for (int i = 0; i < kWords; ++i) tokens.w[i] = zero.w[i] & x1.w[i] & h2.w[i] & h3.w[i];
    if (digits == 4) {
      const Wide h4 = down(hex, 4), h5 = down(hex, 5);
      for (int i = 0; i < kWords; ++i) tokens.w[i] &= h4.w[i] & h5.w[i];
    }
  }
  Wide starts = up(commas, 1);  // every field starts after a comma, the first at 0
  starts.w[0] |= 1;
  Wide first = landing(starts, blanks);
  for (int i = 0; i < kWords; ++i) first.w[i] &= tokens.w[i];
  const Wide after = landing(up(first, digits + 2), blanks);

  int32_t count = 0;
  for (int i = 0; i < kWords; ++i) {
    if ((after.w[i] & commas.w[i]) != commas.w[i]) {
      text->items = -1;  // a field closed by a comma is something else
      return;
    }
    count += __builtin_popcountll(commas.w[i]);
  }

  // The first count tokens are the items' (only the text's tail after its
  // last comma can add one more).
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text->bytes);
  uint8_t *out = text->values;
  int32_t taken = 0;
  for (int i = 0; i < kWords && taken < count; ++i) {
    for (uint64_t w = first.w[i]; w && taken < count; w &= w - 1, ++taken) {
      const unsigned char *d = bytes + 64 * i + lowest(w) + 2;
      if (digits == 2) {
        *out++ = xbmMirror.of[kHex.of[d[0]] << 4 | kHex.of[d[1]]];
      } else {
        // The low byte holds the element's left pixels.
        *out++ = xbmMirror.of[kHex.of[d[2]] << 4 | kHex.of[d[3]]];
        *out++ = xbmMirror.of[kHex.of[d[0]] << 4 | kHex.of[d[1]]];
      }
    }
  }
  text->items = count;
}

}  // namespace

XbmUnit xbmBestUnit(void) {
  switch (platVectorUnit()) {
    case PLAT_VECTOR_AVX512BW: return XBM_UNIT_AVX512;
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
  for (int i = 0; i < kWords; ++i) {
    uint64_t w = text->commas[i];
    const int count = __builtin_popcountll(w);
    if (index >= count) {
      index -= count;
      continue;
    }
    for (; index > 0; --index) w &= w - 1;
    return 64 * i + lowest(w);
  }
  return -1;
}
