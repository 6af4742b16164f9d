// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
/* CRC engine: the Rocksoft parametrised CRC for every width from 1 to 32.
 *
 * Every width is run as a 32-bit CRC. A width-W register R with polynomial P
 * behaves exactly like a 32-bit register R << (32-W) with the polynomial
 * P << (32-W): the low 32-W bits start at zero and nothing ever sets them.
 * In the reflected direction the same 32-bit CRC mirrored puts the register
 * and the polynomial in the low W bits instead. So there are only two code
 * paths, most-significant-bit first ("normal") and least-significant-bit first
 * ("reflected"); the width only matters when the register is set up and when
 * the result is read out, which is also where REFOUT != REFIN is settled.
 *
 * Bulk data goes through carry-less multiplication folding where the CPU has
 * PCLMULQDQ, otherwise through slicing-by-16 tables. Both are built for the
 * polynomial at init, so any polynomial gets the fast path.
 */
#define KORVEL_CRC_BUILD
#include "crc.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define KORVEL_CRC_X86 1
#include <emmintrin.h>
#include <tmmintrin.h>
#include <wmmintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define CLMUL_TARGET
#else
#define CLMUL_TARGET __attribute__((target("pclmul,ssse3")))
#endif
#endif

/* Below this many bytes the folding set-up costs more than it saves. */
#define FOLD_MIN_BYTES 128

typedef struct {
    int ready;
    int width;
    int refin;
    int refout;
    uint32_t mask;   /* low width bits */
    uint32_t xorout; /* already masked */
    /* Normal: the register top-aligned in 32 bits. Reflected: bit-reversed,
     * in the low width bits. */
    uint32_t reg;
    int use_fold;
    /* Folding constants, paired so that the low 64 bits of a lane multiply the
     * low constant and the high bits the high one in either direction. */
    uint64_t fold4[2]; /* lane moved 512 bits further */
    uint64_t fold1[2]; /* lane moved 128 bits further */
    uint32_t table[16][256];
} crc_state;

static crc_state st;

static uint32_t reflect32(uint32_t v) {
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

/* Bit-reverses the low width bits of v. */
static uint32_t reflect_width(uint32_t v, int width) {
    return reflect32(v) >> (32 - width);
}

/* x^n mod (x^32 + poly), most significant coefficient in bit 31. */
static uint32_t xpow_mod(unsigned n, uint32_t poly) {
    uint32_t r = 1;
    while (n--)
        r = (r << 1) ^ ((r & 0x80000000u) ? poly : 0);
    return r;
}

static uint32_t bswap32(uint32_t v) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_bswap32(v);
#elif defined(_MSC_VER)
    return _byteswap_ulong(v);
#else
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
#endif
}

static uint32_t load_le32(const unsigned char* p) {
    uint32_t v;
    memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = bswap32(v);
#endif
    return v;
}

static void build_tables(uint32_t poly32) {
    if (st.refin) {
        uint32_t rpoly = reflect32(poly32);
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t c = b;
            for (int i = 0; i < 8; ++i)
                c = (c >> 1) ^ ((c & 1u) ? rpoly : 0);
            st.table[0][b] = c;
        }
        for (int k = 1; k < 16; ++k)
            for (int b = 0; b < 256; ++b) {
                uint32_t c = st.table[k - 1][b];
                st.table[k][b] = (c >> 8) ^ st.table[0][c & 0xFFu];
            }
    } else {
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t c = b << 24;
            for (int i = 0; i < 8; ++i)
                c = (c << 1) ^ ((c & 0x80000000u) ? poly32 : 0);
            st.table[0][b] = c;
        }
        for (int k = 1; k < 16; ++k)
            for (int b = 0; b < 256; ++b) {
                uint32_t c = st.table[k - 1][b];
                st.table[k][b] = (c << 8) ^ st.table[0][c >> 24];
            }
    }
}

static uint32_t table_reflected(uint32_t crc, const unsigned char* p, size_t n) {
    uint32_t(*t)[256] = st.table;
    while (n >= 16) {
        uint32_t w0 = load_le32(p) ^ crc;
        uint32_t w1 = load_le32(p + 4);
        uint32_t w2 = load_le32(p + 8);
        uint32_t w3 = load_le32(p + 12);
        crc = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
              t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
              t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
              t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
        p += 16;
        n -= 16;
    }
    while (n--)
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    return crc;
}

static uint32_t table_normal(uint32_t crc, const unsigned char* p, size_t n) {
    uint32_t(*t)[256] = st.table;
    /* Words are read little-endian whatever the direction, so the first byte
     * is the low one; only the register is swapped to line up with it. */
    while (n >= 16) {
        uint32_t w0 = load_le32(p) ^ bswap32(crc);
        uint32_t w1 = load_le32(p + 4);
        uint32_t w2 = load_le32(p + 8);
        uint32_t w3 = load_le32(p + 12);
        crc = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
              t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
              t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
              t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
        p += 16;
        n -= 16;
    }
    while (n--)
        crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p++];
    return crc;
}

static uint32_t table_crc(uint32_t crc, const unsigned char* p, size_t n) {
    return st.refin ? table_reflected(crc, p, n) : table_normal(crc, p, n);
}

#if KORVEL_CRC_X86

static int cpu_has_clmul(void) {
#if defined(_MSC_VER) && !defined(__clang__)
    int info[4];
    __cpuid(info, 1);
    return (info[2] & (1 << 1)) && (info[2] & (1 << 9)); /* PCLMULQDQ, SSSE3 */
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
#endif
}

