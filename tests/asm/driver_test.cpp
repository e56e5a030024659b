/*
 * Runs the assembler on small whole programs and checks what the result holds and which progress
 * calls are made. Tests that need the calls go through runWithProgress, which drives Core directly
 * to record the callback, while the others use assemble and compare text, bytes and symbols.
 * Together they fix how far a failing run gets: a lexical error stops it before pass 1, a pass 1
 * error leaves no output, and a pass 2 error keeps the output.
 */
#include "asm_test_util.h"

#include <gtest/gtest.h>

namespace {

struct ProgressCall {
    int stage;
    int percent;
    QString message;
    bool operator==(const ProgressCall&) const = default;
};

QList<ProgressCall> runWithProgress(const QString& source, AsmResult* result = nullptr) {
    QList<ProgressCall> calls;
    Core core;
    const AsmResult r = core.run(source, {}, [&](int s, int p, const QString& m) { calls.append({s, p, m}); }, {});
    if (result) *result = r;
    return calls;
}

TEST(Driver, EmptySource) {
    AsmResult r;
    const QList<ProgressCall> calls = runWithProgress({}, &r);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.diagnostics.isEmpty());
    EXPECT_TRUE(r.blocks.isEmpty());
    EXPECT_TRUE(r.symbols.isEmpty());
    EXPECT_FALSE(r.runSet);
    EXPECT_EQ(r.breakAddress, -1);
    EXPECT_EQ(calls, (QList<ProgressCall>{{0, 0, "Lexing..."}, {1, 100, "Pass 1"}, {2, 100, "Pass 2"}}));
}

TEST(Driver, LexicalErrorEndsTheRunBeforePass1) {
    AsmResult r;
    const QList<ProgressCall> calls = runWithProgress(QStringLiteral(" nop\n print \"x\n"), &r);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.diagnostics.size(), 1);
    EXPECT_EQ(r.diagnostics[0].line, 2);
    EXPECT_EQ(r.diagnostics[0].message.toStdString(), "Unterminated string");
    EXPECT_TRUE(r.diagnostics[0].file.isEmpty());
    EXPECT_EQ(calls.size(), 1);
}

TEST(Driver, ForwardReferenceAndSymbols) {
    // The jp fills 8000 to 8002 and ds takes 8003 and 8004, so later is 8005, stored low byte
    // first. The value given to big needs more than 32 bits and keeps the low 32.
    const AsmResult r = assemble(QStringLiteral(" org &8000\n jp later\n ds 2\nlater: ret\nbig equ &123456789\n"));
    ASSERT_TRUE(r.ok) << diagnosticsText(r);
    EXPECT_EQ(hexBytes(r), "C3 05 80 00 00 C9");
    EXPECT_EQ(r.symbols.value("later"), 0x8005);
    EXPECT_EQ(r.symbols.value("big"), 0x23456789);
}

TEST(Driver, Pass1ErrorSuppressesAllOutput) {
    // The bad line comes last, so the print, nop and run before it would show if a pass 1 error
    // did not suppress them.
    const AsmResult r = assemble(QStringLiteral(" print \"hello\"\n nop\n run 0\nx: frob\n"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(diagnosticsText(r), "4: error: Unknown mnemonic 'frob'");
    EXPECT_TRUE(r.blocks.isEmpty());
    EXPECT_TRUE(r.symbols.isEmpty());
    EXPECT_FALSE(r.runSet);
}

TEST(Driver, Pass2ErrorKeepsItsOutput) {
    const AsmResult r = assemble(QStringLiteral(" ld a,300\n print \"done\"\n run 5\n"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(diagnosticsText(r), "1: error: 8-bit immediate out of range: 300\n2: info: done");
    EXPECT_EQ(hexBytes(r), "3E 2C");
    EXPECT_TRUE(r.runSet);
    EXPECT_EQ(r.runAddress, 5);
}

TEST(Driver, ProgressEvery64Statements) {
    QString source;
    for (int i = 0; i < 200; ++i) source += QStringLiteral(" nop\n");
    const QList<ProgressCall> calls = runWithProgress(source);
    // Calls come at statements 64, 128 and 192, where the index is 127, 255 and 383; integer
    // division gives 31, 63 and 95, then 100 closes the pass.
    QList<ProgressCall> pass1;
    for (const ProgressCall& c : calls)
        if (c.stage == 1) pass1.append(c);
    // 401 tokens: statement n leaves the index on its end-of-line token, 2n - 1.
    EXPECT_EQ(pass1, (QList<ProgressCall>{{1, 127 * 100 / 401, "Pass 1"},
                                          {1, 255 * 100 / 401, "Pass 1"},
                                          {1, 383 * 100 / 401, "Pass 1"},
                                          {1, 100, "Pass 1"}}));
}

TEST(Driver, ProgressNeverExceeds100WhenExpansionsGrowTheList) {
    const QList<ProgressCall> calls = runWithProgress(QStringLiteral(" repeat 500\n nop\n rend\n"));
    for (const ProgressCall& c : calls) EXPECT_LE(c.percent, 100);
    // Keeps the loop above from passing on a nearly empty list: 500 repeats at one call per 64
    // statements reach this count.
    EXPECT_GT(calls.size(), 10);
}

} // namespace
