#pragma once
// Lines too long for the editor to lay out as usual. Qt wraps a line at word boundaries in
// time that grows with the square of the length of its stretches without a break, and each
// colour on the line multiplies that: a line of a megabyte (a generated data file, a binary
// opened by mistake) takes minutes to show that way, and each key on it half a minute.
class QPlainTextEdit;

// A line of more characters than this is left plain by the highlighter, and the editor
// that holds it wraps at any character, which takes time in proportion to the length.
inline constexpr int longLineLength = 4096;

// From now on the editor wraps at any character while its text holds a line longer than
// longLineLength, and as it does now otherwise.
void wrapAnywhereWhileLinesAreLong(QPlainTextEdit* editor);
