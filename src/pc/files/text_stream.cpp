// Text streams on Linux: a cookie stream over a binary one turns CR LF
// into line ends and back.
#include "pc/files/text_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "pc/files/dos_names.h"

namespace pc {

// --- Text streams ------------------------------------------------------------

namespace {

// A text stream over a binary one; a read stream ends after `left` bytes
// of the file.
struct TextCookie {
    FILE* f;
    uint64_t left = UINT64_MAX;
    FILE* text = nullptr;        // the stream over it
    TextCookie* next = nullptr;  // the next open text stream
};

// The open text streams, so that a text stream's file can be found
// (dosFileno) although the C library knows no descriptor for it.
TextCookie* openTexts = nullptr;

void forget(TextCookie* t) {
    for (TextCookie** p = &openTexts; *p; p = &(*p)->next)
        if (*p == t) {
            *p = t->next;
            return;
        }
}

int limitedGetc(TextCookie& t) {
    if (t.left == 0) return EOF;
    const int c = getc(t.f);
    if (c != EOF) --t.left;
    return c;
}

ssize_t textRead(void* cookie, char* buf, size_t size) {
    TextCookie& t = *static_cast<TextCookie*>(cookie);
    size_t n = 0;
    while (n < size) {
        int c = limitedGetc(t);
        if (c == EOF) break;
        if (c == '\r') {
            const int next = limitedGetc(t);
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                ungetc(next, t.f);
                ++t.left;
            }
        }
        buf[n++] = char(c);
    }
    return (n == 0 && ferror(t.f)) ? -1 : ssize_t(n);
}

ssize_t textWrite(void* cookie, const char* buf, size_t size) {
    FILE* f = static_cast<TextCookie*>(cookie)->f;
    char out[1024];
    size_t used = 0;
    for (size_t i = 0; i < size; ++i) {
        if (used + 2 > sizeof out) {
            if (fwrite(out, 1, used, f) != used) return -1;
            used = 0;
        }
        if (buf[i] == '\n') out[used++] = '\r';
        out[used++] = buf[i];
    }
    // Written through to the file: what the text stream hands on is in
    // the file when its own flush returns.
    if (fwrite(out, 1, used, f) != used || fflush(f) != 0) return -1;
    return ssize_t(size);
}

int textClose(void* cookie) {
    TextCookie* t = static_cast<TextCookie*>(cookie);
    forget(t);
    const int r = fclose(t->f) == 0 ? 0 : -1;
    delete t;
    return r;
}

// The text stream of mode "r", "w" or "a" over f, reading at most `limit`
// bytes of it; f is closed on failure.
FILE* textStream(FILE* f, char mode, uint64_t limit) noexcept {
    TextCookie* t = new (std::nothrow) TextCookie{f, limit};
    FILE* text = nullptr;
    if (t) {
        const cookie_io_functions_t io = {mode == 'r' ? textRead : nullptr,
                                          mode == 'r' ? nullptr : textWrite, nullptr, textClose};
        const char cookieMode[2] = {mode, 0};
        text = fopencookie(t, cookieMode, io);
        if (text) {
            t->text = text;
            t->next = openTexts;
            openTexts = t;
        }
    }
    if (!text) {
        const int e = t ? errno : ENOMEM;
        delete t;
        fclose(f);
        errno = e;
    }
    return text;
}

bool resolved(const char* path, std::string& real) noexcept {
    try {
        real = dosResolve(path);
        return true;
    } catch (...) {
        errno = ENOMEM;
        return false;
    }
}

}  // namespace

FILE* dosOpen(const char* path, const char* mode) noexcept {
    std::string real;
    if (!resolved(path, real)) return nullptr;
    const bool binary = std::strchr(mode, 'b') != nullptr;
    if (binary) return std::fopen(real.c_str(), mode);
    if (std::strchr(mode, '+') || !std::strchr("rwa", mode[0])) {
        errno = EINVAL;
        return nullptr;
    }
    // "x" creates the file, never opening one that is there (nor following
    // a symbolic link in its place).
    const char plain[4] = {mode[0], 'b', std::strchr(mode, 'x') ? 'x' : '\0', 0};
    FILE* f = std::fopen(real.c_str(), plain);
    if (!f) return nullptr;
    return textStream(f, mode[0], UINT64_MAX);
}

namespace {

// Opened without waiting (a FIFO would wait for a writer), then looked at:
// only an ordinary file gives a text stream, which ends after limit bytes.
FILE* openOrdinaryText(const char* path, uint64_t limit) noexcept {
    std::string real;
    if (!resolved(path, real)) return nullptr;
    const int fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    return textStream(f, 'r', limit);
}

}  // namespace

FILE* dosOpenKeyFile(const char* path) noexcept { return openOrdinaryText(path, kKeyFileLimit); }

FILE* dosOpenOrdinaryText(const char* path) noexcept {
    return openOrdinaryText(path, UINT64_MAX);
}

int dosFileno(FILE* f) noexcept {
    if (!f) return -1;
    for (const TextCookie* t = openTexts; t; t = t->next)
        if (t->text == f) return fileno(t->f);
    return fileno(f);
}

int dosSync(FILE* f) noexcept {
    if (fflush(f) != 0) return -1;
    const int fd = dosFileno(f);
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    return fdatasync(fd);
}

}  // namespace pc
