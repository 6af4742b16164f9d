// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The CRC engine library through its loader: catalogue check values, agreement
// with a plain bit-at-a-time model over random parameters and random piece
// splits (on both the folding and the table path), and the loader's failures.
#include "check_calc.h"
#include "crc_engine.h"
#include "crc_reference.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <random>

namespace {

// KORVEL_PROGRAM_DIR takes precedence over the directory fixed at build time, so the same test
// binary can check another program tree. An empty value counts as unset.
QString library_path() {
    QString dir = qEnvironmentVariable("KORVEL_PROGRAM_DIR");
    if (dir.isEmpty()) dir = QStringLiteral(KORVEL_BUILT_PROGRAM_DIR);
    return crc_library_path(dir);
}

// Forces the portable table path for the computations started in its scope.
class PortablePath {
public:
    // The switch is an environment variable, hence process-wide: the guard has to exist before the
    // engine starts a computation. With false it leaves the environment as it finds it.
    explicit PortablePath(bool on) : m_on(on) {
        if (m_on) qputenv("KORVEL_CRC_PORTABLE", "1");
    }
    ~PortablePath() {
        if (m_on) qunsetenv("KORVEL_CRC_PORTABLE");
    }

private:
    bool m_on;
};

// Takes one draw per byte, so the data depends only on the generator's state. The buffer may start
// uninitialized because the loop overwrites every byte.
QByteArray random_bytes(std::mt19937& rng, qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    for (char& c : data)
        c = static_cast<char>(rng() & 0xFFu);
    return data;
}

} // namespace

// Qt Test runs a slot once for each row of its _data slot. Expected values come from two
// independent sources: fixed numbers for known parameters, and reference_crc() for random ones.
// The engine is driven in the order init, any number of calc calls, then result.
class TestCrcEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void presets_data();
    void presets();
    void matches_bitwise_model_data();
    void matches_bitwise_model();
    void file_sized_pieces_data();
    void file_sized_pieces();
    void zero_length_data();
    void zero_length();
    void reinit_discards_earlier_computation();
    void load_failure_data();
    void load_failure();
    void library_path_joins_program_dir_data();
    void library_path_joins_program_dir();
};

void TestCrcEngine::presets_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<quint32>("poly");
    QTest::addColumn<quint32>("init");
    QTest::addColumn<quint32>("xorout");
    QTest::addColumn<bool>("refin");
    QTest::addColumn<bool>("refout");
    QTest::addColumn<quint32>("check");

    // The catalogue is shared with the Windows build's check under Wine.
    for (const crc_model::Preset& p : crc_model::presets) {
        // The casts matter: Qt Test checks each streamed value against its column's type, and
        // these columns are quint32.
        const crc_model::Params& m = p.params;
        QTest::newRow(p.name) << m.width << quint32(m.poly) << quint32(m.init) << quint32(m.xorout) << m.refin
                              << m.refout << quint32(p.check);
    }
}

void TestCrcEngine::presets() {
    QFETCH(int, width);
    QFETCH(quint32, poly);
    QFETCH(quint32, init);
    QFETCH(quint32, xorout);
    QFETCH(bool, refin);
    QFETCH(bool, refout);
    QFETCH(quint32, check);

    // Loaded anew, as every computation of the program loads it.
    CrcEngine engine(library_path());
    engine.init(width, poly, init, xorout, refin, refout);
    // These nine ASCII digits are the conventional input for which CRC catalogues list their check
    // value.
    engine.calc(QByteArrayLiteral("123456789"));
    QCOMPARE(engine.result(), check);
}

void TestCrcEngine::matches_bitwise_model_data() {
    QTest::addColumn<bool>("portable");
    QTest::newRow("default path") << false;
    QTest::newRow("portable tables") << true;
}

