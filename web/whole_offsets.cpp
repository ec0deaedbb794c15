// SPDX-License-Identifier: MIT
// pread and pwrite for the WebAssembly builds (the page's engine and wavloop under Node), passing
// the whole 64-bit offset to the module's file system.
#include <cerrno>

#include <emscripten.h>
#include <sys/types.h>

// The C library's pread and pwrite hand their 64-bit offset to JavaScript as two halves, and
// some emscripten releases (3.1.6 among them) use only the low one, so every file past 2 GiB
// fails. These replace them for the whole module: the offset crosses as a double, exact up to
// 2^53, and goes straight to the module's file system. They return the byte count or -errno.
EM_JS(double, engine_pread, (int fd, void* into, double bytes, double offset), {
    try {
        var stream = FS.getStream(fd);
        if (!stream) return -8;
        return FS.read(stream, HEAP8, into, bytes, offset);
    } catch (error) {
        if (!(error instanceof FS.ErrnoError)) throw error;
        return -error.errno;
    }
});

EM_JS(double, engine_pwrite, (int fd, const void* from, double bytes, double offset), {
    try {
        var stream = FS.getStream(fd);
        if (!stream) return -8;
        return FS.write(stream, HEAP8, from, bytes, offset);
    } catch (error) {
        if (!(error instanceof FS.ErrnoError)) throw error;
        return -error.errno;
    }
});

namespace {

ssize_t asResult(double done) {
    if (done < 0) {
        errno = static_cast<int>(-done);
        return -1;
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

extern "C" ssize_t pread(int fd, void* into, size_t bytes, off_t offset) {
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    return asResult(engine_pread(fd, into, static_cast<double>(bytes), static_cast<double>(offset)));
}

extern "C" ssize_t pwrite(int fd, const void* from, size_t bytes, off_t offset) {
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    return asResult(engine_pwrite(fd, from, static_cast<double>(bytes), static_cast<double>(offset)));
}

