// The row decoder's texts in one pass: each 64-byte block of a chunk is
// classified with vector compares into bit masks (a bit per byte), and the
// line end, the bytes outside printable text, the cut at the last comma and
// the run of usual items all come from those masks. The rules are the
// general scan's (line.cpp) and the general field loop's (decode.cpp); a text
// that is not a plain run of items is left to that loop.
#include "xbm/reader/text.h"

#include "platform/compiler.h"
#include "platform/cpu.h"
#include "xbm/reader/testing.h"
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
  uint64_t token;  // "0", "x" or "X", then the items' number of hexadecimal digits
};

// Classifies the 64 bytes at bytes (reading a few past them) for tokens of
// digits digits. Units with a byte shuffle also store into pairs, for each
// position, the mirrored byte of the two digits at offsets 2 and 3: a
// digit's value is its low four bits, plus 9 for a letter (bit 6 set), and
// the mirror of the pair is the reversed low digit followed by the reversed
// high one. Garbage where no token stands, which nothing reads.
using Classify = void (*)(const unsigned char *bytes, int digits, Block *block, uint8_t *pairs);

#ifdef XBM_TEXT_X86

#  define XBM_REVERSED_DIGITS 0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15
#  define XBM_REVERSED_HIGH 0, -128, 64, -64, 32, -96, 96, -32, 16, -112, 80, -48, 48, -80, 112, -16

// Signed byte compares: bytes from 128 up are negative, so no range of
// printable text takes them.
#  define XBM_SSE2_IN(v, low, high)                          \
    _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(low - 1)), \
                  _mm_cmplt_epi8(v, _mm_set1_epi8(high + 1)))
#  define XBM_SSE2_HEX(v)                  \
    _mm_or_si128(XBM_SSE2_IN(v, '0', '9'), \
                 XBM_SSE2_IN(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'f'))
#  define XBM_SSE2_AT(k) _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + (k)))

__attribute__((target("sse2"))) void classifySse2(const unsigned char *bytes, int digits, Block *b,
                                                  uint8_t *) {
  *b = Block{};
  for (int part = 0; part < 4; ++part) {
    const unsigned char *p = bytes + 16 * part;
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(p));
    __m128i token = _mm_and_si128(
        _mm_cmpeq_epi8(v, _mm_set1_epi8('0')),
        _mm_cmpeq_epi8(_mm_or_si128(XBM_SSE2_AT(1), _mm_set1_epi8(0x20)), _mm_set1_epi8('x')));
    for (int k = 2; k < digits + 2; ++k) token = _mm_and_si128(token, XBM_SSE2_HEX(XBM_SSE2_AT(k)));
    const int shift = 16 * part;
#  define bits(m) (static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m))) << shift)
    b->printable |= bits(XBM_SSE2_IN(v, 32, 126));
    b->blank |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    b->tab |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
    b->lineEnd |= bits(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    b->comma |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
    b->token |= bits(token);
#  undef bits
  }
}

#  undef XBM_SSE2_IN
#  undef XBM_SSE2_HEX
#  undef XBM_SSE2_AT

#  define XBM_AVX2_IN(v, low, high)                                   \
    _mm256_andnot_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(high)), \
                        _mm256_cmpgt_epi8(v, _mm256_set1_epi8(low - 1)))
#  define XBM_AVX2_HEX(v)                     \
    _mm256_or_si256(XBM_AVX2_IN(v, '0', '9'), \
                    XBM_AVX2_IN(_mm256_or_si256(v, _mm256_set1_epi8(0x20)), 'a', 'f'))
#  define XBM_AVX2_AT(k) _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + (k)))

__attribute__((target("avx2"))) inline __m256i digitValuesAvx2(__m256i c) {
  const __m256i letter = _mm256_and_si256(_mm256_srli_epi16(c, 6), _mm256_set1_epi8(1));
  return _mm256_add_epi8(_mm256_and_si256(c, _mm256_set1_epi8(0x0F)),
                         _mm256_add_epi8(letter, _mm256_slli_epi16(letter, 3)));
}

