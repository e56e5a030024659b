/*
 * Runs short assembler sources through a whole assembly and compares the bytes and diagnostics
 * with expected text, for conditionals, macros, loops and the budgets that stop runaway sources.
 * Table rows go through one parameterised test, which hands the source to the shared helper and
 * turns the result into text for comparison. Tests that need a tighter limit make their own Core
 * and set its budget before the run; the others keep the defaults. Expected line numbers count
 * from 1 in the source string, so adding or removing a line in a source shifts them.
 */
#include "asm_test_util.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <ctime>

namespace {

// One table row: a source and what assembling it must give. The rows fill the fields by position,
// so a new field belongs at the end or every table has to change.
struct ControlCase {
    // Becomes the last part of the GoogleTest name, so it must be unique within its suite and hold
    // only letters, digits and underscores.
    const char* name;
    // Statements start with a blank and labels at the start of the line, as in "x: nop". A
    // trailing newline is optional; both forms appear in the rows.
    const char* source;
    // Compared as text, so it must be spelled as hexBytes does: upper-case pairs with one blank
    // between them. The blocks are joined without a mark, so addresses and block limits do not
    // show here; a row that cares about an address emits it with DW.
    const char* bytes;
    // The whole list in order, joined by newlines with none at the end. Info lines count too, so a
    // row that assembles can still expect text here, as the one with checksum does.
    const char* diagnostics;
};

// Holds no state of its own: each row is assembled by a fresh Core inside the helper, so symbols
// and macros of one row cannot reach another.
class ControlTest : public ::testing::TestWithParam<ControlCase> {};

// Both checks are EXPECTs, so a failing row shows its diagnostics and its bytes together. Bytes
// are compared even when errors are expected: most such rows want none, but an undefined DS count
// still leaves the 01 of the DB after it.
TEST_P(ControlTest, Assembles) {
    const ControlCase& c = GetParam();
    const AsmResult r = assemble(QString::fromUtf8(c.source));
    EXPECT_EQ(diagnosticsText(r), c.diagnostics);
    EXPECT_EQ(hexBytes(r), c.bytes);
}

// GoogleTest calls this with the parameter info of each row; without it the tests would be
// numbered and a failure would not name its case.
const auto caseName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(
    Conditionals, ControlTest,
    ::testing::Values(
        ControlCase{"IfElse", " if 0\n db 1\n else\n db 2\n endif", "02", ""},
        ControlCase{"ElseifChainTakesFirst", " if 1\n db 1\n elseif 1\n db 2\n else\n db 3\n endif", "01", ""},
        ControlCase{"ElseifTaken", " ifnot 1\n db 1\n elseif 2\n db 2\n elseif 3\n db 3\n else\n db 4\n endif", "02",
                    ""},
        ControlCase{"NestedInsideInactive", " if 0\n if 1\n db 1\n else\n db 2\n endif\n else\n db 3\n endif", "03",
                    ""},
        ControlCase{"SecondElseInactive", " if 0\n db 1\n else\n db 2\n else\n db 3\n endif", "02", ""},
        ControlCase{"Ifdef", "x = 1\n ifdef x\n db 1\n endif\n ifndef x\n db 2\n endif\n ifndef y\n db 3\n endif",
                    "01 03", ""},
        ControlCase{"SkippedCodeDefinesNothing", " if 0\nx: nop\n frob frob\n endif\n ifdef x\n db 1\n endif", "", ""},
        ControlCase{"IfEvaluatedInsideInactive", " ifdef nothing\n if undefined\n endif\n endif", "",
                    "2: error: Undefined symbol 'undefined'"},
        ControlCase{"EndifAlone", " endif", "", "1: error: ENDIF without matching IF/IFDEF"},
        ControlCase{"ElseAlone", " else", "", "1: error: ELSE without matching IF/IFDEF"},
        ControlCase{"ElseifAlone", " elseif 1", "", "1: error: ELSEIF without matching IF/IFDEF"},
        ControlCase{"IfdefNumberSkipsChain", " ifdef 5\n db 1\n else\n db 2\n endif\n db 3", "",
                    "1: error: IFDEF: expected symbol name"},
        ControlCase{"UnclosedIf", " if 1\n db 1", "", "1: error: missing ENDIF"},
        ControlCase{"UnclosedIfZeroDropsNothingSilently", " nop\n if 0\n db 1\n else\n db 2", "",
                    "2: error: missing ENDIF"},
        ControlCase{"EachUnclosedKind", " ifnot 0\n ifdef x\n ifndef y\n endif\n", "",
                    "1: error: missing ENDIF\n2: error: missing ENDIF"},
        ControlCase{"AfterLabelIsAnInstruction", "x: if 1", "", "1: error: Unknown mnemonic 'if'"}),
    caseName);

// Arguments replace parameter names as text. A comma inside parentheses does not split, so put
// 1,(2,3) gives b the text (2,3); the checksum returns 0, and 0 + 7 is stored low byte first as 07
// 00. An argument left out keeps the parameter's name, which then finds the symbol b = 9, while an
// empty one vanishes and leaves DB 1, 2, 3. A label before a call takes the address at which the
// expansion starts: after one NOP, here is 1 and DW gives 01 00.
INSTANTIATE_TEST_SUITE_P(
    Macros, ControlTest,
    ::testing::Values(
        ControlCase{"Parameters", " macro put a,b\n db a\n dw checksum b + 7\n mend\n put 1,(2,3)", "01 07 00",
                    "3: info: checksum(): not implemented; returning 0"},
        ControlCase{"MissingArgumentKeepsName", "b = 9\n macro put a,b\n db a,b\n endm\n put 1", "01 09", ""},
        ControlCase{"EmptyArguments", " macro put a,b,c\n db 1 a, 2 b, 3 c\n mend\n put ,,", "01 02 03", ""},
        ControlCase{"TooManyArguments", " macro put a,b\n db a,b\n mend\n put 1,2,3", "",
                    "4: error: MACRO 'put': too many arguments (3 given, 2 expected)"},
        ControlCase{"Recursive", " macro again\n again\n mend\n again", "",
                    "2: error: MACRO 'again': expansion limit exceeded (recursive or runaway macro?)"},
        ControlCase{"Duplicate", " macro m\n db 1\n mend\n macro m\n db 2\n mend\n m", "",
                    "4: error: MACRO 'm': duplicate definition"},
        ControlCase{"LabelInBodyTwice", " macro m\nhere: nop\n mend\n m\n m", "", "2: error: Duplicate symbol 'here'"},
        ControlCase{"MissingMend", " macro m\n nop\n", "", "1: error: MACRO 'm': missing MEND"},
        ControlCase{"NamedLikeAnInstruction", " macro nop\n db 9\n mend\n nop\nx: nop", "09 09", ""},
        ControlCase{"LabelBeforeCall", " macro m\n db 9\n mend\n nop\nhere: m\n dw here", "00 09 01 00", ""},
        ControlCase{"ParameterNotReplacedInString", " macro m x\n db \"x\",x\n mend\n m 5", "78 05", ""}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Loops, ControlTest,
    ::testing::Values(ControlCase{"Repeat", " repeat 3\n db 7\n rend", "07 07 07", ""},
                      ControlCase{"RepeatZeroAndNegative", " repeat 0\n db 1\n rend\n repeat -1\n db 2\n rend", "", ""},
                      ControlCase{"RepeatNested", " repeat 2\n repeat 2\n db 1\n rend\n db 2\n rend",
                                  "01 01 02 01 01 02", ""},
                      ControlCase{"RepeatLocalLabels", " repeat 2\n@l: jr @l\n rend", "18 FE 18 FE", ""},
                      ControlCase{"RepeatOneAroundLoops",
                                  " repeat 1\n repeat 2\n@l: jr @l\n rend\n repeat 1 : db 3 : rend\n rend\n db 4",
                                  "18 FE 18 FE 03 04", ""},
                      ControlCase{"WhileWithLet", " let n = 3\n while n\n db n\n let n = n - 1\n wend", "03 02 01", ""},
                      ControlCase{"WhileFalse", " while 0\n db 1\n wend\n db 2", "02", ""},
                      ControlCase{"WendClosesRepeat", " repeat 2 : db 5 : wend", "05 05", ""},
                      ControlCase{"MissingRend", " nop\n repeat 2\n db 1\n", "", "2: error: missing REND"},
                      ControlCase{"MissingWend", " while 1\n db 1\n", "", "1: error: missing WEND"},
                      ControlCase{"UnclosedRepeatConsumesTheRest", " repeat 2\n db 1/0\n repeat 3\n", "",
                                  "1: error: missing REND"},
                      ControlCase{"UnclosedWhileConsumesTheRest", " nop\n while 1\n ld q,1\n frob\n", "",
                                  "2: error: missing WEND"},
                      ControlCase{"UnclosedRepeatInASelfCallingMacro", "macro m\n m\n repeat 2\nmend\n m", "",
                                  "2: error: MACRO 'm': expansion limit exceeded (recursive or runaway macro?)\n"
                                  "3: error: missing REND"},
                      ControlCase{"RepeatCountNeverDefined", " repeat typo\n db 1\n rend\n db 2", "",
                                  "1: error: Undefined symbol 'typo'"},
                      ControlCase{"WhileConditionNeverDefined", " nop\n while tpyo\n db 1\n wend\n db 2", "",
                                  "2: error: Undefined symbol 'tpyo'"},
                      ControlCase{"NeverDefinedOnceAtItsPlace",
                                  " repeat 2\n repeat typo\n rend\n let n = 2\n while n > typo2\n let n = n - 1\n"
                                  " wend\n rend",
                                  "", "2: error: Undefined symbol 'typo'\n5: error: Undefined symbol 'typo2'"},
                      ControlCase{"WhileErrorOnce", " nop\n while 1/0\n wend", "", "2: error: Division by zero"},
                      ControlCase{"WhileErrorAtWend", " let n = 2\n while 4/n\n let n = n-1\n wend", "",
                                  "2: error: Division by zero"}),
    caseName);

// Pass 1 lays a loop out for good, so a count or condition that pass 1 cannot know is refused
// at its place, once, and nothing of the loop is assembled; one that pass 1 knows assembles.
INSTANTIATE_TEST_SUITE_P(
    LoopCountsInPass1, ControlTest,
    ::testing::Values(
        ControlCase{"RepeatCountDefinedLater", " org &4000\n repeat cnt\n db 7\n rend\ncnt equ 3\n db 9", "",
                    "2: error: REPEAT count must be known in pass 1"},
        ControlCase{"WhileLimitDefinedLater", " let n = 0\n while n < lim\n db n\n let n = n + 1\n wend\nlim equ 4", "",
                    "2: error: WHILE condition must be known in pass 1"},
        ControlCase{"AddressAfterAnOrgOnALaterLabel", " org start\n while $ < &4010\n db 0\n wend\nstart equ &4000", "",
                    "2: error: WHILE condition must be known in pass 1"},
        ControlCase{"OutputAddressAfterAnOrgOnALaterLabel",
                    " org &4000,dest\n while @ < &8002\n db 0\n wend\ndest equ &8000", "",
                    "2: error: WHILE condition must be known in pass 1"},
        ControlCase{"TableLengthBeforeTheTable",
                    " org &4000\n repeat (table_end - table)\n db 0\n rend\ntable: db 1,2,3\ntable_end:", "",
                    "2: error: REPEAT count must be known in pass 1"},
        ControlCase{"ConstantFromLaterLabels", "size equ last - first\n repeat size\n nop\n rend\nfirst: nop\nlast:",
                    "", "2: error: REPEAT count must be known in pass 1"},
        ControlCase{"ConstantOnAConstantFromALaterLabel",
                    "a equ later\nb equ a + 1\n repeat b\n nop\n rend\nlater equ 1", "",
                    "3: error: REPEAT count must be known in pass 1"},
        ControlCase{"LetOnAConstantFromALaterLabel", "a equ later\n let n = a\n repeat n\n nop\n rend\nlater equ 1", "",
                    "3: error: REPEAT count must be known in pass 1"},
        ControlCase{"LetFromALaterLabel", " let n = later\n repeat n\n nop\n rend\nlater equ 2", "",
                    "2: error: REPEAT count must be known in pass 1"},
        ControlCase{"OnceInALoopRunThreeTimes", " repeat 3\n repeat later\n nop\n rend\n rend\nlater equ 1", "",
                    "2: error: REPEAT count must be known in pass 1"},
        ControlCase{"InAMacroBodyFromItsArgument",
                    " macro fill n\n repeat n\n db 0\n rend\n mend\n fill 2\n fill later\nlater equ 1", "",
                    "2: error: REPEAT count must be known in pass 1"},
        ControlCase{"WhileConditionThatBecomesUnknown", " let n = 1\n while n\n let n = later\n wend\nlater equ 0", "",
                    "2: error: WHILE condition must be known in pass 1"},
        ControlCase{"MalformedCountIsItsOwnErrorOnly", " repeat\n db 1\n rend\n while )\n wend", "",
                    "1: error: Expected expression\n4: error: Expected expression"},
        ControlCase{"NeverDefinedIsNamedBeforeLater", " repeat typo + later\n rend\nlater equ 1", "",
                    "1: error: Undefined symbol 'typo'"},
        ControlCase{"EarlierSymbol", "cnt equ 3\n repeat cnt\n db 7\n rend", "07 07 07", ""},
        ControlCase{"ExpressionOfKnownValues", "a equ 2\nb equ a * 2\n repeat b - a + 1\n db 5\n rend", "05 05 05", ""},
        ControlCase{"Address", " org &4000\n db 1\n repeat &4003 - $\n db 0\n rend", "01 00 00", ""},
        ControlCase{"WhileOnAddress", " org &4000\n while $ < &4003\n db 9\n wend", "09 09 09", ""},
        ControlCase{"OrgOnAnEarlierSymbol", "start equ &4000\n org start\n while $ < &4002\n db 1\n wend", "01 01", ""},
        ControlCase{"AKnownOrgSettlesTheAddress",
                    " org later\n org &4000\n repeat &4002 - $\n db 3\n rend\nlater equ 0", "03 03", ""},
        ControlCase{"LetOfAKnownValue", " let n = later\n let n = 2\n repeat n\n db 4\n rend\nlater equ 0", "04 04",
                    ""},
        ControlCase{"Zero", " repeat 0\n db 1\n rend\n while 0\n db 2\n wend\n db 3", "03", ""},
        ControlCase{"IfOnALaterSymbolAsBefore", " if later\n db 1\n endif\nlater equ 1", "01", ""}),
    caseName);

// Constants and variables built on names defined further down, but before what needs them in
// pass 1, are worked out again there from their definitions (pasmo's bytes are checked in the
// oracle test); each keeps the value it had where it was defined.
INSTANTIATE_TEST_SUITE_P(
    NamesDefinedBeforeTheirUse, ControlTest,
    ::testing::Values(
        ControlCase{
            "ChainDefinedBackwards",
            "n1 equ n2*2\nn2 equ n3+1\nn3 equ tend-tab\n org &4000\ntab: db 9,9\ntend:\n repeat n1\n db 5\n rend",
            "09 09 05 05 05 05 05 05", ""},
        ControlCase{
            "OrgOnAConstantOfALaterConstant",
            "base equ start+&100\nstart equ &4000\n org base\n db 1\nhere: dw here\n repeat &4106-$\n db 2\n rend",
            "01 01 41 02 02 02", ""},
        ControlCase{"AlignOnALaterConstant", "step equ size*2\nsize equ 4\n db 1\n align step\n db 2",
                    "01 00 00 00 00 00 00 00 02", ""},
        ControlCase{"IfOnALaterConstant",
                    "big equ size > 2\nsize equ 3\n org &4000\n if big\n db 1,2\n endif\n"
                    " while $ < &4004\n db 0\n wend",
                    "01 02 00 00", ""},
        ControlCase{"LetTakesTheValueOfItsTime",
                    " let a = 1\n let b = a + later\n let a = 7\nlater equ 2\n repeat b\n db a\n rend", "07 07 07", ""},
        ControlCase{"LetOnItselfInAWhile",
                    " let n = later\n let n = n + 1\nlater equ 1\n while n < 5\n db n\n let n = n + 1\n wend",
                    "02 03 04", ""},
        ControlCase{"ForwardVariableAtItsValueThere", "qa equ qb\n let qb = 3\n repeat qa\n db 0\n rend", "00 00 00",
                    ""},
        // Used before its definition: pass 2 meets the value worked out in pass 1 (pasmo's two
        // passes give 00 and 02 here; the same texts with the definitions first give 05 and 06).
        ControlCase{"UsedAboveItsDefinition", " db n1\nn1 equ later\nlater equ 5", "05", ""},
        ControlCase{"ChainUsedBelowIt", "n1 equ n2*2\nn2 equ n3+1\nn3 equ 2\n db n1", "06", ""},
        // Still resting on a name not defined yet: refused, or left to pass 2 as before.
        ControlCase{"CycleNeverSettles", "qa equ qb\nqb equ qa\n repeat qa\n rend", "",
                    "3: error: REPEAT count must be known in pass 1"},
        ControlCase{"DsOnAConstantOfALaterLabel", "qa equ qb\n ds qa,7\nqb equ 3", "07 07 07", ""},
        ControlCase{"ForwardVariableChangedAfterTheLoop",
                    "qa equ qb\n let qb = 3\n repeat qa\n db 0\n rend\n let qb = 4", "00 00 00",
                    "1: error: Phase error: symbol 'qa' is 3 in pass 1 but 4 in pass 2\n"
                    "3: error: Phase error: REPEAT count is 3 in pass 1 but 4 in pass 2"}),
    caseName);

// A name never defined that a refused loop rests on, through constants and variables, is
// named at its own line.
INSTANTIATE_TEST_SUITE_P(
    NeverDefinedBehindADefinition, ControlTest,
    ::testing::Values(ControlCase{"BehindAnEqu", "qa equ nosuch+1\n repeat qa\n db 0\n rend", "",
                                  "1: error: Undefined symbol 'nosuch'"},
                      ControlCase{"BehindALet", " let qn = nosuch\n repeat qn\n db 0\n rend", "",
                                  "1: error: Undefined symbol 'nosuch'"},
                      ControlCase{"BehindTwoConstants", "qa equ qb * 2\nqb equ 1 + nosuch\n nop\n while qa\n wend", "",
                                  "2: error: Undefined symbol 'nosuch'"},
                      ControlCase{"BehindALetInTheWhileBody",
                                  " let n = 0\n while n < 3\n db n\n let n = n + nosuch\n wend", "",
                                  "4: error: Undefined symbol 'nosuch'"},
                      ControlCase{"BehindADsCountAsBefore", "qa equ nosuch\n ds qa\n db 1", "01",
                                  "1: error: Undefined symbol 'nosuch'"},
                      ControlCase{"DefinedAfterTheLoopIsTheLoopsFault", "qa equ qb\n repeat qa\n rend\nqb equ 1", "",
                                  "2: error: REPEAT count must be known in pass 1"}),
    caseName);

// A macro call as the first statement of a loop body or of another macro's body, whose
// expansion is as long as the call itself; the bytes of the REPEAT rows are pasmo's.
INSTANTIATE_TEST_SUITE_P(
    MacroCallFirstInABody, ControlTest,
    ::testing::Values(
        ControlCase{"JumpInRepeat", " org &4000\n macro do ins\n ins\n mend\n repeat 2\n do jr lab\n rend\nlab: nop",
                    "18 02 18 00 00", ""},
        ControlCase{"TwoLinesInRepeatOne", " macro tw x\n db 1\n db 2\n mend\n repeat 1\n tw 1+2+3\n rend", "01 02",
                    ""},
        ControlCase{"NopInRepeatThenLabel", " macro do ins\n ins\n mend\n repeat 2\n do nop\n rend\nlab: dw lab",
                    "00 00 02 00", ""},
        ControlCase{"LetInWhile",
                    " macro do ins\n ins\n mend\n let n = 0\n while n < 3\n do let n = n + 1\n db n\n wend", "01 02 03",
                    ""},
        ControlCase{"NopInWhileThenLabel",
                    " macro do ins\n ins\n mend\n let n = 0\n while n < 2\n do nop\n let n = n + 1\n wend\nlab: dw lab",
                    "00 00 02 00", ""},
        ControlCase{"FirstInAMacro", " macro do ins\n ins\n mend\n macro outer\n do nop\n mend\n outer\nlab: dw lab",
                    "00 01 00", ""}),
    caseName);

// Pass 1 guesses what an IF, IFNDEF or INCBIN on a symbol defined further down gives, and lays
// the loops after it out from that guess. Each source's last line is that definition: the source
// gives the bytes of its copy with that line first, or is refused at the loop's line.
TEST(Control, LoopsAfterAGuessGiveTheBytesOfTheDefinitionFirstOrAreRefused) {
    // Holds the file the INCBIN rows read and removes it when the test ends. Its path goes to the
    // assembler as the base folder, against which the bare name four.bin is looked up.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile four(dir.filePath(QStringLiteral("four.bin")));
    ASSERT_TRUE(four.open(QIODevice::WriteOnly));
    four.write(QByteArray::fromHex("11223344"));
    // Closed before anything is assembled, so the four bytes are out of the write buffer when
    // INCBIN opens the file by its path.
    four.close();
    // Pass 1 takes the symbol as false or zero. In IfBeforeARepeatOnTheAddress it skips the DB and
    // counts &4004 - &4000 = 4 rounds; in pass 2 the two bytes are there, $ is &4002 and the count
    // is 2. For INCBIN, pass 1 reads no offset or length yet: the whole file puts $ at &4004, but
    // offset 2 leaves two bytes and $ at &4002. With a length of 2 the first pass sees nothing
    // read, hence 6 rounds against 4.
    const struct {
        const char* name;
        // The definition must be the last line and must not end in a newline: the loop below cuts
        // at the last newline, and one at the end would leave the definition where it is.
        const char* source;
        // Names the loop's line, not that of the IF or INCBIN that caused the difference. Where no
        // text is given, the source must assemble to the same bytes as its rearranged copy.
        const char* diagnostics;
    } cases[] = {
        {"IfBeforeAWhileOnTheAddress",
         " org &4000\n if qf\n db 1,2,3,4\n endif\n while $ < &4008\n db 0\n wend\nqf equ 1",
         "5: error: Phase error: WHILE condition is true in pass 1 but false in pass 2"},
        {"IfndefBeforeAWhile", " org &4000\n ifndef qf\n db 1,2,3,4\n endif\n while $ < &4008\n db 0\n wend\nqf equ 1",
         "5: error: Phase error: WHILE condition is false in pass 1 but true in pass 2"},
        {"WhileNotEnteredInPass1",
         " org &4000\n ifndef qf\n db 1,2,3,4\n endif\n while $ < &4004\n db 0\n wend\nqf equ 1",
         "5: error: Phase error: WHILE condition is false in pass 1 but true in pass 2"},
        {"IfInAMacro",
         " macro pad\n if qf\n db 1,2,3,4\n endif\n mend\n org &4000\n pad\n while $ < &4008\n db 0\n wend\nqf equ 1",
         "8: error: Phase error: WHILE condition is true in pass 1 but false in pass 2"},
        {"IfBeforeARepeatOnTheAddress",
         " org &4000\n if qf\n db 1,2\n endif\n repeat &4004 - $\n db 0\n rend\nqf equ 1",
         "5: error: Phase error: REPEAT count is 4 in pass 1 but 2 in pass 2"},
        {"RepeatOfNoneInPass1", " org &4000\n ifndef qf\n db 1,2\n endif\n repeat &4002 - $\n db 0\n rend\nqf equ 1",
         "5: error: Phase error: REPEAT count is 0 in pass 1 but 2 in pass 2"},
        {"LetChangedUnderAnIf", " let qn = 2\n if qf\n let qn = 3\n endif\n repeat qn\n db 0\n rend\nqf equ 1",
         "5: error: Phase error: REPEAT count is 2 in pass 1 but 3 in pass 2"},
        {"NestedInARepeat",
         " org &4000\n if qf\n db 1\n endif\n repeat 2\n while $ & 3\n db 0\n wend\n db 9\n rend\nqf equ 1",
         "6: error: Phase error: WHILE condition is false in pass 1 but true in pass 2\n"
         "6: error: Phase error: WHILE condition is true in pass 1 but false in pass 2"},
        {"IncbinOffsetBeforeAWhile", " org &4000\n incbin \"four.bin\",off\n while $ < &4006\n db 0\n wend\noff equ 2",
         "3: error: Phase error: WHILE condition is false in pass 1 but true in pass 2"},
        {"IncbinLengthBeforeARepeat",
         " org &4000\n incbin \"four.bin\",0,len\n repeat &4006 - $\n db 0\n rend\nlen equ 2",
         "3: error: Phase error: REPEAT count is 6 in pass 1 but 4 in pass 2"},
        // A loop that does not rest on the guess keeps its bytes.
        {"LoopNotOnTheGuess",
         " org &4000\n if qf\n db 1,2,3,4\n endif\n repeat 2\n db 0\n rend\n let n = 2\n"
         " while n\n db n\n let n = n - 1\n wend\nqf equ 1",
         ""},
        {"IfAfterTheLoop", " org &4000\n while $ < &4002\n db 0\n wend\n if qf\n db 1\n endif\nqf equ 1", ""},
    };
    for (const auto& c : cases) {
        const QString source = QString::fromUtf8(c.source);
        const qsizetype lastLine = source.lastIndexOf(u'\n');
        // Moves the last line to the front: " nop\nqf equ 1" becomes "qf equ 1\n nop". The rest
        // keeps its order, so the two sources differ only in when the symbol becomes known.
        const QString definitionFirst = source.mid(lastLine + 1) + u'\n' + source.left(lastLine);
        const AsmResult early = assemble(definitionFirst, dir.path());
        // The copy is the yardstick for the bytes, so it has to assemble; if it does not, the row
        // itself is faulty and the test stops here.
        ASSERT_TRUE(early.ok) << c.name << ": " << diagnosticsText(early);
        const AsmResult late = assemble(source, dir.path());
        EXPECT_EQ(diagnosticsText(late), c.diagnostics) << c.name;
        // A refused source has no bytes to compare; its diagnostics were checked just above. An
        // accepted one must match the copy byte for byte.
        if (late.ok) {
            EXPECT_EQ(hexBytes(late), hexBytes(early)) << c.name;
        }
    }
}

// Local labels get a suffix from one counter that runs through the whole source. The first REPEAT
// takes 1 to 3, the WHILE that is never entered takes none, and the last REPEAT takes 4. Each
// round holds a one-byte NOP, so the addresses are 0, 1, 2 and 3.
TEST(Control, RepeatLabelSuffixes) {
    const AsmResult r =
        assemble(QStringLiteral(" repeat 3\n@l: nop\n rend\n while 0\n wend\n repeat 1\n@m: nop\n rend\n"));
    ASSERT_TRUE(r.ok) << diagnosticsText(r);
    EXPECT_EQ(r.symbols.value("@l__1"), 0);
    EXPECT_EQ(r.symbols.value("@l__2"), 1);
    EXPECT_EQ(r.symbols.value("@l__3"), 2);
    EXPECT_EQ(r.symbols.value("@m__4"), 3);
}

TEST(Control, MacroDiagnosticsPointIntoTheDefinition) {
    const AsmResult r = assemble(QStringLiteral(" macro m\n\n ld a,300\n mend\n m\n"));
    EXPECT_EQ(diagnosticsText(r), "3: error: 8-bit immediate out of range: 300");
}

// Source text must not be able to hang the run or exhaust memory.
TEST(Control, RunawayLoopsEndWithAnError) {
    struct Case {
        // Null stands for the doubling macros, which are built at run time below and cannot be
        // written here as a literal.
        const char* source;
        // Only the end of the last diagnostic, because the macro message starts with the name of
        // the macro that hit the limit.
        const char* message;
    };
    // The rows cover an endless loop with a body and one without, a single huge count, and two
    // modest counts that multiply to a million NOPs. An empty body must not slip past the limit,
    // so the loop's own tokens have to count as well.
    const Case cases[] = {
        {" while 1\n nop\n wend", "WHILE: source would exceed 200000 tokens (runaway loop or include?)"},
        {" while 1\n wend", "WHILE: source would exceed 200000 tokens (runaway loop or include?)"},
        {" repeat 2000000000\n nop\n rend", "REPEAT: source would exceed 200000 tokens (runaway loop or include?)"},
        {" repeat 1000\n repeat 1000\n nop\n rend\n rend",
         "REPEAT: source would exceed 200000 tokens (runaway loop or include?)"},
        {nullptr, "expansion limit exceeded (recursive or runaway macro?)"},
    };
    // Each level passes its argument on twice, so one expansion at the top would hold 2^20 tokens.
    QString doubling = QStringLiteral(" macro m0 a\n db a\n mend\n");
    // Level 1 becomes " macro m1 a\n m0 a a\n mend". The two copies are separated by a blank, not
    // a comma, so they arrive as one argument of twice the length; that is what makes the text
    // double at each level while the number of calls stays small.
    for (int level = 1; level <= 20; ++level)
        doubling += QStringLiteral(" macro m%1 a\n m%2 a a\n mend\n").arg(level).arg(level - 1);
    doubling += QStringLiteral(" m20 1\n");
    // Kept in a variable because the loop below takes a plain pointer into it, which must stay
    // valid until the last case has run.
    const QByteArray doublingSource = doubling.toUtf8();
    for (const Case& c : cases) {
        Core core;
        // Far below what the sources would need, so each case meets the limit early. It belongs to
        // this Core alone and must be set before the run starts.
        core.budget.tokens = 200000;
        const char* source = c.source ? c.source : doublingSource.constData();
        const AsmResult r = core.run(QString::fromUtf8(source), {}, {}, {});
        EXPECT_FALSE(r.ok) << source;
        // An ASSERT, since last() below may not be called on an empty list.
        ASSERT_FALSE(r.diagnostics.isEmpty()) << source;
        EXPECT_TRUE(r.diagnostics.last().message.endsWith(QLatin1String(c.message)))
            << r.diagnostics.last().message.toStdString();
    }
}

// A loop or macro that runs over a line with an error gives that error once, with its count,
// in the order the errors were first given; other places and other texts stay apart.
TEST(Control, RepeatedDiagnosticsAreKeptOnceWithTheirCount) {
    struct Case {
        const char* source;
        // The statement limit for the case. The first row needs a low one to end its endless
        // WHILE; the others use 2000000, the default, and end for other reasons.
        qint64 statements;
        const char* diagnostics;
    };
    const Case cases[] = {
        {" while 1\n ld q,1\n wend", 20000,
         "2: error: Invalid LD operands (9997 times)\n"
         "2: error: Assembly exceeds 20000 statements (runaway loop?)"},
        {" repeat 3\n ld q,1\n jp q,1\n ld q,1 : jp q,1\n rend", 2'000'000,
         "2: error: Invalid LD operands (3 times)\n3: error: Invalid JP operands (3 times)\n"
         "4: error: Invalid LD operands (3 times)\n4: error: Invalid JP operands (3 times)"},
        {" macro m\n ld q,1\n m\n mend\n m", 2'000'000,
         "2: error: Invalid LD operands (100000 times)\n"
         "3: error: MACRO 'm': expansion limit exceeded (recursive or runaway macro?)"},
        {" let n = 3\n while n\n print \"n\", n\n let n = n - 1\n wend", 2'000'000,
         "3: info: n (3 times)\n3: info: 3\n3: info: 2\n3: info: 1"},
    };
    for (const Case& c : cases) {
        Core core;
        core.budget.statements = c.statements;
        const AsmResult r = core.run(QString::fromUtf8(c.source), {}, {}, {});
        EXPECT_EQ(diagnosticsText(r), c.diagnostics) << c.source;
    }
}

// Timed, so labelled realtime with the runaways below.
TEST(ControlTimed, DeeplyNestedRepeatsAssembleOrMeetTheBudgetQuickly) {
    struct Case {
        int levels;
        // The end of the diagnostics only, so the line number before the message is left open. The
        // case without a message is the one that must assemble.
        const char* diagnostics;
    };
    const Case cases[] = {
        {300, ""},
        {5000, "Assembly exceeds 2000000 statements (runaway loop?)"},
    };
    for (const Case& c : cases) {
        // Each loop runs once, so the output would be a single 09 at any depth. What grows with
        // the depth is the work of laying out loops inside loops: 300 levels stay within the
        // statement budget, 5000 do not.
        const QString source = QStringLiteral(" repeat 1\n").repeated(c.levels) + QStringLiteral(" db 9\n") +
                               QStringLiteral(" rend\n").repeated(c.levels);
        // Processor time, which a loaded host does not stretch: was minutes, now well under a second.
        const std::clock_t started = std::clock();
        const AsmResult r = assemble(source);
        // clock() counts in units of CLOCKS_PER_SEC, so the division gives seconds. The bound is
        // wide on purpose: it catches work that grows out of hand, not small slowdowns.
        EXPECT_LT(double(std::clock() - started) / CLOCKS_PER_SEC, 20.0) << c.levels << " levels";
        const QString text = QString::fromStdString(diagnosticsText(r));
        EXPECT_TRUE(text.endsWith(QLatin1String(c.diagnostics))) << text.toStdString();
        if (!*c.diagnostics) {
            // value(0) gives an empty block when there is none, so a run without output fails the
            // comparison and does not index past the end.
            EXPECT_EQ(r.blocks.value(0).bytes, QByteArray("\x09"));
        }
    }
}

// Wall-clock time, so labelled realtime: each was minutes, hours or gigabytes before.
TEST(ControlTimed, RunawaySourcesEndWithinSeconds) {
    // The macros call themselves before their loops are reached or closed, so every expansion
    // leaves more open loops behind. The third source is nothing but 30000 unclosed REPEATs, and
    // the last wraps the self-call in three endless WHILEs. They run under the default budgets,
    // which must be enough to stop them.
    const QString sources[] = {
        QStringLiteral("macro m\n m\n repeat 2\nmend\n m\n"),
        QStringLiteral("macro m\n m\n") + QStringLiteral(" repeat 2\n").repeated(10) + QStringLiteral("mend\n m\n"),
        QStringLiteral(" repeat 2\n").repeated(30000),
        QStringLiteral("macro m\n while 1\n while 1\n while 1\n m\n wend\n wend\n wend\nmend\n m\n"),
    };
    for (const QString& source : sources) {
        // Started anew for each source, so the 15 seconds apply to one source and not to the sum
        // of the four.
        QElapsedTimer clock;
        clock.start();
        const AsmResult r = assemble(source);
        EXPECT_FALSE(r.ok);
        // elapsed() is in milliseconds. Only the first 80 characters are printed, since one source
        // is 30000 lines long.
        EXPECT_LT(clock.elapsed(), 15000) << source.left(80).toStdString();
    }
}

// Every byte emitted counts against the output budget of each pass; the statement that would
// pass it ends the run with its error, once. DS, INCBIN and ALIGN are refused before a byte.
TEST(Control, OutputBudget) {
    struct Case {
        const char* source;
        // Empty where the budget was passed: a refused run gives no bytes, not the part that still
        // fitted.
        const char* bytes;
        const char* diagnostics;
    };
    // With a budget of 16, the first row fills it exactly (10 + 4 + 2) and is accepted; the second
    // asks for 10 + 7 = 17 and is refused at the DS, and the DB after it adds no second error. LD
    // HL,1 takes 3 bytes, so five rounds make 15 and the sixth fails. The ORG row pads from &FFF4
    // to the wrap at &10000, which is 12 zeros, and the DB makes 13. The messages use the mnemonic
    // as written, except that DEFS is reported as DS.
    const Case cases[] = {
        {" ds 10\n ds 4,1\n db 2,2", "00 00 00 00 00 00 00 00 00 00 01 01 01 01 02 02", ""},
        {" ds 10\n ds 7,1\n db 2", "", "2: error: DS: output would exceed 16 bytes (runaway loop?)"},
        {" repeat 3\n defs 6\n rend", "", "2: error: DS: output would exceed 16 bytes (runaway loop?)"},
        {" db 1\n align 32", "", "2: error: ALIGN: output would exceed 16 bytes (runaway loop?)"},
        // Up to where pc wraps to 0, not to the next multiple of the step.
        {" org &FFF4\n align 100000\n db 3", "00 00 00 00 00 00 00 00 00 00 00 00 03", ""},
        {" db \"0123456789\"\n db \"0123456\", 1", "", "2: error: DB: output would exceed 16 bytes (runaway loop?)"},
        {" repeat 3\n defm \"abcdef\"\n rend", "", "2: error: DEFM: output would exceed 16 bytes (runaway loop?)"},
        {" while 1\n text \"abc\"\n wend", "", "2: error: TEXT: output would exceed 16 bytes (runaway loop?)"},
        {" ds 14\n str \"abc\"", "", "2: error: STR: output would exceed 16 bytes (runaway loop?)"},
        {" ds 14\n dw 1,2", "", "2: error: DW: output would exceed 16 bytes (runaway loop?)"},
        {" repeat 6\n ld hl,1\n rend", "", "2: error: LD: output would exceed 16 bytes (runaway loop?)"},
        {" ds 12\n ld hl,1\n ds 2", "", "3: error: DS: output would exceed 16 bytes (runaway loop?)"},
    };
    for (const Case& c : cases) {
        Core core;
        // Small enough that each row can be counted by hand. A new Core per row keeps this limit
        // and the bytes already counted from reaching the next one.
        core.budget.outputBytes = 16;
        const AsmResult r = core.run(QString::fromUtf8(c.source), {}, {}, {});
        EXPECT_EQ(diagnosticsText(r), c.diagnostics) << c.source;
        EXPECT_EQ(hexBytes(r), c.bytes) << c.source;
    }
}

// A pass cut short by a budget still reports the loops it refused and the names they rest on
// that the rest of the text never defines.
TEST(Control, ABudgetCutReportsTheRefusalsMet) {
    struct Case {
        const char* source;
        // The budget error comes first, although the refused REPEAT was met before the run was
        // cut; refusals are added after it.
        const char* diagnostics;
    };
    const Case cases[] = {
        {" let n = 0\n while n < 3\n repeat nosuch\n let n = n + 1\n rend\n wend",
         "3: error: Assembly exceeds 1000 statements (runaway loop?)\n3: error: Undefined symbol 'nosuch'"},
        {"qa equ nosuch\n let n = 0\n while n < 3\n repeat qa\n let n = n + 1\n rend\n wend",
         "4: error: Assembly exceeds 1000 statements (runaway loop?)\n1: error: Undefined symbol 'nosuch'"},
        {" let n = 0\n while n < 3\n repeat later\n let n = n + 1\n rend\n wend\nlater equ 1",
         "3: error: Assembly exceeds 1000 statements (runaway loop?)\n3: error: REPEAT count must be known in pass 1"},
        {" let n = 0\n while n < 3\n repeat later\n let n = n + 1\n rend\n wend\n macro m\nlater: nop\n mend",
         "3: error: Assembly exceeds 1000 statements (runaway loop?)\n3: error: REPEAT count must be known in pass 1"},
    };
    for (const Case& c : cases) {
        Core core;
        // Low, so that the endless WHILE is cut soon; the number appears in the expected messages
        // and must change together with them.
        core.budget.statements = 1000;
        const AsmResult r = core.run(QString::fromUtf8(c.source), {}, {}, {});
        EXPECT_EQ(diagnosticsText(r), c.diagnostics) << c.source;
    }
}

// Large outputs that stay within the budget assemble whole.
TEST(Control, LargeOutputsWithinTheBudget) {
    const struct {
        // A QString, not a literal pointer as in the other tables, because the last source is put
        // together with a string of 4096 characters.
        QString source;
        qint64 size;
    } cases[] = {
        {QStringLiteral(" repeat 65536\n db 1\n rend\n"), 65536},
        {QStringLiteral(" repeat 256\n ds 65535\n rend\n db 1,2\n"), 256 * 65535 + 2},
        {QStringLiteral(" repeat 4096\n db \"%1\"\n rend\n").arg(QString(4096, u'x')), 16 << 20},
    };
    for (const auto& c : cases) {
        const AsmResult r = assemble(c.source);
        ASSERT_TRUE(r.ok) << diagnosticsText(r);
        // Summed over the blocks, so the test does not depend on how the output is divided among
        // them.
        qint64 size = 0;
        for (const OutputBlock& b : r.blocks) size += b.bytes.size();
        EXPECT_EQ(size, c.size) << c.source.left(40).toStdString();
    }
}

TEST(Control, StatementBudget) {
    Core core;
    core.budget.statements = 1000;
    const AsmResult r = core.run(QStringLiteral(" repeat 600\n nop\n rend\n"), {}, {}, {});
    EXPECT_EQ(diagnosticsText(r), "2: error: Assembly exceeds 1000 statements (runaway loop?)");
}

// Sets no budget, so the number in the message is the default itself. The body is empty and the
// error falls on the WEND, which shows that closing a round costs a statement; otherwise this loop
// would never end this way. With a token limit of 200000 the same source ends with the token error
// in the test of runaway loops above.
TEST(Control, DefaultBudgetStopsAnEndlessWhile) {
    Core core;
    const AsmResult r = core.run(QStringLiteral(" while 1\n wend\n"), {}, {}, {});
    EXPECT_EQ(diagnosticsText(r), "2: error: Assembly exceeds 2000000 statements (runaway loop?)");
}

} // namespace
