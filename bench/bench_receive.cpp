// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Floods the real receive path (serial layer, receive thread, receive view with auto-save
// armed) through a pseudo-terminal and prints throughput, the longest stall of the GUI
// event loop, peak memory and whether the auto-save file holds every byte.
//
//   bench_receive [MiB per mode, default 64] [mode: text|stamp|hex|lines|dump|colour-raw|colour|
//                  allon|empty10m|trim10m|plot|all]
//   (lines: stamps at line starts as time since the previous one, line endings and control
//   symbols on; dump: hex with the characters beside it, stamped; colour-raw: a log with colour
//   codes, every option off; colour: the same with device colours, a highlight rule and the find
//   bar open; allon: the same with the line options and scrollback at the 10 MB limit too
//   (control symbols excepted, as in the figures kept in the README); empty10m and trim10m:
//   the buffer limit at 10 MB, the view emptied when the flood reaches it, or its oldest lines
//   dropped; plot: the text flood with the plot view shown beside the receive view and 8 lines
//   fed to it at 1,000 text lines a second, to compare with "text" of the same run)
//   bench_receive --soak MINUTES   a long text flood; the auto-save file is checked while it
//                                  grows (and its checked part freed), memory sampled after
//                                  the first minute and at the end
#include "ansyc.h"
#include "com.h"
#include "config.h"
#include "content_widget.h"
#include "find_bar.h"
#include "huge_pages.h"
#include "language.h"
#include "main_window.h"
#include "path.h"
#include "plot_view.h"
#include "program_fixture.h"
#include "recv_format.h"
#include "side_bar.h"
#include "stall_meter.h"
#include "xmodem_peer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/falloc.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

long rss_kib(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

QByteArray make_text(qint64 size) {
    QByteArray out;
    out.reserve(size);
    quint64 n = 0;
    while (out.size() < size) {
        out += "2026-12-15 12:00:00.123 [INFO] sensor ";
        out += QByteArray::number(n % 97);
        out += " reading=";
        out += QByteArray::number(n * 7919 % 100000);
        out += " status=ok\n";
        ++n;
    }
    out.truncate(size);
    return out;
}

// Log lines as ESP-IDF prints them, level letters in colour; one in eight an error.
QByteArray make_coloured(qint64 size) {
    QByteArray out;
    out.reserve(size);
    quint64 n = 0;
    while (out.size() < size) {
        const bool error = n % 8 == 0;
        out += error ? "\x1b[0;31mE (" : "\x1b[0;32mI (";
        out += QByteArray::number(n * 13);
        out += error ? ") sensor: ERROR reading=" : ") sensor: reading=";
        out += QByteArray::number(n * 7919 % 100000);
        out += " status=ok\x1b[0m\n";
        ++n;
    }
    out.truncate(size);
    return out;
}

QByteArray make_random(qint64 size) {
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator gen(42);
    gen.fillRange(reinterpret_cast<quint32*>(out.data()), size / 4);
    return out;
}

QByteArray hex_of(const QByteArray& data) {
    QByteArray out = data.toHex(' ').toUpper();
    if (!data.isEmpty()) out += ' ';
    return out;
}

// Takes the stamps ("+S.mmm: " or "YYYY-MM-DD hh:mm:ss.zzz: ") off the starts of the lines, in
// place: a dump file of a flood is hundreds of megabytes, too many to copy as text and back.
void strip_line_stamps(QByteArray& text) {
    const auto digits = [&](qsizetype at, qsizetype n) {
        for (qsizetype i = at; i < at + n; ++i)
            if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        return true;
    };
    const auto stamp_end = [&](qsizetype at) -> qsizetype {
        if (at < text.size() && text[at] == '+') {
            qsizetype i = at + 1;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
                ++i;
            if (i == at + 1 || text.mid(i, 1) != "." || !digits(i + 1, 3) || text.mid(i + 4, 2) != ": ")
                return -1;
            return i + 6;
        }
        const QByteArray shape = "dddd-dd-dd dd:dd:dd.ddd: ";
        if (at + shape.size() > text.size()) return -1;
        for (qsizetype i = 0; i < shape.size(); ++i) {
            const char c = text[at + i];
            if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i]) return -1;
        }
        return at + shape.size();
    };
    qsizetype out = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype skip = stamp_end(at);
        if (skip > 0) at = skip;
        qsizetype end = text.indexOf('\n', at);
        end = end < 0 ? text.size() : end + 1;
        if (out != at) std::memmove(text.data() + out, text.constData() + at, size_t(end - at));
        out += end - at;
        at = end;
    }
    text.truncate(out);
}