__attribute__((target("avx2"))) void classifyAvx2(const unsigned char *bytes, int digits, Block *b,
                                                  uint8_t *pairs) {
  *b = Block{};
  const __m256i low = _mm256_setr_epi8(XBM_REVERSED_DIGITS, XBM_REVERSED_DIGITS);
  const __m256i high = _mm256_setr_epi8(XBM_REVERSED_HIGH, XBM_REVERSED_HIGH);
  for (int part = 0; part < 2; ++part) {
    const unsigned char *p = bytes + 32 * part;
    const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i c2 = XBM_AVX2_AT(2), c3 = XBM_AVX2_AT(3);
    __m256i token = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('0')),
                         _mm256_cmpeq_epi8(_mm256_or_si256(XBM_AVX2_AT(1), _mm256_set1_epi8(0x20)),
                                           _mm256_set1_epi8('x'))),
        _mm256_and_si256(XBM_AVX2_HEX(c2), XBM_AVX2_HEX(c3)));
    if (digits == 4)
      token = _mm256_and_si256(
          token, _mm256_and_si256(XBM_AVX2_HEX(XBM_AVX2_AT(4)), XBM_AVX2_HEX(XBM_AVX2_AT(5))));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(pairs + 32 * part),
                        _mm256_or_si256(_mm256_shuffle_epi8(high, digitValuesAvx2(c3)),
                                        _mm256_shuffle_epi8(low, digitValuesAvx2(c2))));
    const int shift = 32 * part;
#  define bits(m) (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(m))) << shift)
    b->printable |= bits(XBM_AVX2_IN(v, 32, 126));
    b->blank |= bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')));
    b->tab |= bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t')));
    b->lineEnd |= bits(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')),
                                       _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'))));
    b->comma |= bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(',')));
    b->token |= bits(token);
#  undef bits
  }
}

#  undef XBM_AVX2_IN
#  undef XBM_AVX2_HEX
#  undef XBM_AVX2_AT

// Unsigned range tests straight into masks: v - low < count. The compress
// of VBMI2 packs the items' bytes (gatherAvx512).
#  define XBM_AVX512 target("avx512bw,avx512vbmi2,popcnt")
#  define range(w, low, count)                                                              \
    static_cast<uint64_t>(_mm512_cmplt_epu8_mask(_mm512_sub_epi8(w, _mm512_set1_epi8(low)), \
                                                 _mm512_set1_epi8(count)))
#  define is(w, c) static_cast<uint64_t>(_mm512_cmpeq_epi8_mask(w, _mm512_set1_epi8(c)))
#  define hex(w) (range(w, '0', 10) | range(_mm512_or_si512(w, _mm512_set1_epi8(0x20)), 'a', 6))

// A digit's mirrored value from its low four bits, by one of two tables:
// the letters (bit 6 set) stand for 10 to 15 with low bits 1 to 6.
#  define XBM_REVERSED_LETTERS 9, 5, 13, 3, 11, 7, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0
#  define XBM_REVERSED_LETTERS_HIGH -112, 80, -48, 48, -80, 112, -16, 0, 0, 0, 0, 0, 0, 0, 0, 0
#  define XBM_FOUR(x) x, x, x, x
alignas(64) constexpr signed char kLowDigits[64] = {XBM_FOUR(XBM_REVERSED_DIGITS)};
alignas(64) constexpr signed char kLowLetters[64] = {XBM_FOUR(XBM_REVERSED_LETTERS)};
alignas(64) constexpr signed char kHighDigits[64] = {XBM_FOUR(XBM_REVERSED_HIGH)};
alignas(64) constexpr signed char kHighLetters[64] = {XBM_FOUR(XBM_REVERSED_LETTERS_HIGH)};
#  undef XBM_FOUR
#  undef XBM_REVERSED_LETTERS
#  undef XBM_REVERSED_LETTERS_HIGH

