// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Throughput of the CRC engine, and of a whole-file check done the way the
// check panel does it, beside the common command-line tools on the same file.
// Prints figures only; nothing here passes or fails.
//
//   bench_crc [--engine-only] [file]   (file: default /tmp/korvel_bench_1g.bin,
//                                        made if absent)
#include "crc_engine.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <tuple>

#ifdef KORVEL_BENCH_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// make_file and check_file both step by this size. It divides kFileSize exactly (1024 pieces) and
// is a multiple of 8, so the generator can fill a piece with whole 64-bit words.
constexpr qsizetype kPiece = 1048576;
constexpr qint64 kFileSize = qint64(1) << 30;

// Keeps the shortest of the runs, since outside load can only lengthen one. Everything inside run
// is timed, so setup that should not count belongs outside it. With repeats below 1 the result
// stays at 1e30.
double seconds_of(const std::function<void()>& run, int repeats) {
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Decimal gigabytes: 1 GiB in 0.5 s gives 1073741824 / 0.5 / 1e9, about 2.15.
double gbps(double bytes, double secs) {
    return bytes / secs / 1e9;
}

// The register shifts left in both directions of input; refin changes only the order in which a
// byte's bits are drawn, and refout reverses the finished register. init is therefore loaded as
// given, without reflection. Width must lie in 1..32.
quint32 bitwise_crc(int width, quint32 poly, quint32 init, quint32 xorout, bool refin, bool refout,
                    const unsigned char* p, qsizetype n) {
    // Shifting a 32-bit value by 32 is undefined, so the full width needs its own case. Width 4
    // gives 16 - 1 = 0xF.
    const quint32 mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
    quint32 reg = init & mask;
    for (qsizetype k = 0; k < n; ++k)
        for (int i = 0; i < 8; ++i) {
            // Byte 0x01 yields its set bit first when refin is true and last when it is false.
            const unsigned bit = refin ? (p[k] >> i) & 1u : (p[k] >> (7 - i)) & 1u;
            // The outgoing bit must be combined with the input bit before the shift below discards
            // it; the result decides whether the polynomial is applied.
            const unsigned top = ((reg >> (width - 1)) & 1u) ^ bit;
            reg = (reg << 1) & mask;
            if (top) reg ^= poly & mask;
        }
    if (refout) {
        quint32 r = 0;
        // Bit i moves to width - 1 - i: at width 4, 0001 becomes 1000.
        for (int i = 0; i < width; ++i)
            if (reg & (1u << i)) r |= 1u << (width - 1 - i);
        reg = r;
    }
    return (reg ^ xorout) & mask;
}

// Engine throughput over a 1 MiB piece fed repeatedly, as a file check feeds it.
double engine_gbps(const QString& lib, const QByteArray& piece, int width, bool refin, int rounds,
                   int repeats) {
    // Built outside the timed lambda, so construction does not count. A new engine is made on each
    // call, after the caller has chosen the path with set_portable.
    CrcEngine engine(lib);
    const quint32 mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
    // Cuts one polynomial down to the width: 0x7 at width 4, 0xB7 at width 8, unchanged at width
    // 32.
    const quint32 poly = (0x04C11DB7u & mask) | 1u;
    const double secs = seconds_of(
        [&] {
            engine.init(width, poly, 0xFFFFFFFFu, 0, refin, refin);
            for (int i = 0; i < rounds; ++i)
                engine.calc(piece);
            // The volatile store makes the result count as used, so the work leading to it cannot
            // be dropped as dead.
            volatile quint32 sink = engine.result();
            (void)sink;
        },
        repeats);
    // Counts the bytes of one repeat only, because secs is the time of the single best repeat.
    return gbps(double(piece.size()) * rounds, secs);
}

// Changes the environment of the whole process, and the setting stays until the next call. Call it
// before the engine to be measured is built.
void set_portable(bool on) {
    if (on)
        qputenv("KORVEL_CRC_PORTABLE", "1");
    else
        qunsetenv("KORVEL_CRC_PORTABLE");
}

void engine_figures(const QString& lib) {
    // A fixed seed gives the same bytes on each run, so figures from different runs compare.
    std::mt19937 rng(7);
    QByteArray piece(kPiece, Qt::Uninitialized);
    for (char& c : piece)
        c = char(rng());

    std::printf("Engine throughput (1 MiB pieces, best of 3), GB/s\n");
    std::printf("path: the CRC engine library (crc/crc.so) called straight, without the check panel\n");
    std::printf("%-6s %-10s %12s %12s\n", "width", "direction", "default", "portable");
    for (int width : {4, 8, 16, 32})
        for (bool refin : {true, false}) {
            set_portable(false);
            // 1024 rounds are 1 GiB a repeat, while the portable path gets 256 MiB. The rates
            // still compare, as each is divided by its own byte count.
            const double fast = engine_gbps(lib, piece, width, refin, 1024, 3);
            set_portable(true);
            const double portable = engine_gbps(lib, piece, width, refin, 256, 3);
            std::printf("%-6d %-10s %12.2f %12.2f\n", width, refin ? "reflected" : "normal", fast, portable);
        }

    // Passes over all widths, keeping each width's best: a burst of load from
    // other processes then spoils one sample of a width, not all of them.
    std::printf("\nSweep over widths 1..32, best of 5 interleaved passes, GB/s\n");
    std::printf("%-6s %10s %10s %10s %10s\n", "width", "def refl", "def norm", "port refl", "port norm");
    // Indexed by portable, refin and width. Width is used directly, hence 33 slots with slot 0
    // unused; the zero start lets the first sample win.
    double best[2][2][33] = {};
    for (int pass = 0; pass < 5; ++pass)
        for (int portable = 0; portable < 2; ++portable) {
            set_portable(portable);
            for (int refin = 0; refin < 2; ++refin)
                for (int width = 1; width <= 32; ++width) {
                    // One repeat is enough here, because the best is taken across the passes. A
                    // pass feeds 2 x 32 x 256 MiB = 16 GiB on the default path and 4 GiB on the
                    // portable one.
                    const double v = engine_gbps(lib, piece, width, refin, portable ? 64 : 256, 1);
                    best[portable][refin][width] = std::max(best[portable][refin][width], v);
                }
        }
    // Takes the minimum over the best values, so it reports the slowest width and direction of
    // each path rather than the worst single sample.
    double lowest[2] = {1e30, 1e30};
    for (int width = 1; width <= 32; ++width) {
        // Reflected is index 1 but comes first, to match the column headings.
        std::printf("%-6d %10.2f %10.2f %10.2f %10.2f\n", width, best[0][1][width], best[0][0][width],
                    best[1][1][width], best[1][0][width]);
        for (int portable = 0; portable < 2; ++portable)
            for (int refin = 0; refin < 2; ++refin)
                lowest[portable] = std::min(lowest[portable], best[portable][refin][width]);
    }
    std::printf("Sweep minimum: default path %.2f GB/s, portable path %.2f GB/s\n", lowest[0], lowest[1]);
    // Clears the variable so that the engine built later in file_figures does not inherit the
    // portable setting.
    set_portable(false);

    // An upper bound: qMin below keeps the loop inside the buffer, so a 1 MiB piece means 1 MiB a
    // repeat.
    const qsizetype bit_bytes = 4 * kPiece;
    const double bit_secs = seconds_of(
        [&] {
            volatile quint32 sink = bitwise_crc(32, 0x04C11DB7u, 0xFFFFFFFFu, 0xFFFFFFFFu, true, true,
                                                reinterpret_cast<const unsigned char*>(piece.constData()),
                                                qMin(bit_bytes, piece.size()));
            (void)sink;
        },
        3);
    std::printf("Bit-by-bit CRC_32 for comparison: %.3f GB/s\n\n",
                gbps(double(qMin(bit_bytes, piece.size())), bit_secs));
}

// An existing file is reused on its size alone, without a look at its contents. A file of any
// other size is truncated and rewritten, including one named on the command line.
bool make_file(const QString& path) {
    QFile f(path);
    if (f.exists() && f.size() == kFileSize) return true;
    std::printf("Writing %s (1 GiB)...\n", qPrintable(path));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    std::mt19937_64 rng(11);
    QByteArray piece(kPiece, Qt::Uninitialized);
    for (qint64 done = 0; done < kFileSize; done += kPiece) {
        auto* words = reinterpret_cast<quint64*>(piece.data());
        for (qsizetype i = 0; i < kPiece / 8; ++i)
            words[i] = rng();
        // A short write, such as on a full disk, leaves a file of the wrong size, which the next
        // run then writes afresh.
        if (f.write(piece) != kPiece) return false;
    }
    return true;
}

// Takes the running sum and returns it extended by this piece. Bytes are read as unsigned, so 0xFF
// adds 255; a 1 GiB file stays below 2^38, far from overflow.
quint64 byte_sum(const QByteArray& piece, quint64 sum) {
    const auto* p = reinterpret_cast<const unsigned char*>(piece.constData());
    for (qsizetype i = 0; i < piece.size(); ++i)
        sum += p[i];
    return sum;
}

// Reads the file in 1 MiB pieces, handing each to the digest and the byte sum.
void check_file(const QString& path, const std::function<void(const QByteArray&)>& feed) {
    QFile f(path);
    // Ends the process at once with status 1, without passing through the handler in main.
    if (!f.open(QIODevice::ReadOnly)) std::exit(1);
    quint64 sum = 0;
    for (;;) {
        const QByteArray piece = f.read(kPiece);
        if (piece.isEmpty()) break;
        feed(piece);
        sum = byte_sum(piece, sum);
    }
    volatile quint64 sink = sum;
    (void)sink;
}

// Returns -1 when the tool is not on the search path, which print_pair shows as not installed. The
// time includes starting the shell and the tool.
double tool_seconds(const QString& tool, const QString& args, const QString& path) {
    if (QStandardPaths::findExecutable(tool).isEmpty()) return -1;
#ifdef Q_OS_WIN
    // The three-argument form of arg substitutes in one pass, so a percent sequence inside the
    // path is not replaced again.
    const std::string cmd = QStringLiteral("%1 %2 \"%3\" > NUL").arg(tool, args, path).toStdString();
#else
    const std::string cmd = QStringLiteral("%1 %2 '%3' > /dev/null").arg(tool, args, path).toStdString();
#endif
    return seconds_of(
        [&] {
            // A failing tool is reported, but its time still enters the best of three.
            if (std::system(cmd.c_str()) != 0) std::printf("  (%s failed)\n", cmd.c_str());
        },
        3);
}

void print_pair(const char* ours_name, double ours, const char* tool_name, double tool) {
    const double bytes = double(kFileSize);
    if (tool < 0) {
        std::printf("%-26s %7.3f s %7.2f GB/s   %s: not installed\n", ours_name, ours, gbps(bytes, ours),
                    tool_name);
        return;
    }
    std::printf("%-26s %7.3f s %7.2f GB/s   %-14s %7.3f s %7.2f GB/s   ratio %.2fx\n", ours_name, ours,
                gbps(bytes, ours), tool_name, tool, gbps(bytes, tool), ours / tool);
}

void file_figures(const QString& lib, const QString& path) {
    if (!make_file(path)) {
        std::printf("Cannot create %s\n", qPrintable(path));
        return;
    }
    check_file(path, [](const QByteArray&) {}); // into the page cache

    std::printf("Whole-file check of %s (1 GiB, page cache, 1 MiB pieces, byte sum included, best of 3)\n",
                qPrintable(path));
    std::printf(
        "path: the file read in 1 MiB pieces and fed to the engine and the digests the way the check\n"
        "panel's computation does, without the panel itself; ratio = our time / tool time\n");

    // The cost shared by all our checks below; what they take beyond it is the CRC or digest
    // itself.
    const double read_only = seconds_of([&] { check_file(path, [](const QByteArray&) {}); }, 3);
    std::printf("%-26s %7.3f s %7.2f GB/s\n", "read + byte sum only", read_only,
                gbps(double(kFileSize), read_only));

    const double crc = seconds_of(
        [&] {
            // Built inside the timed lambda, unlike in engine_gbps, so its setup counts just as
            // the tool's start-up does.
            CrcEngine engine(lib);
            engine.init(32, 0x04C11DB7u, 0xFFFFFFFFu, 0xFFFFFFFFu, true, true);
            check_file(path, [&](const QByteArray& piece) { engine.calc(piece); });
            volatile quint32 sink = engine.result();
            (void)sink;
        },
        3);
    print_pair("CRC_32 (engine)", crc, "rhash --crc32",
               tool_seconds(QStringLiteral("rhash"), QStringLiteral("--crc32"), path));

    // Timed once and kept, because the OpenSSL rows further down compare against the same figures.
    const double md5sum = tool_seconds(QStringLiteral("md5sum"), QString(), path);
    const double sha1sum = tool_seconds(QStringLiteral("sha1sum"), QString(), path);
    for (auto [name, algo, tool_name, tool] :
         {std::tuple{"MD5 (QCryptographicHash)", QCryptographicHash::Md5, "md5sum", md5sum},
          std::tuple{"SHA1 (QCryptographicHash)", QCryptographicHash::Sha1, "sha1sum", sha1sum}}) {
        const double secs = seconds_of(
            [&] {
                QCryptographicHash hash(algo);
                check_file(path, [&](const QByteArray& piece) { hash.addData(piece); });
                volatile char sink = hash.result().at(0);
                (void)sink;
            },
            3);
        print_pair(name, secs, tool_name, tool);
    }

#ifdef KORVEL_BENCH_OPENSSL
    for (auto [name, md, tool_name, tool] :
         {std::tuple{"MD5 (OpenSSL EVP)", EVP_md5(), "md5sum", md5sum},
          std::tuple{"SHA1 (OpenSSL EVP)", EVP_sha1(), "sha1sum", sha1sum}}) {
        const double secs = seconds_of(
            [&] {
                // Each repeat owns its context and frees it before the lambda ends; the digest
                // object md is OpenSSL's and is not freed.
                EVP_MD_CTX* ctx = EVP_MD_CTX_new();
                EVP_DigestInit_ex(ctx, md, nullptr);
                check_file(path, [&](const QByteArray& piece) {
                    EVP_DigestUpdate(ctx, piece.constData(), size_t(piece.size()));
                });
                unsigned char out[EVP_MAX_MD_SIZE];
                unsigned int len = 0;
                EVP_DigestFinal_ex(ctx, out, &len);
                EVP_MD_CTX_free(ctx);
            },
            3);
        print_pair(name, secs, tool_name, tool);
    }
#else
    std::printf("(OpenSSL not found at build time: no libcrypto digest figures)\n");
#endif
}

} // namespace

// The application object must exist before arguments() is called below. The environment variable
// takes precedence over the directory compiled in.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString program_dir = qEnvironmentVariable("KORVEL_PROGRAM_DIR");
    if (program_dir.isEmpty()) program_dir = QStringLiteral(KORVEL_BUILT_PROGRAM_DIR);
    const QString lib = crc_library_path(program_dir);
    QStringList args = QCoreApplication::arguments().mid(1);
    // removeAll accepts the flag in any position and leaves only file names in args, of which the
    // first is used.
    const bool engine_only = args.removeAll(QStringLiteral("--engine-only")) > 0;
    const QString file = args.isEmpty() ? QStringLiteral("/tmp/korvel_bench_1g.bin") : args.first();

    // A KorvelError from either part ends the run with status 1; figures already printed stand. A
    // test file that cannot be created only prints a message and leaves the status at 0.
    try {
        engine_figures(lib);
        if (!engine_only) file_figures(lib, file);
    } catch (const KorvelError& e) {
        std::printf("%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
