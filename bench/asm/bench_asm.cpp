// bench-asm: assembles a generated 100,000-line source (instructions, labels, expressions, a
// macro and a loop) with this engine and with pasmo in the same run, checks once that both give
// the same bytes, and prints lines per second for both; the last line is the ratio.

#include "assembler/core.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Generates the same program in two syntaxes, assembles one in this process and the other by
// running pasmo on a temporary file, and compares the bytes. Only after they agree are both timed
// in alternating rounds, and the fastest round of each gives its rate. The rates divide by
// totalLines, so the generator must produce exactly that many lines.
constexpr int totalLines = 100000;
constexpr int groupLines = 40;

// Both syntaxes from one generator: only the macro and loop words differ.
QString generate(bool pasmo) {
    QStringList lines;
    lines << "\torg &1000";
    if (pasmo)
        lines << "addpair MACRO val, amount"
              << "\tld a,val"
              << "\tadd a,amount"
              << "\tENDM";
    else
        lines << "\tmacro addpair val, amount"
              << "\tld a,val"
              << "\tadd a,amount"
              << "\tmend";
    lines << (pasmo ? "\tREPT 100" : "\trepeat 100") << "\tnop" << (pasmo ? "\tENDM" : "\trend");
    // The header takes 8 lines, so this gives (100000 - 8) / 40 = 2499 groups.
    const int groups = (totalLines - int(lines.size())) / groupLines;
    for (int k = 0; k < groups; ++k) {
        // Wraps at both ends so that each jump has a target: the last group, 2498, jumps ahead to
        // 2, and group 0 calls back to 2497. Adding groups keeps the left side from going
        // negative.
        const int ahead = (k + 3) % groups, behind = (k + groups - 2) % groups;
        lines << QStringLiteral("g%1:").arg(k);
        // The remainders keep operands in range however large k gets, such as at most 99 for the
        // signed index displacement.
        lines << QStringLiteral("\tld a,%1").arg(k % 200) << QStringLiteral("\tld hl,g%1+%2*4").arg(k).arg(k % 9)
              << QStringLiteral("\tjp nz,g%1").arg(ahead) << QStringLiteral("\tcall g%1").arg(behind)
              << QStringLiteral("\tld (ix+%1),a").arg(k % 100) << QStringLiteral("\tld de,e%1_3-e%1_1").arg(k)
              << QStringLiteral("\tdjnz g%1").arg(k) << QStringLiteral("\tand %1010 | &40");
        lines << QStringLiteral("\taddpair %1,g%2 mod 256").arg(k % 50).arg(k);
        lines << QStringLiteral("\tdefb 1,'A'+%1,%2/3").arg(k % 20).arg(k);
        lines << QStringLiteral("; group %1").arg(k);
        for (int i = 0; i < groupLines - 13; ++i)
            lines << QStringLiteral("e%1_%2 equ g%1+%2*3-%3 mod 5+g%4").arg(k).arg(i).arg(i + k).arg(behind);
    }
    while (lines.size() < totalLines) lines << "\tnop";
    return lines.join(u'\n') + u'\n';
}

// Places each block at its output address in 64 KB and returns the span from the lowest to the
// highest byte written, with gaps as zeros. Without any bytes it returns an empty array.
QByteArray memoryImage(const AsmResult& r) {
    int low = 0x10000, high = -1;
    QByteArray image(65536, 0);
    for (const OutputBlock& b : r.blocks)
        for (qsizetype i = 0; i < b.bytes.size(); ++i) {
            const int a = int((b.outAddress + i) & 0xFFFF);
            image[a] = b.bytes[i];
            low = std::min(low, a);
            high = std::max(high, a);
        }
    return high < 0 ? QByteArray() : image.mid(low, high - low + 1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString pasmo = QStandardPaths::findExecutable(QStringLiteral("pasmo"));
    if (pasmo.isEmpty()) {
        std::fprintf(stderr, "bench-asm: pasmo not found\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString ours = generate(false);
    const QString source = dir.filePath(QStringLiteral("bench.asm"));
    const QString binary = dir.filePath(QStringLiteral("bench.bin"));
    {
        // The scope closes the file, and so flushes it, before pasmo reads it.
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly) || f.write(generate(true).toUtf8()) < 0) return 1;
    }

    // True only if pasmo ends normally with exit code 0 within ten minutes.
    const auto runPasmo = [&] {
        QProcess p;
        p.start(pasmo, {source, binary});
        return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    // A new Core for each run carries no state over. The source text is built beforehand and is
    // not part of the time.
    const auto runEngine = [&] {
        Core core;
        return core.run(ours, dir.path(), {}, {});
    };

    // Check once that both agree.
    const AsmResult result = runEngine();
    if (!result.ok) {
        std::fprintf(stderr, "bench-asm: engine failed: %s (line %d)\n",
                     qPrintable(result.diagnostics.value(0).message), result.diagnostics.value(0).line);
        return 1;
    }
    if (!runPasmo()) {
        std::fprintf(stderr, "bench-asm: pasmo failed\n");
        return 1;
    }
    QFile bin(binary);
    if (!bin.open(QIODevice::ReadOnly) || bin.readAll() != memoryImage(result)) {
        std::fprintf(stderr, "bench-asm: the two assemblers disagree\n");
        return 1;
    }

    // Best of several runs each, interleaved so both see the same machine load.
    qint64 bestEngineNs = -1, bestPasmoNs = -1;
    // Results are ignored here, as the same input was checked above. The time for pasmo includes
    // starting its process and its file access. A best time of -1 means none has been taken yet.
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer t;
        t.start();
        runEngine();
        const qint64 engineNs = t.nsecsElapsed();
        t.restart();
        runPasmo();
        const qint64 pasmoNs = t.nsecsElapsed();
        if (bestEngineNs < 0 || engineNs < bestEngineNs) bestEngineNs = engineNs;
        if (bestPasmoNs < 0 || pasmoNs < bestPasmoNs) bestPasmoNs = pasmoNs;
    }
    // Nanoseconds become seconds first: 50,000,000 ns is 0.05 s, or 2,000,000 lines per second.
    const double engineRate = totalLines / (bestEngineNs / 1e9);
    const double pasmoRate = totalLines / (bestPasmoNs / 1e9);
    std::printf("engine: %.0f lines/s\n", engineRate);
    std::printf("pasmo: %.0f lines/s\n", pasmoRate);
    std::printf("asm: %.2fx pasmo\n", engineRate / pasmoRate);
    return 0;
}
