/*
 * Gathers text in pending and hands it to descriptor 1 once 64 KB are there, at a line end on a
 * terminal, or on flush. The first failure stays in error, and text put after it is dropped.
 * finish comes last: it closes the descriptor and turns an error other than EPIPE into exit status
 * 1.
 */
#include "tools/common/standard_output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr size_t bufferBytes = 65536;
}

ResultOutput::ResultOutput(const char* tool, const char* what)
    : tool(tool), what(what), lineBuffered(::isatty(STDOUT_FILENO) == 1) {}

void ResultOutput::writePending() {
    const char* data = pending.data();
    size_t size = pending.size();
    while (size > 0 && !error) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO; // a write that takes nothing and gives no reason cannot go on
            break;
        }
        data += n;
        size -= size_t(n);
    }
    // Cleared after a failure too: the unwritten rest is given up, not tried again.
    pending.clear();
}

void ResultOutput::put(std::string_view text) {
    if (error || finished) return;
    pending.append(text);
    if (pending.size() >= bufferBytes || (lineBuffered && text.find('\n') != std::string_view::npos)) writePending();
}

void ResultOutput::print(const char* format, ...) {
    char small[512];
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    // The first vsnprintf uses up arguments, so the second pass for a long text needs its own
    // copy.
    va_copy(again, arguments);
    const int length = std::vsnprintf(small, sizeof small, format, arguments);
    va_end(arguments);
    if (length >= 0 && size_t(length) < sizeof small) {
        put(std::string_view(small, size_t(length)));
    } else if (length > 0) {
        // A text of 600 characters gets 601 bytes, since vsnprintf also writes a closing null,
        // which pop_back then drops.
        std::string text(size_t(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.pop_back();
        put(text);
    }
    va_end(again);
}

bool ResultOutput::flush() {
    if (!finished) writePending();
    return !error || error == EPIPE;
}

int ResultOutput::finish(int status) {
    flush();
    // A second call skips the closing and only reports the same outcome again.
    if (!finished) {
        finished = true;
        // Linux frees the descriptor even when close is interrupted.
        if (::close(STDOUT_FILENO) != 0 && !error && errno != EINTR) error = errno;
        // The number is never left free: whatever the program opens until it exits would get it.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0 && null != STDOUT_FILENO) ::close(null);
    }
    if (!error || error == EPIPE) return status;
    std::fprintf(stderr, "%s: cannot write %s: %s\n", tool, what, std::strerror(error));
    return 1;
}
