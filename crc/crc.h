// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
/* CRC engine: one running CRC computation of the Rocksoft parametrised model.
 *
 * The program loads this library at run time by path and resolves the three
 * entry points by name, so their names and C signatures are fixed.
 *
 *   init(width, poly, init, xorout, refin, refout)
 *       starts a new computation, discarding any earlier one. width is 1..32;
 *       poly, init and xorout are 32-bit patterns (0xFFFFFFFF arrives as -1);
 *       refin and refout are 0 or 1.
 *   calc(data, count)
 *       feeds count bytes; pieces fed one after another give the same result
 *       as one piece holding all of them.
 *   get_result(out)
 *       stores the CRC of every byte fed since init in the low width bits of
 *       *out; the bits above are 0.
 *
 * The state is process-wide: every user of the loaded image shares the one
 * computation, so calls of two computations must not interleave.
 *
 * Setting the environment variable KORVEL_CRC_PORTABLE to a non-empty value
 * before init makes that computation use the portable table-driven path even
 * where the CPU offers carry-less multiplication (for tests and measurements).
 */
#ifndef KORVEL_CRC_H
#define KORVEL_CRC_H

#if defined(_WIN32)
#if defined(KORVEL_CRC_BUILD)
#define KORVEL_CRC_API __declspec(dllexport)
#else
#define KORVEL_CRC_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define KORVEL_CRC_API __attribute__((visibility("default")))
#else
#define KORVEL_CRC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

KORVEL_CRC_API void init(int width, int poly, int init, int xorout, int refin, int refout);
KORVEL_CRC_API void calc(const unsigned char* data, int count);
KORVEL_CRC_API void get_result(unsigned int* out);

#ifdef __cplusplus
}
#endif

#endif