void TestCrcEngine::matches_bitwise_model() {
    QFETCH(bool, portable);
    // Declared before the engine, so the variable is set before the library loads and is removed
    // only after the engine is destroyed.
    const PortablePath path(portable);
    CrcEngine engine(library_path());

    // A fixed seed makes a failing case number reproducible. Adding or removing a draw anywhere in
    // the loop changes all the cases after it.
    std::mt19937 rng(20240611u);
    for (int i = 0; i < 3000; ++i) {
        check_calc::CrcParams m;
        // The remainder is 0 to 31, so widths run from 1 to 32 and include those that are not
        // whole bytes.
        m.width = 1 + static_cast<int>(rng() % 32);
        // Full 32-bit patterns: bits above the width must not leak into the result.
        m.poly = quint32(rng());
        m.init = quint32(rng());
        m.xorout = quint32(rng());
        m.refin = rng() & 1u;
        m.refout = rng() & 1u;
        // Mostly short data, some long enough for several rounds of the bulk loops.
        const qsizetype size = (i % 4 == 0) ? qsizetype(rng() % 5000) : qsizetype(rng() % 300);
        const QByteArray data = random_bytes(rng, size);

        // One engine serves all 3000 cases, so each init must also clear whatever the previous
        // case left. With size 0 the loop below is skipped and the result is read straight after
        // init.
        engine.init(m.width, m.poly, m.init, m.xorout, m.refin, m.refout);
        qsizetype at = 0;
        while (at < size) {
            // About one draw in three takes all that is left, which also ends the loop. Otherwise
            // the piece is 0 up to the whole remainder: with size 10 and at 4, six bytes remain
            // and rng() % 7 gives 0 to 6. A piece of 0 feeds an empty array and leaves at
            // unchanged.
            const qsizetype piece = (rng() % 3 == 0) ? size - at : qsizetype(rng() % (size - at + 1));
            engine.calc(data.mid(at, piece));
            at += piece;
        }
        const quint32 expected = reference_crc(m, data);
        // Compared by hand instead of with QCOMPARE so that a failure prints the full parameter
        // set, enough to repeat the case alone.
        if (engine.result() != expected) {
            QFAIL(qPrintable(QStringLiteral("case %1: width %2 poly %3 init %4 xorout %5 refin %6 refout %7 "
                                            "size %8: got %9, expected %10")
                                 .arg(i)
                                 .arg(m.width)
                                 .arg(m.poly, 8, 16, QLatin1Char('0'))
                                 .arg(m.init, 8, 16, QLatin1Char('0'))
                                 .arg(m.xorout, 8, 16, QLatin1Char('0'))
                                 .arg(m.refin)
                                 .arg(m.refout)
                                 .arg(size)
                                 .arg(engine.result(), 0, 16)
                                 .arg(expected, 0, 16)));
        }
    }
}

void TestCrcEngine::file_sized_pieces_data() {
    QTest::addColumn<bool>("portable");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("refin");
    QTest::addColumn<bool>("refout");
    // The rows cover a full 32-bit register, one narrower than a byte, and two that end inside a
    // byte, with equal and differing reflection flags.
    QTest::newRow("CRC_32 shape") << false << 32 << true << true;
    QTest::newRow("width 3 normal") << false << 3 << false << false;
    QTest::newRow("width 17 mixed") << false << 17 << true << false;
    QTest::newRow("width 29 mixed, portable") << true << 29 << false << true;
}

// A file check feeds whole 1 MiB pieces and then an odd remainder.
void TestCrcEngine::file_sized_pieces() {
    QFETCH(bool, portable);
    QFETCH(int, width);
    QFETCH(bool, refin);
    QFETCH(bool, refout);
    const PortablePath path(portable);

    // Seeding with the width gives each row its own parameters and data, the same on every run.
    std::mt19937 rng(static_cast<unsigned>(width));
    // A braced list is evaluated left to right, so the three draws go to poly, init and xorout in
    // a fixed order.
    const check_calc::CrcParams m{width, quint32(rng()), quint32(rng()), quint32(rng()), refin, refout};
    const qsizetype piece = 1048576;
    const QByteArray data = random_bytes(rng, 2 * piece + 13);

    CrcEngine engine(library_path());
    engine.init(m.width, m.poly, m.init, m.xorout, m.refin, m.refout);
    // The data is 2 * 1048576 + 13 = 2097165 bytes, so calc gets two full pieces and then 13
    // bytes. mid() shortens the last piece at the end of the array.
    for (qsizetype at = 0; at < data.size(); at += piece)
        engine.calc(data.mid(at, piece));
    QCOMPARE(engine.result(), reference_crc(m, data));
}

void TestCrcEngine::zero_length_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<quint32>("poly");
    QTest::addColumn<quint32>("init");
    QTest::addColumn<quint32>("xorout");
    QTest::addColumn<bool>("refin");
    QTest::addColumn<bool>("refout");
    QTest::addColumn<quint32>("expected");

    // With no data the result is INIT, mirrored if REFOUT is set, XOR XOROUT: here 0xFFFFFFFF ^
    // 0xFFFFFFFF = 0.
    QTest::newRow("CRC_32") << 32 << 0x04C11DB7u << 0xFFFFFFFFu << 0xFFFFFFFFu << true << true << 0u;
    QTest::newRow("CRC_16_MODBUS") << 16 << 0x8005u << 0xFFFFu << 0u << true << true << 0xFFFFu;
    // Only REFOUT mirrors INIT when nothing was fed.
    QTest::newRow("width 5, refout only") << 5 << 0x05u << 0x01u << 0u << false << true << 0x10u;
    QTest::newRow("width 5, refin only") << 5 << 0x05u << 0x01u << 0u << true << false << 0x01u;
    // INIT is first cut to 12 bits, 0xFFFFF123 to 0x123, and then 0x123 ^ 0x00F = 0x12C.
    QTest::newRow("width 12, init wider than width")
        << 12 << 0x80Fu << 0xFFFFF123u << 0x00Fu << false << false << 0x12Cu;
}