__attribute__((XBM_AVX512)) inline __m512i reversedAvx512(__m512i c, const signed char *digits,
                                                          const signed char *letters) {
  return _mm512_mask_shuffle_epi8(_mm512_shuffle_epi8(_mm512_load_si512(digits), c),
                                  _mm512_test_epi8_mask(c, _mm512_set1_epi8(0x40)),
                                  _mm512_load_si512(letters), c);
}

__attribute__((XBM_AVX512)) void classifyAvx512(const unsigned char *bytes, int digits, Block *b,
                                                uint8_t *pairs) {
  const __m512i v = _mm512_load_si512(bytes);
  const __m512i c2 = _mm512_loadu_si512(bytes + 2), c3 = _mm512_loadu_si512(bytes + 3);
  b->printable = range(v, 32, 95);
  b->blank = is(v, ' ');
  b->tab = is(v, '\t');
  b->lineEnd = is(v, '\n') | is(v, '\r');
  b->comma = is(v, ',');
  uint64_t token = is(v, '0');
  if (token) {
    token &= is(_mm512_or_si512(_mm512_loadu_si512(bytes + 1), _mm512_set1_epi8(0x20)), 'x') &
             hex(c2) & hex(c3);
    if (digits == 4 && token)
      token &= hex(_mm512_loadu_si512(bytes + 4)) & hex(_mm512_loadu_si512(bytes + 5));
  }
  b->token = token;
  _mm512_store_si512(pairs, _mm512_or_si512(reversedAvx512(c3, kHighDigits, kHighLetters),
                                            reversedAvx512(c2, kLowDigits, kLowLetters)));
}

#  undef range
#  undef is
#  undef hex

// 8-bit items: the pairs at the tokens, packed together by one instruction
// per block.
__attribute__((XBM_AVX512)) int32_t gatherAvx512(const uint8_t *pairs, const uint64_t *first,
                                                 int words, int32_t last, uint8_t *out) {
  int32_t count = 0;
  for (int i = 0; i < words && 64 * i <= last; ++i) {
    const int32_t top = last - 64 * i;
    const uint64_t take = first[i] & (top >= 63 ? ~0ull : (2ull << top) - 1);
    _mm512_storeu_si512(out + count,
                        _mm512_maskz_compress_epi8(take, _mm512_load_si512(pairs + 64 * i)));
    count += static_cast<int32_t>(__builtin_popcountll(take));
  }
  return count;
}

#endif  // XBM_TEXT_X86

