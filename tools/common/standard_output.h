#pragma once
// Standard output when it carries a tool's result (a listing, the diagnostics, the usage): every
// write is checked and a short one continued, so that a result that did not reach its file whole
// ends the tool with 1 and the system's reason on standard error ("belvora-disasm: cannot write
// the listing: No space left on device"). A closed pipe is no failure: its reader wanted no
// more (every tool ignores SIGPIPE), so the rest is dropped and the exit status stays the run's.
#include <string>
#include <string_view>

class ResultOutput {
public:
    // tool: the program's name; what: the result as the message names it ("the listing").
    ResultOutput(const char* tool, const char* what);
    ResultOutput(const ResultOutput&) = delete;
    ResultOutput& operator=(const ResultOutput&) = delete;

    void put(std::string_view text);
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Everything so far handed to descriptor 1; false once a write failed (a closed pipe is none).
    bool flush();
    // After the last output: flushed and descriptor 1 closed, which reports a write error the
    // system put off until then, and /dev/null put in its place. status, or 1 after saying why
    // the result is not whole.
    int finish(int status);

private:
    void writePending();

    const char* tool;
    const char* what;
    std::string pending;
    bool lineBuffered; // a terminal: each line at once, in order with standard error
    int error = 0;     // errno of the first write that failed; EPIPE: the reader is gone
    bool finished = false;
};
