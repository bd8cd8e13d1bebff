// A bounds-checked little-endian reader over a byte span. A read past the
// end yields zero and sets a sticky failure flag, so a whole header can be
// read and checked once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct TlCursor {
    std::span<const uint8_t> data;
    size_t pos = 0;
    bool failed = false;

    explicit TlCursor(std::span<const uint8_t> bytes) : data(bytes) {}

    size_t left() const { return failed ? 0 : data.size() - pos; }
    bool has(size_t n) const { return left() >= n; }

    uint8_t u8() {
        if (!has(1)) return fail_zero();
        return data[pos++];
    }
    uint16_t u16() {
        if (!has(2)) return fail_zero();
        const uint16_t v = static_cast<uint16_t>(data[pos] | data[pos + 1] << 8);
        pos += 2;
        return v;
    }
    uint32_t u32() {
        if (!has(4)) return fail_zero();
        const uint32_t v =
            static_cast<uint32_t>(data[pos]) | static_cast<uint32_t>(data[pos + 1]) << 8 |
            static_cast<uint32_t>(data[pos + 2]) << 16 | static_cast<uint32_t>(data[pos + 3]) << 24;
        pos += 4;
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    void skip(size_t n) {
        if (!has(n)) {
            fail_zero();
            return;
        }
        pos += n;
    }
    // The next n bytes, or null (and failed) when fewer are left.
    const uint8_t* take(size_t n) {
        if (!has(n)) {
            fail_zero();
            return nullptr;
        }
        const uint8_t* p = data.data() + pos;
        pos += n;
        return p;
    }
    // Moves to an absolute offset within the data.
    void seek(size_t offset) {
        if (failed || offset > data.size()) {
            fail_zero();
            return;
        }
        pos = offset;
    }

  private:
    uint8_t fail_zero() {
        failed = true;
        pos = data.size();
        return 0;
    }
};
