// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The receive view's text decoding on its own, on one thread: received chunks of 1024 bytes
// through util::IncrementalDecoder, beside Qt's own UTF-8 decoder (QString::fromUtf8, not
// strict) over the same chunks as the peer; then chunks with one byte that does not decode
// (the marking path), and the auto-save encoding of the decoded text, strict and keeping
// undecoded bytes. Best of five passes each, in MB of received bytes a second.
//
//   bench_decode [MiB, default 64]
#include "util.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

QByteArray make_log(qint64 size) {
    QByteArray out;
    out.reserve(size + 256);
    quint64 n = 0;
    while (out.size() < size) {
        out += "2026-12-15 12:00:00.123 [INFO] sensor ";
        out += QByteArray::number(n % 97);
        // Every fourth line in Chinese, as a device with Chinese messages sends it.
        out += n % 4 ? QByteArray(" reading=") : QStringLiteral(" 温度 23°C 读数=").toUtf8();
        out += QByteArray::number(n * 7919 % 100000);
        out += " status=ok\n";
        ++n;
    }
    out.truncate(size);
    return out;
}

std::vector<QByteArray> chunks_of(const QByteArray& data) {
    std::vector<QByteArray> out;
    for (qsizetype at = 0; at < data.size(); at += 1024)
        out.push_back(data.mid(at, 1024));
    return out;
}

// MB/s of `bytes` for the best of five passes of `pass`.
double best(qint64 bytes, const std::function<void()>& pass) {
    qint64 best_ns = -1;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        pass();
        const qint64 ns = t.nsecsElapsed();
        if (best_ns < 0 || ns < best_ns) best_ns = ns;
    }
    return double(bytes) / 1e6 / (double(best_ns) / 1e9);
}

} // namespace

int main(int argc, char** argv) {
    const qint64 mib = argc > 1 ? std::max(1L, std::atol(argv[1])) : 64;
    const QByteArray log = make_log(mib << 20);
    const std::vector<QByteArray> valid = chunks_of(log);
    std::vector<QByteArray> bad = valid;
    for (QByteArray& c : bad)
        c[c.size() / 2] = '\xff';
    const QString utf8 = QStringLiteral("utf-8");
    volatile qsizetype sink = 0;

    std::printf("decoding %lld MiB of log text in chunks of 1024 bytes, best of 5\n", mib);
    std::printf("%-52s %10s\n", "path", "MB/s");
    const double peer = best(log.size(), [&] {
        for (const QByteArray& c : valid)
            sink = sink + QString::fromUtf8(c).size();
    });
    std::printf("%-52s %10.1f\n", "peer: QString::fromUtf8 (not strict)", peer);
    const double ours = best(log.size(), [&] {
        util::IncrementalDecoder dec;
        for (const QByteArray& c : valid)
            sink = sink + dec.decode(c, utf8).text.size();
    });
    std::printf("%-52s %10.1f\n", "IncrementalDecoder, valid text", ours);
    const double marking = best(log.size(), [&] {
        util::IncrementalDecoder dec;
        for (const QByteArray& c : bad)
            sink = sink + dec.decode(c, utf8).text.size();
    });
    std::printf("%-52s %10.1f\n", "IncrementalDecoder, one bad byte a chunk", marking);

    // The auto-save writer's encoding, 1024 characters at a time.
    util::IncrementalDecoder dec;
    QString text;
    for (const QByteArray& c : bad)
        text += dec.decode(c, utf8).text;
    std::vector<QString> pieces;
    for (qsizetype at = 0; at < text.size(); at += 1024)
        pieces.push_back(text.mid(at, 1024));
    QString valid_text = QString::fromUtf8(log);
    std::vector<QString> valid_pieces;
    for (qsizetype at = 0; at < valid_text.size(); at += 1024)
        valid_pieces.push_back(valid_text.mid(at, 1024));
    const double strict = best(log.size(), [&] {
        for (const QString& p : valid_pieces)
            sink = sink + util::encode(p, utf8).size();
    });
    std::printf("%-52s %10.1f\n", "auto-save encode, valid text, strict", strict);
    const double received = best(log.size(), [&] {
        for (const QString& p : valid_pieces)
            sink = sink + util::encode_received(p, utf8).size();
    });
    std::printf("%-52s %10.1f\n", "auto-save encode, valid text, keeping undecoded", received);
    const double received_bad = best(log.size(), [&] {
        for (const QString& p : pieces)
            sink = sink + util::encode_received(p, utf8).size();
    });
    std::printf("%-52s %10.1f\n", "auto-save encode, one undecoded byte a chunk", received_bad);
    return sink < 0;
}