// Bits [0, n) of a word, n from 0 to 64.
inline uint64_t below(int32_t n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

inline int lowest(uint64_t w) { return __builtin_ctzll(w); }
inline int highest(uint64_t w) { return 63 - __builtin_clzll(w); }

// The items' bytes into out, from the tokens in first up to position last;
// answers the items taken. From the text's digits (bytes), or from the pairs
// the classification stored.
int32_t gather(const unsigned char *bytes, const uint8_t *pairs, const uint64_t *first, int words,
               int32_t last, int digits, uint8_t *out) {
  int32_t count = 0;
  for (int i = 0; i < words; ++i) {
    for (uint64_t w = first[i]; w; w &= w - 1) {
      const int32_t at = 64 * i + lowest(w);
      if (at > last) return count;
      if (pairs) {
        // The low byte holds the element's left pixels.
        if (digits == 4) *out++ = pairs[at + 2];
        *out++ = pairs[at];
      } else {
        const unsigned char *d = bytes + at + 2;
        if (digits == 4) *out++ = xbmMirror.of[xbmHexDigits.of[d[2]] << 4 | xbmHexDigits.of[d[3]]];
        *out++ = xbmMirror.of[xbmHexDigits.of[d[0]] << 4 | xbmHexDigits.of[d[1]]];
      }
      ++count;
    }
  }
  return count;
}

// The usual items from the text's start. Fields are the stretches between
// commas; one is a usual item when its first non-blank starts a token ("0"
// and "x" or "X", then two hexadecimal digits, four for 16-bit items) and
// the next non-blank after the token is its comma. That is exactly when the
// general field scan reads the token's value and goes on after that comma.
// A token that runs past the text can only stand after its last comma.
//
// Masks run over the text's words, word 0 the lowest (bit p for byte p). The
// first non-blank at or after each bit of a set comes from adding the set to
// the blanks: the bit carries through its blank run and lands on the run's
// end. Runs of different bits never meet here, since a non-blank lies
// between any two. pairs is null where the classifier stores none.
void findItems(XbmText *text, const Block *blocks, int32_t length, const uint8_t *pairs) {
  const int words = (length + 63) / 64;
  const int digits = text->charElements ? 2 : 4;
  const int shift = digits + 2;  // from a token's start to the byte after it
  unsigned carryFirst = 0, carryAfter = 0;
  uint64_t prevCommas = 0, prevFirst = 0;
  uint64_t first[kWords];
  int32_t last = -1;
  for (int i = 0; i < words; ++i) {
    const Block &b = blocks[i];
    const uint64_t valid = below(length - 64 * i);
    // Tabs and line ends before content are blanks in the text by now;
    // neither is printable in the block's masks.
    const uint64_t blanks = valid & ~(b.printable & ~b.blank);
    const uint64_t commas = b.comma & valid;
    text->commas[i] = commas;
    if (commas) last = 64 * i + highest(commas);

    // The first non-blank of each field, kept where it starts a token.
    const uint64_t starts = commas << 1 | prevCommas >> 63 | (i == 0 ? 1 : 0);
    prevCommas = commas;
    uint64_t sum = starts + blanks;
    unsigned out = sum < starts;
    uint64_t total = sum + carryFirst;
    carryFirst = out | (total < sum);
    first[i] = total & ~blanks & b.token & valid;

    // The first non-blank after each such token, which must be a comma for
    // every comma of the text.
    const uint64_t ends = first[i] << shift | prevFirst >> (64 - shift);
    prevFirst = first[i];
    sum = ends + blanks;
    out = sum < ends;
    total = sum + carryAfter;
    carryAfter = out | (total < sum);
    if ((total & ~blanks & commas) != commas) {
      text->items = -1;  // a field closed by a comma is something else
      return;
    }
  }
  for (int i = words; i < kWords; ++i) text->commas[i] = 0;
  text->lastComma = last;
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text->bytes);
#ifdef XBM_TEXT_X86
  if (text->unit == XBM_UNIT_AVX512 && digits == 2)
    text->items = gatherAvx512(pairs, first, words, last, text->values);
  else
#endif
    text->items = gather(bytes, pairs, first, words, last, digits, text->values);
  text->itemsEnd = text->items > 0 && last + 1 == length;
}

// Each byte's value as a hexadecimal digit with its four bits reversed, so
// that the two digits of an item give its mirrored byte at once (the low
// digit's reversal, then the high one's); kNotDigit for any other byte.
constexpr uint8_t kNotDigit = 0xF0;
struct ReversedDigits {
  uint8_t of[256];
};
constexpr ReversedDigits makeReversedDigits() {
  ReversedDigits r{};
  for (int c = 0; c < 256; ++c) {
    const uint8_t v = xbmHexDigits.of[c];
    r.of[c] = v == XBM_NOT_HEX
                  ? kNotDigit
                  : static_cast<uint8_t>((v & 1) << 3 | (v & 2) << 1 | (v & 4) >> 1 | (v & 8) >> 3);
  }
  return r;
}
constexpr ReversedDigits kReversedDigits = makeReversedDigits();