struct Result {
    double mbps = 0;
    qint64 max_stall_ms = 0;
    long peak_kib = 0;
    long rss_early_kib = 0;
    long rss_end_kib = 0;
    bool complete = false;
};

Result run(const QString& mode, qint64 size, const QString& dir) {
    const bool hex = mode == QStringLiteral("hex");
    const bool plotting = mode == QStringLiteral("plot");
    const bool stamp = mode == QStringLiteral("stamp");
    // The largest buffer limit of the settings, the view emptied or its oldest lines dropped
    // when the flood reaches it.
    const bool all_on = mode == QStringLiteral("allon");
    const bool big_limit = mode == QStringLiteral("empty10m") || mode == QStringLiteral("trim10m");
    const qint64 limit_before = config::get(config::key::recv_buffer_max_bytes);
    if (big_limit) config::set(config::key::recv_buffer_max_bytes, 10485760);
    config::set(config::key::scrollback_trim,
                mode == QStringLiteral("trim10m") || (all_on && !getenv("NOTRIM")));
    // The display options of the view's menu, all on.
    const bool lines = mode == QStringLiteral("lines") || (all_on && !getenv("NOLINES"));
    const bool dump = mode == QStringLiteral("dump");
    config::set(config::key::stamp_lines, lines);
    config::set(config::key::line_endings, lines);
    config::set(config::key::show_controls, lines && !all_on);
    config::set(config::key::stamp_format,
                qint64(lines ? config::stamp_since_previous : config::stamp_date_time));
    config::set(config::key::hex_dump, dump);
    // Device colours, a highlight rule, the find bar open with a pattern; "colour-raw" is the
    // same data with every option off.
    const bool coloured = mode == QStringLiteral("colour") || (all_on && !getenv("NOCOLOUR"));
    const QByteArray data = hex || dump                                           ? make_random(size)
                            : mode.startsWith(QStringLiteral("colour")) || all_on ? make_coloured(size)
                                                                                  : make_text(size);

    xpeer::Pty pty;
    if (!pty.open()) {
        std::perror("openpty");
        std::exit(1);
    }
    const int master = pty.master;

    auto window = std::make_unique<MainWindow>();
    window->show();
    SideBar* bar = window->side_bar;
    ContentWidget* view = window->content_widget;
    bar->show_hex->setChecked(hex || dump);
    bar->timestamp->setChecked(stamp || lines || dump);
    config::set(config::key::highlight_rules,
                coloured ? config::Json::parse("[{\"pattern\":\"ERROR\",\"color\":\"#ff0000\","
                                               "\"regex\":false,\"case\":true}]")
                         : config::Json::array());
    view->apply_highlight_rules();
    view->set_ansi_colors(coloured);
    if (coloured) {
        window->find_bar->open();
        window->find_bar->field->setText(QStringLiteral("status"));
    }
    // The plot shown and fed as the live plot benchmark feeds it (bench_plot), on the GUI
    // thread beside the flood.
    QTimer plot_feed;
    QElapsedTimer plot_clock;
    quint64 plot_lines_fed = 0;
    std::vector<plot::Sample> plot_batch;
    if (plotting) {
        window->set_plot_shown(true);
        std::vector<plot::Line> defs(8);
        for (int i = 0; i < 8; ++i)
            defs[std::size_t(i)].name = QStringLiteral("ch%1").arg(i);
        window->plot_widget->set_lines(defs);
        plot_feed.setInterval(10);
        QObject::connect(&plot_feed, &QTimer::timeout, [&] {
            const quint64 due = quint64(plot_clock.elapsed());
            plot_batch.clear();
            for (; plot_lines_fed < due; ++plot_lines_fed)
                for (int i = 0; i < 8; ++i)
                    plot_batch.push_back(
                        plot::Sample{i, double((plot_lines_fed * 7 + quint64(i) * 13) % 100)});
            window->plot_widget->add_samples(plot_batch);
        });
        plot_clock.start();
        plot_feed.start();
    }
    const QString file = dir + QStringLiteral("/auto-") + mode + QStringLiteral(".txt");
    QFile::remove(file);
    view->save_file_path = file;

    // Counts what reached the GUI thread (connected after the view, so it runs after the view
    // has queued its display task for the same chunk). Connected before the port opens: a chunk
    // the receive thread hands out before the connection exists would never be counted, and
    // the wait below would never end.
    qint64 delivered = 0;
    QObject counter;
    QObject::connect(com().recv_thread, &SerialReceiveThread::received, &counter,
                     [&delivered](const QByteArray&, int n) { delivered += n; });

    com().recv_cnt = 0;
    com().timeout = 0.01;
    com().port = pty.path().toStdString();
    com().open();

    StallMeter meter(10);

    std::atomic<bool> writer_done{false};
    std::atomic<qint64> written{0};
    std::atomic<int> write_errno{0};
    std::thread writer([&] {
        qint64 off = 0;
        while (off < data.size()) {
            const ssize_t n =
                ::write(master, data.constData() + off, size_t(std::min<qint64>(65536, data.size() - off)));
            if (n > 0) {
                off += n;
                written = off;
            } else if (errno != EAGAIN && errno != EINTR) {
                write_errno = errno;
                break;
            }
        }
        writer_done = true;
    });

    Result r;
    QElapsedTimer wall;
    wall.start();
    bool early_taken = false;
    bool gave_up = false;
    // Once the writer is done, everything still missing is inside the program; a count that
    // stands still that long is a fault to report, not something to wait for.
    constexpr qint64 still_limit_ms = 30000;
    QElapsedTimer still;
    still.start();
    qint64 seen_delivered = -1;
    qint64 seen_received = -1;
    while (delivered < size || view->update_text_pending()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!early_taken && com().recv_cnt > size / 10) {
            r.rss_early_kib = rss_kib("VmRSS:");
            early_taken = true;
        }
        if (delivered != seen_delivered || com().recv_cnt != seen_received || !writer_done) {
            seen_delivered = delivered;
            seen_received = com().recv_cnt;
            still.restart();
        }
        if (still.elapsed() > still_limit_ms || wall.elapsed() > 600000) {
            gave_up = true;
            break;
        }
    }
    if (write_errno != 0)
        std::printf("  writer stopped on error after %lld of %lld bytes: %s\n", qint64(written), size,
                    std::strerror(write_errno));
    if (gave_up)
        std::printf("  gave up waiting: %lld of %lld bytes written, %lld read by the receive thread, "
                    "%lld reached the GUI thread, display tasks %s\n",
                    qint64(written), size, qint64(com().recv_cnt), delivered,
                    view->update_text_pending() ? "still pending" : "all done");
    const double secs = wall.elapsed() / 1000.0;
    writer.join();
    r.rss_end_kib = rss_kib("VmRSS:");
    com().close();
    window->release();
    view->save_file_path.reset();
    view->update_file();
    r.mbps = size / 1e6 / secs;
    r.max_stall_ms = meter.longest_stall();
    r.peak_kib = rss_kib("VmHWM:");

    QFile f(file);
    f.open(QIODevice::ReadOnly);
    QByteArray saved = f.readAll();
    if (stamp) {
        static const QRegularExpression prefix(
            QStringLiteral("\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}: "));
        saved = QString::fromUtf8(saved).remove(prefix).toUtf8();
    }
    if (lines || dump) strip_line_stamps(saved);
    QByteArray expected = hex ? hex_of(data) : data;
    bool same = true;
    if (dump) {
        // Compared a mebibyte of data at a time: the whole dump at once would take gigabytes and
        // show in the next mode's peak.
        recv_format::HexDump whole;
        qsizetype at = 0;
        const auto check = [&](const QString& text) {
            const QByteArray part = text.toLatin1();
            same = saved.mid(at, part.size()) == part;
            if (!same) expected = saved.left(at) + part;
            at += part.size();
        };
        for (qsizetype i = 0; i < data.size() && same; i += 1 << 20)
            check(whole.feed(data.mid(i, 1 << 20)).save);
        if (same) check(whole.finish().save);
        same = same && at == saved.size();
    } else {
        same = saved == expected;
    }
    r.complete = same && !gave_up && write_errno == 0;
    if (!r.complete) {
        qsizetype at = 0;
        while (at < std::min(saved.size(), expected.size()) && saved[at] == expected[at])
            ++at;
        std::printf(
            "  auto-save file differs at byte %lld of %lld (expected %lld bytes): got [%s] want [%s]\n",
            qint64(at), qint64(saved.size()), qint64(expected.size()),
            saved.mid(std::max<qsizetype>(0, at - 40), 80).toPercentEncoding(" []:.-=").constData(),
            expected.mid(std::max<qsizetype>(0, at - 40), 80).toPercentEncoding(" []:.-=").constData());
    }
    plot_feed.stop();
    window.reset();
    QFile::remove(file);
    config::set(config::key::recv_buffer_max_bytes, limit_before);
    config::set(config::key::scrollback_trim, false);
    return r;
}