void TestCrcEngine::zero_length() {
    QFETCH(int, width);
    QFETCH(quint32, poly);
    QFETCH(quint32, init);
    QFETCH(quint32, xorout);
    QFETCH(bool, refin);
    QFETCH(bool, refout);
    QFETCH(quint32, expected);

    CrcEngine engine(library_path());
    engine.init(width, poly, init, xorout, refin, refout);
    // Read before any calc, then again after an empty one: reading the result must not disturb the
    // register.
    QCOMPARE(engine.result(), expected);

    engine.calc(QByteArray());
    QCOMPARE(engine.result(), expected);

    // An empty piece between two pieces changes nothing.
    engine.init(width, poly, init, xorout, refin, refout);
    engine.calc(QByteArrayLiteral("1234"));
    engine.calc(QByteArray());
    engine.calc(QByteArrayLiteral("56789"));
    const check_calc::CrcParams m{width, poly, init, xorout, refin, refout};
    QCOMPARE(engine.result(), reference_crc(m, QByteArrayLiteral("123456789")));
}

void TestCrcEngine::reinit_discards_earlier_computation() {
    CrcEngine engine(library_path());
    engine.init(16, 0x8005, 0xFFFF, 0x0000, true, true);
    // This computation is left without reading its result, so the next init meets a register and
    // tables in use for another width.
    engine.calc(QByteArray(1000, 'x'));

    engine.init(32, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, true, true);
    engine.calc(QByteArrayLiteral("123456789"));
    QCOMPARE(engine.result(), 0xCBF43926u);

    // Same parameters again: the register must be back at INIT, not carry on.
    engine.init(32, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, true, true);
    // Zero is INIT ^ XOROUT for these parameters. A register carried over from the nine digits
    // would still give 0xCBF43926.
    QCOMPARE(engine.result(), 0u);
    engine.calc(QByteArrayLiteral("123456789"));
    QCOMPARE(engine.result(), 0xCBF43926u);

    // A later engine over the same library starts from whatever init it is given.
    {
        // The first engine is still alive here, so the library is opened a second time while in
        // use.
        CrcEngine second(library_path());
        second.init(16, 0x1021, 0x0000, 0x0000, false, false);
        second.calc(QByteArrayLiteral("123456789"));
        QCOMPARE(second.result(), 0x31C3u);
    }
}

void TestCrcEngine::load_failure_data() {
    QTest::addColumn<bool>("file_exists");
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("missing") << false << QByteArray();
    QTest::newRow("not a library") << true << QByteArrayLiteral("not a shared object\n");
}

void TestCrcEngine::load_failure() {
    QFETCH(bool, file_exists);
    QFETCH(QByteArray, contents);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Built with the same helper as the real path, so the test places its file exactly where the
    // loader looks.
    const QString path = crc_library_path(dir.path());
    if (file_exists) {
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("crc")));
        // The file object ends with this block, which flushes and closes the file before the
        // engine tries to load it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    try {
        CrcEngine engine(path);
        QFAIL("the engine loaded from a path that holds no engine");
    } catch (const EngineLoadError& e) {
        // The message has to name the path, so that the user can tell which file could not be
        // loaded.
        QVERIFY(e.message().contains(path));
    }
}

void TestCrcEngine::library_path_joins_program_dir_data() {
    QTest::addColumn<QString>("dir");
    QTest::newRow("with separator") << QStringLiteral("/opt/korvel/");
    QTest::newRow("without separator") << QStringLiteral("/opt/korvel");
}

void TestCrcEngine::library_path_joins_program_dir() {
    QFETCH(QString, dir);
#if defined(Q_OS_LINUX)
    // Both rows expect the same path: a trailing separator must be neither doubled nor required.
    QCOMPARE(crc_library_path(dir), QStringLiteral("/opt/korvel/crc/crc.so"));
#else
    QCOMPARE(crc_library_path(dir), QStringLiteral("/opt/korvel/crc/crc.dll"));
#endif
}

QTEST_GUILESS_MAIN(TestCrcEngine)
#include "test_crc_engine.moc"