/* A 16-byte lane as the polynomial it stands for. Reflected data already is
 * one when loaded little-endian (first bit lowest); normal data needs its
 * bytes reversed so that the first byte becomes the most significant. */
CLMUL_TARGET static inline __m128i lane_load(const unsigned char* p, __m128i order) {
    __m128i v = _mm_loadu_si128((const __m128i*)p);
    return st.refin ? v : _mm_shuffle_epi8(v, order);
}

CLMUL_TARGET static inline __m128i lane_fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

/* Folds the whole 16-byte lanes of p (n >= 64) down to one lane that leaves
 * the same remainder, with the running register merged into the first bytes,
 * and returns the number of bytes consumed. The caller finishes the lane and
 * the rest through the tables from a zero register. */
CLMUL_TARGET static size_t fold_lanes(uint32_t crc, const unsigned char* p, size_t n, unsigned char out[16]) {
    const __m128i order = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i k4 = _mm_set_epi64x((long long)st.fold4[1], (long long)st.fold4[0]);
    const __m128i k1 = _mm_set_epi64x((long long)st.fold1[1], (long long)st.fold1[0]);
    const size_t total = n & ~(size_t)15;

    __m128i x0 = lane_load(p, order);
    __m128i x1 = lane_load(p + 16, order);
    __m128i x2 = lane_load(p + 32, order);
    __m128i x3 = lane_load(p + 48, order);
    /* The register acts on the message like its first 32 bits XORed in. */
    __m128i first = _mm_cvtsi32_si128((int)crc);
    x0 = _mm_xor_si128(x0, st.refin ? first : _mm_slli_si128(first, 12));
    p += 64;
    n -= 64;

    while (n >= 64) {
        x0 = _mm_xor_si128(lane_fold(x0, k4), lane_load(p, order));
        x1 = _mm_xor_si128(lane_fold(x1, k4), lane_load(p + 16, order));
        x2 = _mm_xor_si128(lane_fold(x2, k4), lane_load(p + 32, order));
        x3 = _mm_xor_si128(lane_fold(x3, k4), lane_load(p + 48, order));
        p += 64;
        n -= 64;
    }

    __m128i x = _mm_xor_si128(lane_fold(x0, k1), x1);
    x = _mm_xor_si128(lane_fold(x, k1), x2);
    x = _mm_xor_si128(lane_fold(x, k1), x3);
    while (n >= 16) {
        x = _mm_xor_si128(lane_fold(x, k1), lane_load(p, order));
        p += 16;
        n -= 16;
    }
    if (!st.refin) x = _mm_shuffle_epi8(x, order);
    _mm_storeu_si128((__m128i*)out, x);
    return total;
}

/* Multiplying lanes by x^d mod G moves them d bits further along the message.
 * In the normal direction a lane's high half lies 64 bits before its low half.
 * In the reflected direction the product of two mirrored 64-bit values comes
 * out mirrored over 127 bits, one short of the lane, which one less power of x
 * in the constant makes up; there the low half of a lane is the earlier one. */
static void build_fold_constants(uint32_t poly32) {
    const unsigned dist[2] = {512, 128};
    uint64_t* k[2] = {st.fold4, st.fold1};
    for (int i = 0; i < 2; ++i) {
        unsigned d = dist[i];
        if (st.refin) {
            k[i][0] = (uint64_t)reflect32(xpow_mod(d + 63, poly32)) << 32;
            k[i][1] = (uint64_t)reflect32(xpow_mod(d - 1, poly32)) << 32;
        } else {
            k[i][0] = xpow_mod(d, poly32);
            k[i][1] = xpow_mod(d + 64, poly32);
        }
    }
}

#endif /* KORVEL_CRC_X86 */

KORVEL_CRC_API void init(int width, int poly, int init_value, int xorout, int refin, int refout) {
    if (width < 1) width = 1;
    if (width > 32) width = 32;
    st.width = width;
    st.refin = refin != 0;
    st.refout = refout != 0;
    st.mask = width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
    st.xorout = (uint32_t)xorout & st.mask;

    const uint32_t poly32 = ((uint32_t)poly & st.mask) << (32 - width);
    const uint32_t init32 = (uint32_t)init_value & st.mask;
    st.reg = st.refin ? reflect_width(init32, width) : init32 << (32 - width);

    build_tables(poly32);

    st.use_fold = 0;
#if KORVEL_CRC_X86
    const char* portable = getenv("KORVEL_CRC_PORTABLE");
    if (!(portable && *portable) && cpu_has_clmul()) {
        build_fold_constants(poly32);
        st.use_fold = 1;
    }
#endif
    st.ready = 1;
}

KORVEL_CRC_API void calc(const unsigned char* data, int count) {
    if (!st.ready || !data || count <= 0) return;
    size_t n = (size_t)count;
    uint32_t crc = st.reg;
#if KORVEL_CRC_X86
    if (st.use_fold && n >= FOLD_MIN_BYTES) {
        unsigned char lane[16];
        size_t done = fold_lanes(crc, data, n, lane);
        crc = table_crc(0, lane, sizeof lane);
        data += done;
        n -= done;
    }
#endif
    st.reg = table_crc(crc, data, n);
}

KORVEL_CRC_API void get_result(unsigned int* out) {
    if (!out) return;
    if (!st.ready) {
        *out = 0;
        return;
    }
    uint32_t r;
    if (st.refin) {
        r = st.reg;
        if (!st.refout) r = reflect_width(r, st.width);
    } else {
        r = st.reg >> (32 - st.width);
        if (st.refout) r = reflect_width(r, st.width);
    }
    *out = (r ^ st.xorout) & st.mask;
}