// The n-th line of the endless soak stream; the same on the sending and the checking side.
QByteArray soak_line(quint64 n) {
    QByteArray line = "2026-12-15 12:00:00.123 [INFO] soak line ";
    line += QByteArray::number(n);
    line += " value=";
    line += QByteArray::number(n * 2654435761ULL % 1000003);
    line += '\n';
    return line;
}

// Regenerates the stream piece by piece so that hours of data need no memory.
class SoakStream {
public:
    QByteArray next(qsizetype at_least) {
        while (m_buf.size() < at_least)
            m_buf += soak_line(m_line++);
        QByteArray out = m_buf.left(at_least);
        m_buf.remove(0, at_least);
        return out;
    }

private:
    quint64 m_line = 0;
    QByteArray m_buf;
};

int soak(int minutes, const QString& dir) {
    xpeer::Pty pty;
    if (!pty.open()) return 1;
    const int master = pty.master;

    auto window = std::make_unique<MainWindow>();
    window->show();
    ContentWidget* view = window->content_widget;
    const QString file = dir + QStringLiteral("/soak.txt");
    view->save_file_path = file;
    com().recv_cnt = 0;
    com().port = pty.path().toStdString();
    com().open();

    qint64 delivered = 0;
    QObject counter;
    QObject::connect(com().recv_thread, &SerialReceiveThread::received, &counter,
                     [&delivered](const QByteArray&, int n) { delivered += n; });

    std::atomic<bool> stop_writing{false};
    std::atomic<qint64> written{0};
    std::thread writer([&] {
        SoakStream stream;
        while (!stop_writing) {
            const QByteArray piece = stream.next(65536);
            qint64 off = 0;
            while (off < piece.size() && !stop_writing) {
                pollfd p{master, POLLOUT, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                const ssize_t n = ::write(master, piece.constData() + off, size_t(piece.size() - off));
                if (n > 0) off += n;
            }
            written += off;
        }
    });

    // Checks the auto-save file as it grows and frees what it has checked, so a long run
    // needs no disk space to speak of.
    std::atomic<bool> stop_checking{false};
    std::atomic<qint64> checked{0};
    std::atomic<bool> mismatch{false};
    std::thread checker([&] {
        SoakStream expected;
        int fd = -1;
        QByteArray buf(1 << 20, Qt::Uninitialized);
        qint64 punched = 0;
        for (;;) {
            if (fd < 0) fd = ::open(file.toLocal8Bit().constData(), O_RDONLY);
            ssize_t n = fd < 0 ? 0 : ::pread(fd, buf.data(), size_t(buf.size()), checked);
            if (n > 0) {
                if (QByteArray::fromRawData(buf.constData(), n) != expected.next(n)) {
                    mismatch = true;
                    break;
                }
                checked += n;
                if (checked - punched > (256 << 20)) {
                    const int wfd = ::open(file.toLocal8Bit().constData(), O_WRONLY);
                    if (wfd >= 0) {
                        ::fallocate(wfd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, punched,
                                    checked - punched);
                        ::close(wfd);
                    }
                    punched = checked;
                }
                continue;
            }
            if (stop_checking) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (fd >= 0) ::close(fd);
    });

    QElapsedTimer clock;
    clock.start();
    StallMeter meter(10);

    long rss_minute = -1;
    const qint64 end_ms = qint64(minutes) * 60000;
    qint64 next_report = 60000;
    while (clock.elapsed() < end_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (rss_minute < 0 && clock.elapsed() >= 60000) rss_minute = rss_kib("VmRSS:");
        if (clock.elapsed() >= next_report) {
            std::printf("  %3lld min: %.1f MB/s so far, RSS %.1f MiB, checked %.0f MB\n", next_report / 60000,
                        delivered / 1e6 / (clock.elapsed() / 1000.0), rss_kib("VmRSS:") / 1024.0,
                        checked / 1e6);
            std::fflush(stdout);
            next_report += 60000;
        }
    }
    stop_writing = true;
    writer.join();
    QElapsedTimer drain;
    drain.start();
    while ((delivered < written || view->update_text_pending()) && drain.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const long rss_end = rss_kib("VmRSS:");
    const double secs = clock.elapsed() / 1000.0;
    com().close();
    window->release();
    view->save_file_path.reset();
    view->update_file();
    stop_checking = true;
    checker.join();
    const qint64 max_stall = meter.longest_stall();
    const bool complete = !mismatch && checked == written && delivered == written;
    std::printf("soak %d min: %.1f MB/s, %.2f GB received, longest stall %lld ms, RSS after 1 min %.1f MiB, "
                "at end %.1f MiB (%+.1f%%), auto-save file %s (%lld of %lld bytes checked)\n",
                minutes, written / 1e6 / secs, written / 1e9, max_stall, rss_minute / 1024.0,
                rss_end / 1024.0, rss_minute > 0 ? 100.0 * (rss_end - rss_minute) / rss_minute : 0.0,
                complete ? "holds every byte" : "DIFFERS", qint64(checked), qint64(written));
    window.reset();
    QFile::remove(file);
    return complete ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // As the program starts.
    huge_pages::restart_with_huge_pages(argv, true);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool soaking = argc > 2 && QByteArray(argv[1]) == "--soak";
    const qint64 mib = argc > 1 && !soaking ? QByteArray(argv[1]).toLongLong() : 64;
    const QString which = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("all");
    QTemporaryDir dir;
    QApplication app(argc, argv);
    fixture::start_program(dir.path());
    if (soaking) {
        const int rc = soak(QByteArray(argv[2]).toInt(), dir.path());
        fixture::stop_program();
        return rc;
    }
    std::printf("receive path flood, %lld MiB per mode, buffer limit %lld bytes\n", mib,
                qint64(config::get(config::key::recv_buffer_max_bytes)));
    std::printf(
        "path: through the window's receive view: a pty into com() (SerialPort, receive thread), the\n"
        "receive view with auto-save armed, the GUI loop turning; MB/s from the first byte to the last "
        "shown\n");
    std::printf("%-28s %10s %14s %12s %12s %12s %10s\n", "mode", "MB/s", "max stall ms", "peak MiB",
                "RSS@10% MiB", "RSS end MiB", "complete");
    const QList<QPair<QString, const char*>> modes = {
        {QStringLiteral("text"), "text, log lines"},
        {QStringLiteral("stamp"), "text with timestamps"},
        {QStringLiteral("hex"), "hex, random bytes"},
        {QStringLiteral("lines"), "text, line options on"},
        {QStringLiteral("dump"), "hex with text, stamped"},
        {QStringLiteral("colour-raw"), "colour codes, options off"},
        {QStringLiteral("colour"), "colours, rule, find open"},
        {QStringLiteral("allon"), "colour codes, all options on"},
        {QStringLiteral("empty10m"), "text, 10 MB limit, emptied"},
        {QStringLiteral("trim10m"), "text, 10 MB limit, trimmed"},
        {QStringLiteral("plot"), "text, plot shown and fed"}};
    bool all_ok = true;
    for (const auto& [mode, label] : modes) {
        if (which != QStringLiteral("all") && which != mode) continue;
        const Result r = run(mode, mib * 1024 * 1024, dir.path());
        std::printf("%-28s %10.1f %14lld %12.1f %12.1f %12.1f %10s\n", label, r.mbps, r.max_stall_ms,
                    r.peak_kib / 1024.0, r.rss_early_kib / 1024.0, r.rss_end_kib / 1024.0,
                    r.complete ? "yes" : "NO");
        std::fflush(stdout);
        all_ok = all_ok && r.complete;
    }
    fixture::stop_program();
    return all_ok ? 0 : 1;
}