// Eight bytes from p, the first in the lowest byte.
inline uint64_t loadWord(const unsigned char *p) {
  uint64_t word;
  memcpy(&word, p, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// The scalar pass for 8-bit items: the usual items from the text's start
// (blanks, "0x" or "0X", two digits, blanks, the comma), each matched by one
// word's compares, then the general scan from where the run ends. An item's
// bytes are all visible or blanks, so the general scan would have passed
// them as they are: it only looks at what follows the run, which for the
// usual layouts is the line end. Eight zero bytes after the chunk end every
// match there; the text's padding takes them.
//
// A written file repeats one item layout: the first item and the blanks up
// to the second make a pattern (its digits left out), and the items after it
// are tested against that pattern at fixed steps. Their addresses then do
// not hang on the bytes before, so the processor loads and tests many at
// once; the first item that differs goes to the item loop.
FltStatus scanItems(unsigned char *bytes, int32_t n, int32_t room, int32_t *length, int32_t *skip,
                    XbmText *text) {
  memset(bytes + n, 0, 8);
  int32_t at = 0, count = 0;
  uint64_t firstWord = 0;  // the first item's bytes, "0X" read as "0x"
  int32_t firstAt = -1, commaOffset = 0;
  for (;;) {
    // Blanks byte by byte: where the next item starts then follows from
    // predicted branches, not from a value loaded before. (Skipping them by
    // a count taken from the word, or by a conditional move, makes each item
    // wait for the load of the one before: a third slower, measured.)
    while (bytes[at] == ' ') ++at;
    if (firstAt >= 0) {
      const int32_t step = at - firstAt;  // at least 5: "0xff,"
      firstAt = -1;
      if (step <= 8) {
        const uint64_t mask = (step == 8 ? ~0ull : (1ull << 8 * step) - 1) & ~0xFFFF0000ull;
        const uint64_t pattern = firstWord & mask;
        for (;;) {
          // A match reads only bytes of the chunk (none of the pattern's is
          // zero), so the next word ends within the zero bytes.
          const uint64_t word = loadWord(bytes + at) | 0x2000;
          if ((word & mask) != pattern) break;
          const uint32_t high = kReversedDigits.of[(word >> 16) & 0xFF];
          const uint32_t low = kReversedDigits.of[(word >> 24) & 0xFF];
          if ((high | low) & kNotDigit) break;
          text->commaAt[count] = static_cast<uint8_t>(at + commaOffset);
          text->values[count++] = static_cast<uint8_t>(low << 4 | high);
          at += step;
        }
        continue;
      }
    }
    const uint64_t word = loadWord(bytes + at) | 0x2000;
    if ((word & 0xFFFF) != ('x' << 8 | '0')) break;
    const uint32_t high = kReversedDigits.of[(word >> 16) & 0xFF];
    const uint32_t low = kReversedDigits.of[(word >> 24) & 0xFF];
    if ((high | low) & kNotDigit) break;
    int32_t comma = at + 4;
    if (((word >> 32) & 0xFF) != ',') {
      while (bytes[comma] == ' ') ++comma;
      if (bytes[comma] != ',') break;
    }
    if (count == 0) {
      firstWord = word;
      firstAt = at;
      commaOffset = comma - at;
    }
    text->commaAt[count] = static_cast<uint8_t>(comma);
    text->values[count++] = static_cast<uint8_t>(low << 4 | high);
    at = comma + 1;
  }
  text->items = count;
  text->listed = true;
  if (count > 0 && (bytes[at] == '\n' || bytes[at] == '\r')) {
    // The usual end, as the general scan takes it after content (the zero
    // bytes past the chunk are no line end, so at is inside it).
    bytes[at] = '\0';
    *length = at;
    *skip = 1;
    text->cut = false;
    text->itemsEnd = true;
    return FLT_SUCCESS;
  }
  const FltStatus status = xbmScanLineFrom(bytes, n, room, at, count > 0, length, skip);
  text->cut = status == FLT_SUCCESS && *skip == 0;
  text->itemsEnd = count > 0 && status == FLT_SUCCESS && *length == at;
  return status;
}

}  // namespace

XbmUnit xbmWidestUnit(void) {
  switch (platVectorUnit()) {
    case PLAT_VECTOR_AVX512: return XBM_UNIT_AVX512;
    case PLAT_VECTOR_AVX2: return XBM_UNIT_AVX2;
    case PLAT_VECTOR_SSE2: return XBM_UNIT_SSE2;
    default: return XBM_UNIT_SCALAR;
  }
}

// Measured against the general scan (bench/bench_module.cpp, the DecodeRow
// cases): only the 64-byte unit reads long texts faster; with 16 and 32
// bytes a register, the masks cost more than the byte loop they replace.
XbmUnit xbmBestUnit(void) {
  return xbmWidestUnit() == XBM_UNIT_AVX512 ? XBM_UNIT_AVX512 : XBM_UNIT_SHORT_LINES;
}

namespace {

// A vector unit's pass, stamped once per unit below, so that the classifier
// is inlined into the block loop rather than called through a pointer for
// every block. withPairs: the classifier stores the items' mirrored bytes.
template <Classify classify, bool withPairs>
__attribute__((always_inline)) inline FltStatus scanBlocks(unsigned char *bytes, int32_t n,
                                                           int32_t room, int32_t *length,
                                                           int32_t *skip, XbmText *text) {
  // The blocks up to the first line end after content; a bad byte before
  // it fails the text, one after it is the next text's.
  Block blocks[kWords];
  alignas(64) uint8_t pairs[XBM_LINE_SIZE];
  const int digits = text->charElements ? 2 : 4;
  int32_t content = -1;  // the first content byte, once found
  int32_t end = n;       // the line end that ends the text, else n
  int32_t used = 0;
  for (; used * 64 < n; ++used) {
    Block &b = blocks[used];
    classify(bytes + 64 * used, digits, &b, pairs + 64 * used);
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
  text->cut = *skip == 0;
  findItems(text, blocks, *length, withPairs ? pairs : nullptr);
  return FLT_SUCCESS;
}

// Each unit's pass out of line, so that the scalar pass does not pay for
// the aligned blocks on the stack.
#ifdef XBM_TEXT_X86
#  define XBM_STAMP_PASS(name, attribute, classify, withPairs)                               \
    __attribute__((attribute)) PLAT_NOINLINE FltStatus name(unsigned char *bytes, int32_t n, \
                                                            int32_t room, int32_t *length,   \
                                                            int32_t *skip, XbmText *text) {  \
      return scanBlocks<classify, withPairs>(bytes, n, room, length, skip, text);            \
    }
XBM_STAMP_PASS(scanSse2, target("sse2"), classifySse2, false)
XBM_STAMP_PASS(scanAvx2, target("avx2"), classifyAvx2, true)
XBM_STAMP_PASS(scanAvx512, XBM_AVX512, classifyAvx512, true)
#  undef XBM_STAMP_PASS
#endif

}  // namespace

FltStatus xbmScanText(unsigned char *bytes, int32_t n, int32_t room, int32_t *length, int32_t *skip,
                      void *state) {
  XbmText *text = static_cast<XbmText *>(state);
  text->itemsEnd = false;
  text->listed = false;
  if (text->unit == XBM_UNIT_SCALAR && text->charElements)
    return scanItems(bytes, n, room, length, skip, text);
#ifdef XBM_TEXT_X86
  switch (text->unit) {
    case XBM_UNIT_SSE2: return scanSse2(bytes, n, room, length, skip, text);
    case XBM_UNIT_AVX2: return scanAvx2(bytes, n, room, length, skip, text);
    case XBM_UNIT_AVX512: return scanAvx512(bytes, n, room, length, skip, text);
    default: break;
  }
#endif
  text->items = -1;
  const FltStatus status = xbmScanLine(bytes, n, room, length, skip, nullptr);
  text->cut = status == FLT_SUCCESS && *skip == 0;
  return status;
}

int32_t xbmTextComma(const XbmText *text, int32_t index) {
  if (text->listed) return text->commaAt[index];
  if (index == text->items - 1) return text->lastComma;
  for (int i = 0; i < kWords; ++i) {
    for (uint64_t w = text->commas[i]; w; w &= w - 1)
      if (index-- == 0) return 64 * i + lowest(w);
  }
  return -1;
}
